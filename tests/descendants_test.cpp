// The real tarn and tarn32, driven over loopback: an interrupt reaches the
// programs R started and waits on, as Ctrl-C in R's terminal reaches its
// whole foreground process group, a second one ends a program that R
// still waits on and that ignored the first, and the lines of the input
// after the one R was on do not run. Programs R keeps without waiting on
// them (a pipe, cluster workers) get SIGINT alone and live on. Every row
// runs against both programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Exists and has not ended: a child that ended stays a zombie until R
// collects it.
static bool running(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

static std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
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

  bool waitUntilGone(const std::string& name) {
    for (int i = 0; i < 100; i++) {
      bool left = false;
      for (pid_t pid : leftBehind()) left = left || commandNameOf(pid) == name;
      if (!left) return true;
      pause(0.1);
    }
    return false;
  }

  bool startedMessage(int32_t id) {
    ByteString m;
    while (nextMessageOfKind(&client, kStarted, &m, 30))
      if (messageClientId(m) == id) return true;
    return false;
  }

  std::string script(const std::string& name, const std::string& text) {
    std::string path = scratch + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
    return path;
  }

  // An editor that ignores SIGINT, as vi does without a terminal.
  std::string editorIgnoringInterrupts() {
    return script("editor", "#!/bin/sh\ntrap '' INT\nsleep 60\n");
  }

  // A program kept open through pipe(), as an interpreter or a database
  // shell is: it lives on after SIGINT, writes each SIGINT and SIGTERM it
  // gets into the log named by its argument, and ends with its input.
  std::string pipeChild() {
    return script("pipe-child",
                  "#!/bin/sh\n"
                  "log=$1\n"
                  "interrupted=\n"
                  "trap 'echo INT >> \"$log\"; interrupted=1' INT\n"
                  "trap 'echo TERM >> \"$log\"; exit 1' TERM\n"
                  "echo \"started $$\" >> \"$log\"\n"
                  "while :; do\n"
                  "  interrupted=\n"
                  "  read line || [ -n \"$interrupted\" ] || exit 0\n"
                  "done\n");
  }

  // Runs input and waits for its end; false when it fails or does not end.
  bool run(int32_t id, const std::string& input) {
    uint8_t success = 0;
    sendFrame(&client, inputMessage(id, input));
    return finished(id, 60, &success) && success == 1;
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
      {"system, intern", "", "x <- system('sleep 60', intern = TRUE)\n", "sleep", 1, false},
      {"readLines of a pipe", "", "x <- readLines(pipe('sleep 60'))\n", "sleep", 1, false},
      {"an R child", "", "system('R --vanilla -s -e \"Sys.sleep(60)\"')\n", "R", 1, false},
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

// The programs R keeps without waiting on them, a pipe() child and the
// workers of a fork cluster, are there through every row; the row's
// interrupts must leave them running, the pipe child having got SIGINT
// and nothing else, while the program R waits on still ends.
TEST_F(ProgramsOfR, InterruptsLeaveTheProgramsRDoesNotWaitOn) {
  struct Case {
    const char* name;
    std::string setUp;            // run first, as its own input
    std::string input;            // empty: R stays at its prompt
    const char* waitsOn;          // the program R waits on, nullptr for none
    std::vector<double> pauses;   // before each interrupt, seconds
    const char* output;           // what R writes by the end, or nullptr
    bool needsVi;
    // What R writes before each interrupt may go out, when it matters
    // where the interrupt lands; none when empty.
    std::vector<const char*> readyOutputs = {};
  };
  const std::string loop =
      "for (i in 1:2) tryCatch({cat('sleeping', i, '\\n'); Sys.sleep(4)}, "
      "interrupt = function(e) cat('caught', i, '\\n'))\n";
  const std::vector<Case> cases = {
      {"interrupts caught inside code", "", loop, nullptr, {1, 1}, "caught 2", false,
       {"sleeping 1", "sleeping 2"}},
      {"system, then code", "", "{system('sleep 60'); Sys.sleep(30)}\n", "sleep", {1, 2},
       nullptr, false},
      {"two interrupts 3 ms apart", "", "Sys.sleep(10)\n", nullptr, {0.5, 0.003}, nullptr,
       false},
      {"two interrupts 1 ms apart at the prompt", "", "", nullptr, {0, 0.001}, nullptr, false},
      {"edit with an editor ignoring SIGINT",
       "options(editor = '" + editorIgnoringInterrupts() + "')\n", "x <- edit(1:3)\n",
       "sleep", {0, 0.5}, nullptr, false},
      {"edit with vi", "options(editor = 'vi')\n", "x <- edit(1:3)\n", "vi", {0, 0.5},
       nullptr, true},
      {"system, one interrupt", "", "system('sleep 60')\n", "sleep", {0}, nullptr, false},
  };
  const std::string child = pipeChild();
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    int32_t id = 0;
    for (size_t row = 0; row < cases.size(); row++) {
      const Case& c = cases[row];
      SCOPED_TRACE(c.name);
      if (c.needsVi && !viInstalled()) {
        std::printf("vi is not installed: row \"%s\" skipped\n", c.name);
        continue;
      }
      std::string log = scratch + "/signals-" + binary.name + "-" + std::to_string(row);
      // The cluster first: workers forked later would hold the pipe open.
      ASSERT_TRUE(run(++id, "cl <- parallel::makeForkCluster(2); p <- pipe('exec " + child +
                                " " + log + "', 'w')\n"));
      if (!c.setUp.empty()) {
        ASSERT_TRUE(run(++id, c.setUp));
      }
      std::vector<std::string> logged;
      for (int i = 0; i < 100 && (logged = linesOf(log)).empty(); i++) pause(0.1);
      ASSERT_EQ(logged.size(), 1u);
      pid_t childPid = std::atoi(logged[0].c_str() + std::strlen("started "));

      if (!c.input.empty()) {
        sendFrame(&client, inputMessage(++id, c.input));
        ASSERT_TRUE(c.waitsOn != nullptr ? waitForProgram(c.waitsOn) : startedMessage(id));
      }
      for (size_t i = 0; i < c.pauses.size(); i++) {
        if (i < c.readyOutputs.size()) {
          ASSERT_TRUE(waitForOutput(&tarn, c.readyOutputs[i], 15));
        }
        pause(c.pauses[i]);
        sendFrame(&client, interruptMessage());
      }
      if (!c.input.empty()) {
        EXPECT_TRUE(finished(id, 15));
      }
      if (c.waitsOn != nullptr) {
        EXPECT_TRUE(waitUntilGone(c.waitsOn));
      }
      if (c.output != nullptr) {
        EXPECT_TRUE(waitForOutput(&tarn, c.output, 5));
      }

      // The pipe child writes its line as it takes the signal; a SIGTERM
      // would come with the interrupt that also brings the last SIGINT.
      for (int i = 0; i < 50 && linesOf(log).size() < 2; i++) pause(0.1);
      pause(0.3);
      logged = linesOf(log);
      ASSERT_GE(logged.size(), 2u) << "the pipe child got no SIGINT";
      for (size_t i = 1; i < logged.size(); i++) EXPECT_EQ(logged[i], "INT");
      EXPECT_TRUE(running(childPid));
      EXPECT_TRUE(run(++id, "stopifnot(identical(unlist(parallel::clusterEvalQ(cl, 1L)), "
                            "c(1L, 1L)))\n"))
          << "the cluster's workers were lost";
      EXPECT_TRUE(run(++id, "parallel::stopCluster(cl); close(p)\n"));
    }
  }
}
