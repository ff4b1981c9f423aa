#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "rhost/utf8_native.h"

// Expected bytes are written out by hand: UTF-8 as the encoding tables give
// it, and the escape as "\u{" lowercase hex "}" per UTF-16 unit.
struct ConversionCase {
  const char* name;
  std::string input;
  std::string expected;
};

static void checkAll(const char* locale, const ConversionCase* cases, size_t count) {
  ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(utf8ToNative(cases[i].input), cases[i].expected);
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Utf8ToNative, KeepsWhatAUtf8LocaleHoldsAndReplacesIllFormedBytes) {
  const ConversionCase cases[] = {
      {"ascii", "x <- 1\n", "x <- 1\n"},
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"stops at NUL", std::string("ab\0cd", 5), "ab"},
      {"empty", "", ""},
      {"stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"byte never in UTF-8", "\xFF", "\xEF\xBF\xBD"},
      {"truncated sequence is one U+FFFD", "\xE2\x82z", "\xEF\xBF\xBDz"},
      {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"emoji as two escaped surrogates", "\xF0\x9F\x98\x80", "\\u{d83d}\\u{de00}"},
  };
  checkAll("C.UTF-8", cases, sizeof cases / sizeof cases[0]);
}

TEST(Utf8ToNative, EscapesEachUnitTheLocaleCannotHold) {
  const ConversionCase cases[] = {
      {"ascii stays", "cat('a')\n", "cat('a')\n"},
      {"e acute, no leading zeros", "\xC3\xA9", "\\u{e9}"},
      {"euro", "x\xE2\x82\xACy", "x\\u{20ac}y"},
      {"emoji as two surrogates", "\xF0\x9F\x98\x80", "\\u{d83d}\\u{de00}"},
      {"ill-formed byte", "\xFF", "\\u{fffd}"},
  };
  checkAll("C", cases, sizeof cases / sizeof cases[0]);
}

// A long text is converted a piece at a time; wherever a piece would end,
// inside a well-formed sequence or inside an ill-formed run, the result is
// that of converting the text whole.
TEST(Utf8ToNative, LongTextConvertsAsOneWhateverFallsOnAPieceBoundary) {
  const ConversionCase tails[] = {
      {"euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"emoji", "\xF0\x9F\x98\x80", "\\u{d83d}\\u{de00}"},
      {"stray continuation bytes", "\x80\x80\x80\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence", "\xE2\x82z", "\xEF\xBF\xBDz"},
  };
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const size_t kAround = 64 * 1024;
  for (const ConversionCase& tail : tails) {
    for (size_t lead = kAround - 5; lead <= kAround + 1; lead++) {
      SCOPED_TRACE(std::string(tail.name) + " after " + std::to_string(lead) + " bytes");
      std::string ascii(lead, 'a');
      EXPECT_EQ(utf8ToNative(ascii + tail.input + "b"), ascii + tail.expected + "b");
    }
  }
  std::setlocale(LC_CTYPE, "C");
}
