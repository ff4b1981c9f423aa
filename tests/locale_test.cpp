// The real tarn and tarn32 under locales whose encoding is not UTF-8, and
// under C.UTF-8: what the listing pairs with each variable, and what R holds
// after client text with characters beyond the BMP. Clients speak UTF-8
// whatever the locale. Expected bytes of the other encodings are as iconv
// gives them; names that R makes up are as R itself prints them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/locales.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kInputFinished = 7, kResult = 9, kListing = 10 };

static const char* const kBinaries[] = {TARN_BINARY, TARN32_BINARY};

using Listing = std::map<std::string, std::string>;

// One listed variable whose value is an integer scalar: its name, then the
// value in excerpt mode (type code 96, length 1, one integer element).
static bool readIntegerEntry(const ByteString& m, size_t* at, std::string* name,
                             int32_t* value) {
  if (*at + 5 > m.size() || m[*at] != 0x01) return false;
  *name = readStr(m, *at + 1);
  size_t body = *at + 5 + name->size();
  ByteString expected = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01, 0x00}});
  if (body + expected.size() + 5 > m.size() ||
      !std::equal(expected.begin(), expected.end(), m.begin() + body))
    return false;
  size_t element = body + expected.size();
  if (m[element + 4] != 0x99) return false;
  *value = static_cast<int32_t>(readBigEndian(m, element, 4));
  *at = element + 5;
  return true;
}

// The listing's variables, each name with its integer value as text; a
// variable whose value is not an integer scalar ends the reading with the
// entry "<unreadable>" under the names read so far.
static Listing readListing(const ByteString& m) {
  Listing entries;
  if (m.empty() || m[0] != kListing) return {{"<no listing>", ""}};
  size_t at = 1 + 4 + readStr(m, 1).size();
  uint64_t count = readBigEndian(m, at, 8);
  at += 8;
  for (uint64_t i = 0; i < count; i++) {
    std::string name;
    int32_t value;
    if (!readIntegerEntry(m, &at, &name, &value)) {
      entries["<unreadable>"] = std::to_string(i);
      return entries;
    }
    entries[name] = std::to_string(value);
  }
  if (at != m.size()) entries["<trailing bytes>"] = "";
  return entries;
}

class Locales : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;

  bool start(const char* binary, const std::string& locale) {
    std::vector<std::string> env = localeEnvironment(locale);
    return !env.empty() && startConnected(&tarn, &client, binary, {}, env);
  }

  // Runs one console input; returns whether R ran it without an error.
  bool run(int32_t id, const std::string& text) {
    sendFrame(&client, inputMessage(id, text));
    ByteString m;
    while (nextMessage(&client, &m, 60))
      if (m[0] == kInputFinished && readBigEndian(m, 1, 4) == static_cast<uint64_t>(id))
        return m[5] == 1;
    ADD_FAILURE() << "no end of input " << id;
    return false;
  }

  Listing list() {
    sendFrame(&client, environmentRequest("e"));
    ByteString m;
    if (!nextMessageOfKind(&client, kListing, &m, 30)) return {{"<no listing>", ""}};
    return readListing(m);
  }

  // The one string that code yields, as the client receives it (UTF-8).
  std::string evaluate(const std::string& code) {
    sendFrame(&client, evaluateMessage(1, "t", code));
    ByteString m;
    return nextMessageOfKind(&client, kResult, &m, 30) ? resultString(m) : "<no result>";
  }
};

// café, 变量, 変数 in UTF-8.
static const std::string kCafe = "caf\xC3\xA9";
static const std::string kHanzi = "\xE5\x8F\x98\xE9\x87\x8F";
static const std::string kKanji = "\xE5\xA4\x89\xE6\x95\xB0";

