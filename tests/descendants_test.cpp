// The real tarn and tarn32, driven over loopback: an interrupt reaches the
// programs R started and waits on, as Ctrl-C in R's terminal reaches its
// whole foreground process group, a second one ends a program that
// ignores the first, and the lines of the input after the one R was on do
// not run. Every row runs against both programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kStarted = 6, kFinished = 7, kResult = 9 };

static void pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

static std::string commandNameOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

class ProgramsOfR : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;
  // Handed to tarn's environment, so that every process it starts carries it.
  std::string mark = "TARN_TEST_MARK=" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string scratch;  // a directory of this test's own

  void SetUp() override {
    char dir[] = "/tmp/tarn-programs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    scratch = dir;
  }

  // Whatever a failing row left running goes with the test.
  void TearDown() override {
    killProgram(&tarn);
    for (pid_t pid : processesWithEnvironment(mark, -1)) kill(pid, SIGKILL);
    std::filesystem::remove_all(scratch);
  }

  // Starts binary with a standard input that never ends, as an IDE gives.
  bool start(const TarnBinary& binary) {
    tarn.holdStandardInput = true;
    return startConnected(&tarn, &client, binary.path, {}, {mark});
  }

  std::vector<pid_t> leftBehind() { return processesWithEnvironment(mark, tarn.pid); }

  // Waits until a process that tarn started runs under the command name.
  bool waitForProgram(const std::string& name) {
    for (int i = 0; i < 300; i++) {
      for (pid_t pid : leftBehind())
        if (commandNameOf(pid) == name) return true;
      pause(0.1);
    }
    return false;
  }

  bool waitUntilNoneLeft() {
    for (int i = 0; i < 100 && !leftBehind().empty(); i++) pause(0.1);
    return leftBehind().empty();
  }

  // Waits for input id's ServerInputFinished; false when none comes within
  // timeoutSeconds.
  bool finished(int32_t id, double timeoutSeconds, uint8_t* success = nullptr) {
    ByteString m;
    while (nextMessageOfKind(&client, kFinished, &m, timeoutSeconds)) {
      if (messageClientId(m) != id) continue;
      if (success != nullptr) *success = m[5];
      return true;
    }
    return false;
  }

  // An editor that ignores SIGINT, as vi does without a terminal.
  std::string editorIgnoringInterrupts() {
    std::string path = scratch + "/editor";
    std::ofstream(path) << "#!/bin/sh\ntrap '' INT\nsleep 60\n";
    chmod(path.c_str(), 0755);
    return path;
  }
};

// An interrupt drops the rest of the input, as R's terminal drops the lines
// typed ahead, also when the program it ends lets R finish the line it was
// on.
TEST_F(ProgramsOfR, InterruptDropsTheRestOfTheInput) {
  struct Case {
    const char* name;
    const char* line;
    const char* runs;  // the program R waits on, or null for none
  };
  const Case cases[] = {
      {"Sys.sleep", "Sys.sleep(60)\n", nullptr},
      {"system", "system('sleep 60')\n", "sleep"},
      {"system with intern", "x <- system('sleep 60', intern = TRUE)\n", "sleep"},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    int32_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The third line would print LINE3, which its echo does not hold.
      sendFrame(&client,
                inputMessage(++id, std::string(c.line) + "xi <- 1\ncat(toupper('line3'))\n"));
      ByteString m;
      ASSERT_TRUE(nextMessageOfKind(&client, kStarted, &m));
      if (c.runs != nullptr) {
        ASSERT_TRUE(waitForProgram(c.runs));
      }
      sendFrame(&client, interruptMessage());
      EXPECT_TRUE(finished(id, 15));
      sendFrame(&client, evaluateMessage(1, "xi", "paste(exists('xi'))"));
      ASSERT_TRUE(nextMessageOfKind(&client, kResult, &m));
      EXPECT_EQ(resultString(m), "FALSE");
      uint8_t success = 0;
      sendFrame(&client, inputMessage(++id, "cat('next input\\n')\n"));
      ASSERT_TRUE(finished(id, 30, &success));
      EXPECT_EQ(success, 1);
      EXPECT_TRUE(waitForOutput(&tarn, "next input\n"));
      EXPECT_EQ(tarn.out.find("LINE3"), std::string::npos);
      tarn.out.clear();
    }
  }
}

static bool viInstalled() { return std::system("command -v vi >/dev/null 2>&1") == 0; }

TEST_F(ProgramsOfR, InterruptsEndTheProgramsRWaitsOn) {
  struct Case {
    const char* name;
    std::string setUp;   // run first, as its own input
    std::string input;   // starts the program and waits on it
    const char* runs;    // the program's command name
    int interrupts;      // what ends it: a SIGINT, or a SIGTERM after one
    bool needsVi;
  };
  const std::vector<Case> cases = {
      {"system", "", "system('sleep 60')\n", "sleep", 1, false},
      {"system2", "", "system2('sleep', '60')\n", "sleep", 1, false},
      {"edit with vi", "options(editor = 'vi')\n", "x <- edit(1:3)\n", "vi", 2, true},
      {"fix with vi", "options(editor = 'vi'); x <- 1:3\n", "fix(x)\n", "vi", 2, true},
      {"edit with an editor ignoring SIGINT",
       "options(editor = '" + editorIgnoringInterrupts() + "')\n", "x <- edit(1:3)\n",
       "sleep", 2, false},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    int32_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.needsVi && !viInstalled()) {
        std::printf("vi is not installed: row \"%s\" skipped\n", c.name);
        continue;
      }
      if (!c.setUp.empty()) {
        sendFrame(&client, inputMessage(++id, c.setUp));
        ASSERT_TRUE(finished(id, 30));
      }
      sendFrame(&client, inputMessage(++id, c.input));
      ASSERT_TRUE(waitForProgram(c.runs));
      for (int i = 0; i < c.interrupts; i++) {
        if (i > 0) pause(0.5);  // a user's second try
        sendFrame(&client, interruptMessage());
      }
      // Far below the 60 s the programs would run on their own.
      EXPECT_TRUE(finished(id, 15));
      EXPECT_TRUE(waitUntilNoneLeft());
      uint8_t success = 0;
      sendFrame(&client, inputMessage(++id, "cat('next input\\n')\n"));
      ASSERT_TRUE(finished(id, 30, &success));
      EXPECT_EQ(success, 1);
    }
  }
}
