#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

static const char kProgressLines[] =
    "Starting Tarn...\n"
    "R_HOME Checks...\n"
    "Initialize Mutex...\n"
    "Creating network object...\n"
    "Starting network thread...\n"
    "Starting R...\n";

TEST(Startup, PrintsProgressLinesFromVerbosityThree) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool printed;
  };
  const Case cases[] = {
      {"-v 3 first", {"-v", "3"}, true},
      {"-v 3 after other options", {"-vela", "-v", "3"}, true},
      {"-v 7", {"-v", "7"}, true},
      {"-v 2", {"-v", "2"}, false},
      {"-v -1", {"-v", "-1"}, false},
      {"no -v", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program tarn;
    TestClient client;
    ASSERT_TRUE(startConnected(&tarn, &client, TARN_BINARY, c.args));
    waitForOutput(&tarn, "> ", 10);
    if (c.printed)
      EXPECT_EQ(tarn.out.substr(0, sizeof kProgressLines - 1), kProgressLines);
    else
      EXPECT_EQ(tarn.out.find("Starting"), std::string::npos) << tarn.out;
  }
}

TEST(Startup, PathGivenWithRBecomesRHome) {
  char linkTemplate[] = "/tmp/tarn-rhome-XXXXXX";
  ASSERT_NE(mkdtemp(linkTemplate), nullptr);
  std::string link = std::string(linkTemplate) + "/R";
  ASSERT_EQ(symlink(TARN_BUILD_R_HOME, link.c_str()), 0);

  Program tarn;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn, &client, TARN_BINARY, {"-v", "3", "-r", link},
                             {"R_HOME=/nonexistent"}));
  // Printed before R starts, but not necessarily read by the time R is ready.
  EXPECT_TRUE(waitForOutput(&tarn, "Setting R_HOME to:\n" + link + "\n"));
  sendFrame(&client, evaluateMessage(1, "id", "Sys.getenv('R_HOME')"));
  ByteString result;
  ASSERT_TRUE(nextMessageOfKind(&client, 9, &result));
  std::string text(result.begin(), result.end());
  EXPECT_NE(text.find(link), std::string::npos);
  unlink(link.c_str());
  rmdir(linkTemplate);
}

TEST(Startup, OneBytePathLeavesRHomeAlone) {
  Program tarn;
  TestClient client;
  ASSERT_TRUE(startConnected(&tarn, &client, TARN_BINARY, {"-v", "3", "-r", "x"},
                             {"R_HOME=" TARN_BUILD_R_HOME}));
  EXPECT_EQ(tarn.out.find("Setting R_HOME"), std::string::npos);
}

// A user's profile that asks a question reads its line inside R's set-up,
// before Tarn has configured R. The question reaches the clients as a
// prompt and a client's input answers it; R is ready, its help server on
// the -h port, only once Tarn's routines, script and GUI name are in place.
TEST(Startup, ProfileThatAsksAQuestionChangesNothingOfTheConfiguration) {
  char dir[] = "/tmp/tarn-profile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string profile = std::string(dir) + "/profile.R";
  FILE* file = std::fopen(profile.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("ans <- readline('profile question? ')\n", file);
  std::fclose(file);

  const struct {
    const char* name;
    const char* path;
  } binaries[] = {{"tarn", TARN_BINARY}, {"tarn32", TARN32_BINARY}};
  for (const auto& binary : binaries) {
    SCOPED_TRACE(binary.name);
    Program tarn;
    TestClient client;
    int port = freePort();
    int helpPort = freePort();
    ASSERT_TRUE(startProgram(&tarn, binary.path,
                             {"-p", std::to_string(port), "-h", std::to_string(helpPort)},
                             {"R_PROFILE_USER=" + profile}));
    ASSERT_TRUE(connectWithin(&tarn, &client, port, 60));

    ByteString m;
    bool asked = false;
    while (!asked && nextMessage(&client, &m, 60)) {
      EXPECT_NE(m[0], 1) << "ServerReady before the profile's question";
      asked = m[0] == 5 && readStr(m, 1) == "profile question? ";
    }
    ASSERT_TRUE(asked);
    sendFrame(&client, inputMessage(1, "the answer\n"));
    ASSERT_TRUE(nextMessageOfKind(&client, 1, &m, 60));

    sendFrame(&client, evaluateMessage(1, "set-up",
                                       "paste(ans, .Platform$GUI, exists('graph'), "
                                       "is.function(getOption('browser')), "
                                       "tools:::httpdPort(), sep = '|')"));
    ASSERT_TRUE(nextMessageOfKind(&client, 9, &m));
    EXPECT_EQ(resultString(m), "the answer|Tovel|TRUE|TRUE|" + std::to_string(helpPort));
    sendFrame(&client, inputMessage(2, "help('mean')\n"));
    ASSERT_TRUE(nextMessageOfKind(&client, 8, &m, 30));
    EXPECT_EQ(readStr(m, 1).rfind("http://127.0.0.1:" + std::to_string(helpPort) + "/", 0), 0u)
        << readStr(m, 1);
  }
  unlink(profile.c_str());
  rmdir(dir);
}
