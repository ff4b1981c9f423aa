// Strings marked "bytes", which R refuses to translate, through the real tarn
// and tarn32 over loopback: each travels as R prints it (ASCII bytes as they
// are, every other byte as \x and two lowercase hex digits), in results of
// both modes and in the listing, and the value around it keeps its type,
// length, elements and names. R prints no error for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kInputFinished = 7, kResult = 9, kListing = 10 };

static const uint8_t kFull = 1;
static const uint8_t kExcerpt = 0;

// R's error and warning output is printed in this colour.
static const char kRed[] = "\x1b[38;5;196m";

// b as R prints it (cat(b)), as a string field.
static const ByteString kText = str("caf\\xe9");
static const ByteString kEnd = {0x99};
static const ByteString kOne = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};  // the double 1.0

struct BytesCase {
  const char* variable;
  const char* code;  // uses b
  ByteString full;
  ByteString excerpt;  // empty: as in full mode
  ByteString listed;   // empty: as in excerpt mode (the listing does not recurse)
};

static ByteString oneDouble() {
  return cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x03, 0x00, 0x00}, kOne, kEnd});
}

static ByteString texts(std::initializer_list<ByteString> fields) {
  ByteString all = cat({u64(fields.size()), {0x05}});
  for (const ByteString& field : fields) all = cat({all, {0x00}, field});
  return all;
}

static ByteString ints(std::initializer_list<int32_t> values) {
  ByteString all = cat({u64(values.size()), {0x01}});
  for (int32_t v : values) all = cat({all, {0x00}, i32(v)});
  return all;
}

static std::vector<BytesCase> cases() {
  ByteString frameHead = cat({{0x0A, 0x00, 0x01}, str("data.frame"), {0x02, 0x64, 0x05}, u64(2),
                              {0x04}, u64(3)});
  ByteString nestedHead = cat({{0x02, 0x65, 0x09}, u64(2), {0x07}, str(""), str("")});
  ByteString oneInteger = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, ints({1}), kEnd});
  // In the order of the listing, which R sorts by name.
  return {
      {"b", "b", cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, texts({kText}), kEnd}), {}, {}},
      {"d", "data.frame(a = 1:3, s = c('x', 'y', b))",
       cat({frameHead, {0x06}, ints({1, 2, 3}), {0x07}, str("a"), str("s"), {0x11, 0x02, 0x61,
            0x09}, u64(3), {0x11}, ints({1, 2, 3}), kEnd, {0x02, 0x61, 0x09}, u64(3), {0x11},
            texts({str("x"), str("y"), kText}), kEnd, kEnd}),
       cat({frameHead, {0x07}, str("a"), str("s"), kEnd}), {}},
      {"e", "c('ok', b)",
       cat({{0x02, 0x61, 0x09}, u64(2), {0x11}, texts({str("ok"), kText}), kEnd}), {}, {}},
      {"f", "factor(c('x', b), levels = c('x', b))",
       cat({{0x0A, 0x00, 0x01}, str("factor"), {0x02, 0x61, 0x09}, u64(2), {0x11},
            texts({str("x"), kText}), kEnd}),
       {}, {}},
      {"k", "structure(1, class = b)", cat({{0x0A, 0x00, 0x01}, kText, oneDouble()}), {}, {}},
      {"l", "list(1, list(b))",
       cat({nestedHead, {0x11}, oneDouble(), {0x02, 0x65, 0x09}, u64(1), {0x07}, str(""),
            {0x11, 0x02, 0x60, 0x09}, u64(1), {0x11}, texts({kText}), kEnd, kEnd, kEnd}),
       {}, cat({nestedHead, kEnd})},
      {"m", "matrix(1:2, 1, dimnames = list(NULL, c('a', b)))",
       cat({{0x02, 0x62, 0x04}, u64(1), {0x05}, u64(2), {0x07}, texts({str("a"), kText}),
            {0x11}, ints({1, 2}), kEnd}),
       {}, {}},
      {"n", "setNames(1:2, c('a', b))",
       cat({{0x02, 0x61, 0x03}, texts({str("a"), kText}), {0x09}, u64(2), {0x11}, ints({1, 2}),
            kEnd}),
       {}, {}},
      {"s", "setNames(list(1L), b)",
       cat({{0x02, 0x65, 0x09}, u64(1), {0x07}, kText, {0x11}, oneInteger, kEnd}), {},
       cat({{0x02, 0x65, 0x09}, u64(1), {0x07}, kText, kEnd})},
  };
}

class BytesString : public ::testing::Test {
 protected:
  Program program;
  TestClient client;

  // The value part of the result of code, evaluated in mode.
  ByteString evaluate(uint8_t mode, const std::string& code) {
    return evaluatedValue(&client, mode, code);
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

TEST_F(BytesString, TravelsAsRPrintsItInResultsOfBothModesAndInTheListing) {
  std::string make = "b <- 'caf\\xe9'; Encoding(b) <- 'bytes'";
  ByteString listed;
  for (const BytesCase& c : cases()) {
    make += std::string("; ") + c.variable + " <- " + c.code;
    ByteString excerpt = c.excerpt.empty() ? c.full : c.excerpt;
    ByteString value = c.listed.empty() ? excerpt : c.listed;
    listed = cat({listed, {0x01}, str(c.variable), value});
  }
  ByteString listing = cat({{kListing}, str("R_GlobalEnv"), u64(cases().size()), listed});
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(startConnected(&program, &client, binary, {}));
    EXPECT_EQ(runAndList(1, make + "\n"), listing);
    for (const BytesCase& c : cases()) {
      SCOPED_TRACE(c.variable);
      EXPECT_EQ(evaluate(kFull, c.variable), c.full);
      EXPECT_EQ(evaluate(kExcerpt, c.variable), c.excerpt.empty() ? c.full : c.excerpt);
    }
    // The listing at the next prompt is the same, and R printed no error
    // for any of the strings.
    EXPECT_EQ(runAndList(2, "cat('next input ran\\n')\n"), listing);
    ASSERT_TRUE(waitForOutput(&program, "next input ran\n"));
    EXPECT_EQ(program.out.find(kRed), std::string::npos) << program.out;
  }
}
