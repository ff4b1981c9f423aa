#include <gtest/gtest.h>

#include <unistd.h>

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
