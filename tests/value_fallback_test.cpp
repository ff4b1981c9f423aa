// Values that R cannot encode, through the real tarn and tarn32 over
// loopback: a string marked "bytes", which R refuses to translate, and a list
// nested deeper than R's stacks allow. Each reaches the clients in the form
// that the layout gives a type it does not name (type code 0, no kind
// sections), so that a client decoding by the layout reads on past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kInputFinished = 7, kResult = 9, kListing = 10 };

static const uint8_t kFull = 1;
static const uint8_t kExcerpt = 0;

// Makes b, a string marked "bytes".
static const std::string kMakeBytes =
    "b <- rawToChar(as.raw(c(0xff, 0x41))); Encoding(b) <- 'bytes'; ";

// What a value R cannot encode is sent as, behind its name when it has one.
static ByteString fallback(const std::string& name = "") {
  ByteString named = name.empty() ? ByteString() : cat({{0x01}, str(name)});
  return cat({named, {0x02, 0x00, 0x99}});
}

// R's error and warning output is printed in this colour.
static const char kRed[] = "\x1b[38;5;196m";

class ValueFallback : public ::testing::Test {
 protected:
  Program program;
  TestClient client;

  bool start(const char* binary) { return startConnected(&program, &client, binary, {}); }

  // The value part of the result of code, evaluated in mode.
  ByteString evaluate(uint8_t mode, const std::string& code) {
    sendFrame(&client, evaluateMessage(mode, "r", code));
    ByteString result;
    if (!nextMessageOfKind(&client, kResult, &result, 60)) return {};
    ByteString head = cat({{kResult}, str("r")});
    if (result.size() < head.size() || !std::equal(head.begin(), head.end(), result.begin()))
      return {};
    return ByteString(result.begin() + head.size(), result.end());
  }

  // Runs one console input and returns the listing sent at the next prompt.
  ByteString runAndList(int32_t id, const std::string& text) {
    sendFrame(&client, inputMessage(id, text));
    ByteString m;
    while (nextMessage(&client, &m, 30)) {
      if (m[0] != kInputFinished || readBigEndian(m, 1, 4) != static_cast<uint64_t>(id)) continue;
      if (nextMessageOfKind(&client, kListing, &m)) return m;
      break;
    }
    ADD_FAILURE() << "no listing after input " << id;
    return {};
  }
};

TEST_F(ValueFallback, ValuesHoldingABytesStringFallBackInBothModes) {
  ASSERT_TRUE(start(TARN_BINARY));
  const char* values[] = {
      "b",                      // as data
      "structure(1, class = b)",  // as a class name
      "setNames(1:2, c('a', b))",  // as a name
      "matrix(1:2, 1, dimnames = list(NULL, c('a', b)))",  // as a column label
      "setNames(list(1L), b)",  // as a list element name
      "list(1L, list(b))",      // nested: the whole value falls back
  };
  for (const char* value : values) {
    for (uint8_t mode : {kFull, kExcerpt}) {
      SCOPED_TRACE(std::string(value) + (mode == kFull ? ", full" : ", excerpt"));
      EXPECT_EQ(evaluate(mode, "{" + kMakeBytes + value + "}"), fallback());
    }
  }
  EXPECT_EQ(evaluate(kFull, "1L"),
            cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01, 0x00}, i32(1), {0x99}}));
  // Whatever R printed for the values came before this.
  sendFrame(&client, inputMessage(1, "cat('values sent\\n')\n"));
  ASSERT_TRUE(waitForOutput(&program, "values sent\n"));
  EXPECT_EQ(program.out.find(kRed), std::string::npos) << program.out;
}

TEST_F(ValueFallback, AListTooDeepForTheStackFallsBackInBothModes) {
  struct Case {
    const char* binary;
    const char* levels;
  };
  const Case cases[] = {{TARN_BINARY, "200000"}, {TARN32_BINARY, "20000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    ASSERT_TRUE(start(c.binary));
    std::string deep = std::string("{l <- list(); for (i in 1:") + c.levels +
                       ") l <- list(l); l}";
    EXPECT_EQ(evaluate(kFull, deep), fallback());
    EXPECT_EQ(evaluate(kExcerpt, "l"), fallback());
    EXPECT_EQ(evaluate(kFull, "length(l)"),
              cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01, 0x00}, i32(1), {0x99}}));
  }
}

// The listing at every prompt stays one decodable message, and R prints no
// error for the variable it cannot encode, at this prompt or the next.
TEST_F(ValueFallback, ABytesStringInTheGlobalEnvironmentKeepsTheListingWhole) {
  ASSERT_TRUE(start(TARN_BINARY));
  ByteString good = cat({{0x01}, str("good"), {0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1),
                         {0x01, 0x00}, i32(7), {0x99}});
  ByteString expected = cat({{kListing}, str("R_GlobalEnv"), u64(2), fallback("b"), good});
  EXPECT_EQ(runAndList(1, kMakeBytes + "good <- 7L\n"), expected);
  EXPECT_EQ(runAndList(2, "cat('next input ran\\n')\n"), expected);
  ASSERT_TRUE(waitForOutput(&program, "next input ran\n"));
  EXPECT_EQ(program.out.find(kRed), std::string::npos) << program.out;
}
