#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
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

// Connects once the program listens. Its output pipes may be closed, so
// only the cap tells a program that never listens.
static bool connectOnceListening(TestClient* client, int port) {
  for (int tries = 0; tries < 6000; tries++) {
    if (connectClient(client, port)) return true;
    usleep(10000);
  }
  return false;
}

// Reads messages until one of the given kind arrives. False when none
// comes, or when a frame of a kind the server never sends comes first.
static bool readCleanlyUntil(TestClient* client, uint8_t kind, ByteString* payload) {
  while (nextMessage(client, payload, 30)) {
    if (payload->empty() || (*payload)[0] < 1 || (*payload)[0] > 13) {
      ADD_FAILURE() << "a frame that is no message: " << payload->size() << " bytes";
      return false;
    }
    if ((*payload)[0] == kind) return true;
  }
  return false;
}

// What the descriptor fd of process pid refers to, as /proc tells it.
static std::string descriptorTarget(pid_t pid, int fd) {
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link.c_str(), target, sizeof target);
  return n < 0 ? "(not open)" : std::string(target, n);
}

// Started without standard streams (all three, or one alone), the program
// puts /dev/null in their place before it opens anything, so no socket
// takes their numbers: R's output, its errors and a shell's standard error
// go nowhere and every frame a client reads is a message.
TEST(Startup, ClosedStandardStreamsBecomeDevNull) {
  const std::vector<int> cases[] = {{0, 1, 2}, {0}, {1}, {2}};
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    for (const std::vector<int>& closed : cases) {
      std::string name = std::string(binary) + ", closed:";
      for (int fd : closed) name += " " + std::to_string(fd);
      SCOPED_TRACE(name);
      Program tarn;
      tarn.closedStreams = closed;
      TestClient client;
      int port = freePort();
      ASSERT_TRUE(startProgram(&tarn, binary,
                               {"-p", std::to_string(port), "-h", std::to_string(freePort())}));
      ASSERT_TRUE(connectOnceListening(&client, port));
      ByteString m;
      ASSERT_TRUE(readCleanlyUntil(&client, 1, &m));
      sendFrame(&client, inputMessage(7, "print(1:30); message('note'); "
                                         "invisible(system('echo shell >&2'))\n"));
      ASSERT_TRUE(readCleanlyUntil(&client, 6, &m));
      EXPECT_EQ(m, ByteString{6} + i32(7));
      ASSERT_TRUE(readCleanlyUntil(&client, 7, &m));
      EXPECT_EQ(ByteString(m.begin(), m.begin() + 5), ByteString{7} + i32(7));
      for (int fd : closed) EXPECT_EQ(descriptorTarget(tarn.pid, fd), "/dev/null") << fd;
    }
  }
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
