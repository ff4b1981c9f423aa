#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "rhost/utf8_native.h"
#include "tests/locales.h"

// Expected bytes are written out by hand: UTF-8 as the encoding tables give
// it, the escape as "\u{" lowercase hex "}" per UTF-16 unit, and the bytes
// of the other encodings as iconv gives them.
struct ConversionCase {
  const char* name;
  std::string input;
  std::string expected;
};

static void checkAll(const char* locale, const ConversionCase* cases, size_t count) {
  ASSERT_TRUE(useLocaleHere(locale));
  ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(utf8ToNative(cases[i].input), cases[i].expected);
  }
  std::setlocale(LC_CTYPE, "C");
}

// Puts each tail after runs of ASCII that end from `before` bytes ahead of
// 64 KB to one byte past it: the tail converts as it would alone.
static void checkAfterLongAscii(const char* locale, const ConversionCase* tails, size_t count,
                                size_t before) {
  ASSERT_TRUE(useLocaleHere(locale));
  ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
  const size_t kAround = 64 * 1024;
  for (size_t i = 0; i < count; i++) {
    for (size_t lead = kAround - before; lead <= kAround + 1; lead++) {
      SCOPED_TRACE(std::string(tails[i].name) + " after " + std::to_string(lead) + " bytes");
      std::string ascii(lead, 'a');
      EXPECT_EQ(utf8ToNative(ascii + tails[i].input + "b"), ascii + tails[i].expected + "b");
    }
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
      {"emoji passes whole", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"U+FFFD itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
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

// A CR right before a line end goes, whatever the encoding; any other CR
// stays.
TEST(Utf8ToNative, DropsACarriageReturnOnlyBeforeALineEnd) {
  const ConversionCase cases[] = {
      {"CR LF", "x <- 1\r\n", "x <- 1\n"},
      {"several lines", "a <- 1; b <- 2\r\ncc <- 3\r\n", "a <- 1; b <- 2\ncc <- 3\n"},
      {"lone CR", "'a\rb'", "'a\rb'"},
      {"CR CR LF", "a\r\r\n", "a\r\n"},
      {"CR at the end", "a\r", "a\r"},
      {"LF CR", "a\n\rb", "a\n\rb"},
      {"CR before NUL", std::string("a\r\0\n", 4), "a\r"},
  };
  const char* locales[] = {"C.UTF-8", "C", "zh_CN.GB18030"};
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    checkAll(locale, cases, sizeof cases / sizeof cases[0]);
  }
  const ConversionCase illFormed[] = {
      {"truncated sequence before CR LF", "\xE2\x82\r\n", "\xEF\xBF\xBD\n"},
      {"stray byte after CR LF", "\r\n\x80", "\n\xEF\xBF\xBD"},
  };
  checkAll("C.UTF-8", illFormed, sizeof illFormed / sizeof illFormed[0]);
}

// However long the text, a sequence, well-formed or not, converts as it
// would alone wherever it falls.
TEST(Utf8ToNative, LongTextConvertsAsItsPartsWould) {
  const ConversionCase tails[] = {
      {"euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"stray continuation bytes", "\x80\x80\x80\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence", "\xE2\x82z", "\xEF\xBF\xBDz"},
      {"CR LF", "\r\n", "\n"},
  };
  checkAfterLongAscii("C.UTF-8", tails, sizeof tails / sizeof tails[0], 5);
}

// A character beyond the BMP converts as one character wherever the
// encoding holds it; each other encoding escapes both of its units.
TEST(Utf8ToNative, ConvertsEachCharacterWholeInOtherEncodings) {
  const ConversionCase gb18030[] = {
      {"e acute", "\xC3\xA9", "\xA8\xA6"},
      {"euro", "\xE2\x82\xAC", "\xA2\xE3"},
      {"two hanzi", "\xE5\x8F\x98\xE9\x87\x8F", "\xB1\xE4\xC1\xBF"},
      {"emoji in four bytes", "a\xF0\x9F\x98\x80" "b", "a\x94\x39\xFC\x36" "b"},
      {"ill-formed byte as U+FFFD", "\xFF", "\x84\x31\xA4\x37"},
  };
  checkAll("zh_CN.GB18030", gb18030, sizeof gb18030 / sizeof gb18030[0]);
  const ConversionCase eucJp[] = {
      {"two kanji", "\xE5\xA4\x89\xE6\x95\xB0", "\xCA\xD1\xBF\xF4"},
      {"e acute from JIS X 0212", "\xC3\xA9", "\x8F\xAB\xB1"},
      {"euro escaped", "\xE2\x82\xAC", "\\u{20ac}"},
      {"emoji as two escaped surrogates", "\xF0\x9F\x98\x80", "\\u{d83d}\\u{de00}"},
  };
  checkAll("ja_JP.EUC-JP", eucJp, sizeof eucJp / sizeof eucJp[0]);
  const ConversionCase latin1[] = {
      {"e acute", "caf\xC3\xA9", "caf\xE9"},
      {"euro escaped", "\xE2\x82\xAC", "\\u{20ac}"},
      {"emoji as two escaped surrogates", "\xF0\x9F\x98\x80", "\\u{d83d}\\u{de00}"},
  };
  checkAll("en_US.ISO-8859-1", latin1, sizeof latin1 / sizeof latin1[0]);
}

// The same outside a UTF-8 locale: a character converts whole wherever it
// falls in a long text.
TEST(Utf8ToNative, LongTextInAnotherEncodingConvertsAsItsPartsWould) {
  const ConversionCase tails[] = {
      {"emoji", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
      {"two hanzi", "\xE5\x8F\x98\xE9\x87\x8F", "\xB1\xE4\xC1\xBF"},
      {"truncated sequence", "\xF0\x9F\x98z", "\x84\x31\xA4\x37z"},
      {"CR LF", "\r\n", "\n"},
  };
  checkAfterLongAscii("zh_CN.GB18030", tails, sizeof tails / sizeof tails[0], 7);
}
