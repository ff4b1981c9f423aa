/*
 * Starts the tarn32 binary over loopback with a test client and checks where it departs from tarn
 * and where it matches it: its own progress texts at verbosity 3, no log lines for evaluations or
 * listings, the start-up script's variables and options, one extra thread, and a short console
 * session that ends with q('no'). Each test starts its own program and client and reaches R only
 * through frames.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

// Evaluates code that yields one string and returns the raw result message
// as text, in which that string can be looked for.
static std::string evaluate(TestClient* client, const std::string& code) {
  // Mode 1 under request id "q"; other messages before the result (kind 9) are skipped, and a
  // missing result fails through EXPECT and yields an empty string.
  sendFrame(client, evaluateMessage(1, "q", code));
  ByteString result;
  EXPECT_TRUE(nextMessageOfKind(client, 9, &result)) << code;
  return std::string(result.begin(), result.end());
}

TEST(Tarn32, PrintsItsOwnProgressTexts) {
  Program tarn32;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn32, &client, TARN32_BINARY, {"-v", "3"}));
  // Waiting for the last progress line makes sure all six are in out before the prefix is
  // compared.
  waitForOutput(&tarn32, "Starting R.\n");
  const std::string progress =
      "Starting Tarn\n"
      "R_HOME Checks\n"
      "Initialize Mutex\n"
      "Creating network object.\n"
      "Starting network thread.\n"
      "Starting R.\n";
  EXPECT_EQ(tarn32.out.substr(0, progress.size()), progress);
}

TEST(Tarn32, LogsNoEvaluations) {
  Program tarn32;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn32, &client, TARN32_BINARY, {"-v", "3"}));
  evaluate(&client, "'evaluated'");
  sendFrame(&client, environmentRequest("e"));
  ByteString listing;
  // Waiting for the listing (kind 10) means both requests were answered before their log lines are
  // looked for.
  ASSERT_TRUE(nextMessageOfKind(&client, 10, &listing));
  EXPECT_TRUE(waitForOutput(&tarn32, "Configuring R..."));
  for (const char* line : {"Executing expression:", "Executing network expression:",
                           "Listing environment."})
    EXPECT_EQ(tarn32.out.find(line), std::string::npos) << line;
}

TEST(Tarn32, RunsTheEarlierStartUpScript) {
  Program tarn32;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn32, &client, TARN32_BINARY, {}));
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"paste(exists('view'), exists('graph'), exists('viewHelp'))", "TRUE TRUE FALSE"},
      {"paste(is.null(getOption('crayon.enabled')), getOption('max.print'))", "TRUE 10000"},
      {".Platform$GUI", "Tovel"},
      {"paste(Cstack_info()[['size']] > 1.9e6, Cstack_info()[['size']] < 2.2e6)",
       "TRUE TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_NE(evaluate(&client, c.code).find(c.expected), std::string::npos);
  }
}

// Counts the entries of /proc/<pid>/task, one per thread, at the moment of the call.
static size_t threadCount(const Program& program) {
  std::filesystem::path tasks = "/proc/" + std::to_string(program.pid) + "/task";
  return std::distance(std::filesystem::directory_iterator(tasks),
                       std::filesystem::directory_iterator());
}

TEST(Tarn32, RunsOneThreadMoreThanTarnForBatching) {
  Program tarn, tarn32;
  TestClient client, client32;
  ASSERT_TRUE(startConnected(&tarn, &client, TARN_BINARY, {}));
  ASSERT_TRUE(startConnected(&tarn32, &client32, TARN32_BINARY, {}));
  // Both programs are connected and idle, so a difference of exactly one is expected.
  EXPECT_EQ(threadCount(tarn32), threadCount(tarn) + 1);
}

TEST(Tarn32, ServesAShortSessionLikeTarn) {
  Program tarn32;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn32, &client, TARN32_BINARY, {}));
  sendFrame(&client, inputMessage(41, "x <- 6 * 7\n"));
  ByteString message;
  ASSERT_TRUE(nextMessageOfKind(&client, 6, &message));
  // Input-started: kind 6, then client id 41 as four big-endian bytes.
  EXPECT_EQ(message, (ByteString{6, 0, 0, 0, 41}));
  ASSERT_TRUE(nextMessageOfKind(&client, 7, &message));
  // Input-finished is 14 bytes; byte 5, right after the client id, is the success flag.
  ASSERT_EQ(message.size(), 14u);
  EXPECT_EQ(message[5], 1) << "success";
  EXPECT_NE(evaluate(&client, "as.character(x)").find("42"), std::string::npos);
  sendFrame(&client, inputMessage(41, "q('no')\n"));
  EXPECT_EQ(waitForExit(&tarn32), 0);
}