TEST_F(Locales, ListingPairsEachVariableWithItsOwnValue) {
  struct Case {
    const char* locale;
    std::string input;
    Listing expected;
  };
  const Case cases[] = {
      // The second variable's Latin-1 name is the UTF-8 bytes of café; in
      // UTF-8 it reads cafÃ©.
      {"en_US.ISO-8859-1",
       kCafe + " <- 1L; assign(rawToChar(as.raw(c(0x63,0x61,0x66,0xc3,0xa9))), 2L); a <- 5L\n",
       {{kCafe, "1"}, {"caf\xC3\x83\xC2\xA9", "2"}, {"a", "5"}}},
      {"zh_CN.GB18030", kHanzi + " <- 7L; a <- 5L\n", {{kHanzi, "7"}, {"a", "5"}}},
      {"ja_JP.EUC-JP", kKanji + " <- 9L; a <- 5L\n", {{kKanji, "9"}, {"a", "5"}}},
      {"C.UTF-8", kCafe + " <- 42L; " + kHanzi + " <- 7L\n", {{kCafe, "42"}, {kHanzi, "7"}}},
      // R lists the byte E9, which ASCII lacks, as <e9>.
      {"C", "assign(rawToChar(as.raw(c(0x78,0xe9))), 3L); a <- 5L\n",
       {{"x<e9>", "3"}, {"a", "5"}}},
  };
  for (const char* binary : kBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary) + " in " + c.locale);
      ASSERT_TRUE(start(binary, c.locale));
      EXPECT_TRUE(run(1, c.input));
      EXPECT_EQ(list(), c.expected);
    }
  }
}

// 😀 in UTF-8. Inputs hold 6,000 of them: as escapes of their two units
// they would be 12,000, over R's limit of 10,000 escapes in one string.
static const std::string kEmoji = "\xF0\x9F\x98\x80";

static std::string emojis(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; i++) text += kEmoji;
  return text;
}

TEST_F(Locales, CharacterBeyondTheBmpReachesRWholeWhereTheLocaleHoldsIt) {
  struct Case {
    const char* locale;
    const char* rawString;  // the bytes of r"(a😀b)" as R holds them
  };
  const Case cases[] = {
      {"C.UTF-8", "61 f0 9f 98 80 62"},
      {"zh_CN.GB18030", "61 94 39 fc 36 62"},
  };
  for (const char* binary : kBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary) + " in " + c.locale);
      ASSERT_TRUE(start(binary, c.locale));
      EXPECT_TRUE(run(1, "`x" + kEmoji + "` <- 1L\n"));
      EXPECT_EQ(list(), (Listing{{"x" + kEmoji, "1"}}));
      EXPECT_TRUE(run(2, "y <- r\"(a" + kEmoji + "b)\"\n"));
      EXPECT_EQ(evaluate("paste(nchar(y), paste(charToRaw(y), collapse = ' '))"),
                std::string("3 ") + c.rawString);
      // One input over several of R's console buffers.
      EXPECT_TRUE(run(3, "z <- '" + emojis(6000) + "'\n"));
      EXPECT_EQ(evaluate("paste(nchar(z), utf8ToInt(enc2utf8(substr(z, 6000, 6000))))"),
                "6000 128512");
    }
  }
}

// Where the locale cannot hold the character, each of its two units goes to
// R as an escape: R joins them inside a string, and keeps them as text in a
// raw string.
TEST_F(Locales, CharacterTheLocaleCannotHoldArrivesAsTheEscapesOfItsUnits) {
  const char* locales[] = {"C", "en_US.ISO-8859-1", "ja_JP.EUC-JP"};
  for (const char* binary : kBinaries) {
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(binary) + " in " + locale);
      ASSERT_TRUE(start(binary, locale));
      EXPECT_TRUE(run(1, "s <- 'a" + kEmoji + "b'; y <- r\"(a" + kEmoji + "b)\"\n"));
      EXPECT_EQ(evaluate("paste(utf8ToInt(s), collapse = ',')"), "97,128512,98");
      EXPECT_EQ(evaluate("y"), "a\\u{d83d}\\u{de00}b");
    }
  }
}
