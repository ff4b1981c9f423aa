// An active binding in the global environment, through the real tarn and
// tarn32 over loopback. The listing sent at every prompt names it without
// calling its function, so none of what the function does (read the
// console, enter the browser, fail, warn, sleep) reaches the user's
// session; code that uses the binding still calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kPrompt = 5, kInputStarted = 6, kInputFinished = 7, kListing = 10 };

static const uint8_t kFull = 1;

// R's error and warning output is printed in this colour.
static const char kRed[] = "\x1b[38;5;196m";

// The listing entry of a variable listed by name alone.
static ByteString fallbackEntry(const std::string& name) {
  return cat({{0x01}, str(name), {0x02, 0x00, 0x99}});
}

// An integer vector of length 1, in full mode.
static ByteString oneInteger(int32_t value) {
  return cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01, 0x00}, i32(value), {0x99}});
}

// A logical vector of length 1, in full mode.
static ByteString oneLogical(bool value) {
  return cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x02, 0x00, value}, {0x99}});
}

static bool contains(const ByteString& haystack, const ByteString& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

static size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    count++;
  return count;
}

struct BindingCase {
  const char* name;
  const char* options;  // run before the binding is made
  const char* body;     // what the binding's function does after counting its call
  bool givesValue;      // the body's value is the integer 42
};

// Each binding counts its calls in `calls` first.
static const BindingCase kBindings[] = {
    {"readline", "", "readline('AB? ')", false},
    {"browser", "", "browser(); 1", false},
    {"recover and stop", "options(error = recover)", "stop('ab boom')", false},
    {"stop", "", "stop('ab boom')", false},
    {"warning", "", "warning('ab warns'); 1", false},
    {"sleep", "", "Sys.sleep(3); 1", false},
    {"value", "", "42L", true},
};

// What the bindings would print or prompt with, had they run.
static const char* const kBindingTraces[] = {
    "AB? ", "Called from", "Browse[", "Selection:", "wrapup", "ab boom", "ab warns", "Warning",
};

class ActiveBinding : public ::testing::Test {
 protected:
  Program program;
  TestClient client;
  std::vector<std::string> prompts;  // every prompt sent since start
  ByteString listing;                // the listing sent after the last input

  // The next message, noting a prompt.
  bool next(ByteString* m) {
    if (!nextMessage(&client, m, 20)) return false;
    if ((*m)[0] == kPrompt) prompts.push_back(readStr(*m, 1));
    return true;
  }

  // Runs one console input and takes the listing sent after it. True when
  // the input started and finished once, its finish carrying success; false,
  // with a failure, when it did not finish.
  bool run(int32_t id, const std::string& text, bool succeeds = true) {
    sendFrame(&client, inputMessage(id, text));
    int started = 0;
    ByteString m;
    while (next(&m)) {
      if (m[0] == kInputStarted && messageClientId(m) == id) started++;
      if (m[0] == kInputFinished && messageClientId(m) == id) {
        EXPECT_EQ(started, 1) << text;
        EXPECT_EQ(m[5], succeeds ? 1 : 0) << text;
        listing.clear();
        while (next(&m))
          if (m[0] == kListing) {
            listing = m;
            break;
          }
        EXPECT_FALSE(listing.empty()) << "no listing after " << text;
        return true;
      }
    }
    ADD_FAILURE() << "input did not finish: " << text;
    return false;
  }

  // Runs an input made while ab is bound, which the listing after it names.
  bool runBound(int32_t id, const std::string& text, bool succeeds = true) {
    if (!run(id, text, succeeds)) return false;
    EXPECT_TRUE(contains(listing, fallbackEntry("ab"))) << "after " << text;
    return true;
  }

  void check(const TarnBinary& binary, const BindingCase& c) {
    ASSERT_TRUE(startConnected(&program, &client, binary.path, {}));
    prompts.clear();
    std::string make = std::string("calls <- 0; ") + c.options +
                       "\nmakeActiveBinding('ab', function() { calls <<- calls + 1; " + c.body +
                       " }, globalenv())\n";
    int32_t id = 0;
    ASSERT_TRUE(runBound(++id, make));
    // Tarn's output from the echo of the binding's making on: what R
    // printed after that.
    const std::string madeEcho = "}, globalenv())\n";
    ASSERT_TRUE(waitForOutput(&program, madeEcho));
    size_t made = program.out.find(madeEcho) + madeEcho.size();
    ASSERT_TRUE(runBound(++id, "x <- 1\n"));
    ASSERT_TRUE(runBound(++id, "y <- x + 1\n"));
    // With recover as the error option the user's own error would open
    // recover's menu, as in R.
    ASSERT_TRUE(runBound(++id, "options(error = NULL)\n"));
    ASSERT_TRUE(runBound(++id, "f <- function() stop('mine'); f()\n", false));
    ASSERT_TRUE(runBound(++id, "traceback()\n"));
    EXPECT_EQ(evaluatedValue(&client, kFull, "as.integer(calls)"), oneInteger(0));
    EXPECT_EQ(evaluatedValue(&client, kFull, "geterrmessage() == 'Error in f() : mine\\n'"),
              oneLogical(true));
    if (c.givesValue) {
      EXPECT_EQ(evaluatedValue(&client, kFull, "ab"), oneInteger(42));
      ASSERT_TRUE(runBound(++id, "z <- ab\n"));
      EXPECT_EQ(evaluatedValue(&client, kFull, "z"), oneInteger(42));
      EXPECT_EQ(evaluatedValue(&client, kFull, "as.integer(calls)"), oneInteger(2));
    }
    ASSERT_TRUE(run(++id, "rm(ab)\n"));
    EXPECT_FALSE(contains(listing, fallbackEntry("ab")));
    EXPECT_EQ(evaluatedValue(&client, kFull, "exists('ab')"), oneLogical(false));
    ASSERT_TRUE(run(++id, "cat('all done\\n')\n"));
    ASSERT_TRUE(waitForOutput(&program, "all done\n"));

    std::string after = program.out.substr(made);
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "> "), long(prompts.size()))
        << ::testing::PrintToString(prompts);
    EXPECT_NE(after.find("2: stop(\"mine\")"), std::string::npos) << after;
    EXPECT_NE(after.find("1: f()\n"), std::string::npos) << after;
    EXPECT_EQ(occurrences(after, kRed), 1u) << after;
    EXPECT_EQ(occurrences(after, "Error in f() : mine"), 1u) << after;
    for (const char* trace : kBindingTraces)
      EXPECT_EQ(after.find(trace), std::string::npos) << trace << "\n" << after;
  }
};

TEST_F(ActiveBinding, ListingsNameItWithoutCallingItsFunction) {
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const BindingCase& c : kBindings) {
      SCOPED_TRACE(std::string(binary.name) + ", " + c.name);
      check(binary, c);
    }
  }
}
