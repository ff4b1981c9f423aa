// Values that cannot be encoded, through the real tarn and tarn32 over
// loopback: a list nested deeper than R's stacks allow, and a result or a
// listing too large for the memory available. A value reaches the clients
// in the form that the layout gives a type it does not name (type code 0,
// no kind sections), so that a client decoding by the layout reads on past
// it; a listing is left out. R stays sound either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kInputFinished = 7, kResult = 9, kListing = 10, kGraph = 13 };

static const uint8_t kFull = 1;
static const uint8_t kExcerpt = 0;

// What a value that cannot be encoded is sent as, behind its name when it
// has one.
static ByteString fallback(const std::string& name = "") {
  ByteString named = name.empty() ? ByteString() : cat({{0x01}, str(name)});
  return cat({named, {0x02, 0x00, 0x99}});
}

// R's error and warning output is printed in this colour, and so are Tarn's
// lines on values it cannot send.
static const char kRed[] = "\x1b[38;5;196m";

// An address space a little larger than R needs to start, as on a small
// machine or in a container.
static const long kSmallAddressSpace = 1L << 30;

// 8 MB in R (one vector shared 200 times), 1.8 GB as a full-mode message.
static const char kMakeBig[] = "{big <- rep(list(runif(1e6)), 200); NULL}";

// 20 MB in R (one name shared 200 times), 2 GB of names in any listing.
static const char kMakeLongNames[] =
    "{name <- strrep('a', 1e7); x <- setNames(1:200, rep(name, 200)); NULL}\n";

static const char kValueTooLarge[] = "Value too large for the memory available: sent as NULL\n";
static const char kListingTooLarge[] =
    "Environment listing too large for the memory available: not sent\n";

static size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    count++;
  return count;
}

// An integer vector of length 1, in full mode.
static ByteString oneInteger(int32_t value) {
  return cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01, 0x00}, i32(value), {0x99}});
}

class ValueFallback : public ::testing::Test {
 protected:
  Program program;
  TestClient client;

  bool start(const char* binary) { return startConnected(&program, &client, binary, {}); }

  // The value part of the result of code, evaluated in mode.
  ByteString evaluate(uint8_t mode, const std::string& code) {
    return evaluatedValue(&client, mode, code);
  }

  // Runs one console input and waits for its end, keeping the messages
  // that came before it.
  bool runInput(int32_t id, const std::string& text, std::vector<ByteString>* before = nullptr) {
    sendFrame(&client, inputMessage(id, text));
    ByteString m;
    while (nextMessage(&client, &m, 60)) {
      if (m[0] == kInputFinished && readBigEndian(m, 1, 4) == static_cast<uint64_t>(id))
        return true;
      if (before) before->push_back(m);
    }
    ADD_FAILURE() << "input " << id << " did not finish";
    return false;
  }

  // A top-level error, an error inside nested calls, an input and an
  // evaluation all work, and R reported no crash.
  void expectRSound() {
    runInput(101, "stop('at the top')\n");
    EXPECT_TRUE(waitForOutput(&program, "Error: at the top\n"));
    runInput(102, "f <- function() stop('inside'); g <- function() f(); g()\n");
    EXPECT_TRUE(waitForOutput(&program, "Error in f() : inside\n"));
    runInput(103, "cat('input ran\\n')\n");
    EXPECT_TRUE(waitForOutput(&program, "input ran\n"));
    EXPECT_EQ(evaluate(kFull, "6L * 7L"), oneInteger(42));
    EXPECT_EQ(program.out.find("caught segfault"), std::string::npos) << program.out;
  }
};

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
    EXPECT_EQ(evaluate(kFull, "length(l)"), oneInteger(1));
  }
}

// The message outgrows the memory while it is built; the client still gets
// its answer, in the fallback form, and so does the graph routine.
TEST_F(ValueFallback, AResultTooLargeForTheMemoryIsAnsweredInTheFallbackForm) {
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    SCOPED_TRACE(binary);
    program.addressSpaceLimit = kSmallAddressSpace;
    ASSERT_TRUE(start(binary));
    EXPECT_EQ(evaluate(kFull, kMakeBig), fallback());
    EXPECT_EQ(evaluate(kFull, "big"), fallback());
    EXPECT_TRUE(waitForOutput(&program, std::string(kRed) + kValueTooLarge));
    EXPECT_EQ(evaluate(kFull, "length(big)"), oneInteger(200));
    std::vector<ByteString> messages;
    runInput(1, "graph(big)\n", &messages);
    ByteString graph = cat({{kGraph}, str("big"), fallback()});
    EXPECT_NE(std::find(messages.begin(), messages.end(), graph), messages.end());
    expectRSound();
    EXPECT_EQ(occurrences(program.out, kValueTooLarge), 2u) << program.out;
  }
}

// The listing at the prompt after such a variable is left out; the next
// prompt lists again.
TEST_F(ValueFallback, AListingTooLargeForTheMemoryIsLeftOutAtThatPrompt) {
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    SCOPED_TRACE(binary);
    program.addressSpaceLimit = kSmallAddressSpace;
    ASSERT_TRUE(start(binary));
    std::vector<ByteString> messages;
    runInput(1, kMakeLongNames);
    ASSERT_TRUE(waitForOutput(&program, std::string(kRed) + kListingTooLarge));
    runInput(2, "rm(x)\n", &messages);
    ASSERT_FALSE(messages.empty());
    for (const ByteString& m : messages) EXPECT_NE(m[0], kListing);
    ByteString listing;
    EXPECT_TRUE(nextMessageOfKind(&client, kListing, &listing));
    expectRSound();
    EXPECT_EQ(occurrences(program.out, kListingTooLarge), 1u) << program.out;
  }
}
