// The real tarn and tarn32, driven over loopback: what a user break does to
// a console read that waits, how a browser or readline that an evaluation
// request runs hands the console back, which evaluation code gets an
// answer, and how the lines of one input run. Every row runs against both
// programs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kBusy = 3, kPrompt = 5, kStarted = 6, kFinished = 7, kResult = 9, kListing = 10 };

class ConsoleReads : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;
  std::vector<ByteString> seen;  // since start, all but busy reports and listings

  // Starts binary on free ports; R then waits at its first "> ".
  bool start(const TarnBinary& binary) {
    seen.clear();
    if (!startConnected(&tarn, &client, binary.path, {})) return false;
    // Answered in the wait, so after the first prompt went out.
    return valueOf("1") == "1";
  }

  // The next message, recorded; false when none comes.
  bool next(ByteString* m) {
    do {
      if (!nextMessage(&client, m, 30)) return false;
    } while ((*m)[0] == kBusy || (*m)[0] == kListing);
    seen.push_back(*m);
    return true;
  }

  bool nextOfKind(uint8_t kind, ByteString* m) {
    while (next(m))
      if ((*m)[0] == kind) return true;
    return false;
  }

  // The text of the next prompt the clients get.
  std::string nextPrompt() {
    ByteString m;
    return nextOfKind(kPrompt, &m) ? readStr(m, 1) : "<no prompt>";
  }

  // Reads prompts until the clients get this one; false when it never comes.
  bool waitForPrompt(const std::string& prompt) {
    std::string got;
    while ((got = nextPrompt()) != prompt)
      if (got == "<no prompt>") return false;
    return true;
  }

  void input(int32_t id, const std::string& text) { sendFrame(&client, inputMessage(id, text)); }

  // The success byte of input id, once it has finished.
  int successOf(int32_t id) {
    ByteString m;
    while (nextOfKind(kFinished, &m))
      if (messageClientId(m) == id) return m[5];
    return -1;
  }

  int run(int32_t id, const std::string& text) {
    input(id, text);
    return successOf(id);
  }

  // The value of code, turned into one string by R.
  std::string valueOf(const std::string& code) {
    sendFrame(&client, evaluateMessage(1, "v", "paste(as.character(" + code + "), collapse=',')"));
    ByteString m;
    while (nextOfKind(kResult, &m))
      if (readStr(m, 1) == "v") return resultString(m);
    return "<no result>";
  }

  // Fails unless every input that started so far has finished exactly once.
  void expectEachInputFinishedOnce() {
    std::map<int32_t, int> started, finished;
    for (const ByteString& m : seen) {
      if (m[0] == kStarted) started[messageClientId(m)]++;
      if (m[0] == kFinished) finished[messageClientId(m)]++;
    }
    for (const auto& [id, count] : started) {
      EXPECT_EQ(count, 1) << "input " << id << " started";
      EXPECT_EQ(finished[id], 1) << "input " << id << " finished";
    }
    EXPECT_EQ(started.size(), finished.size());
  }
};

TEST_F(ConsoleReads, BreakEndsAReadThatWaitsForTheRestOfAnExpressionOrALine) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;  // leave R waiting at prompt
    const char* prompt;
    const char* variable;  // what the interrupted input would have assigned
  };
  const Case cases[] = {
      {"unfinished expression", {"f <- function() {\n"}, "+ ", "f"},
      {"unfinished call", {"g <- sum(1,\n", "2,\n"}, "+ ", "g"},
      {"readline", {"x <- readline('ask: ')\n"}, "ask: ", "x"},
      {"menu", {"m <- menu(c('a', 'b'))\n"}, "Selection: ", "m"},
      {"scan after one number", {"s <- scan()\n", "3\n"}, "2: ", "s"},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary.name) + ": " + c.name);
      ASSERT_TRUE(start(binary));
      int32_t id = 0;
      for (const std::string& text : c.inputs) input(++id, text);
      ASSERT_TRUE(waitForPrompt(c.prompt));
      // The next input follows at once: it must not join what was cut off.
      sendFrame(&client, interruptMessage());
      input(++id, "after <- 5\n");
      EXPECT_EQ(nextPrompt(), "> ");
      EXPECT_EQ(successOf(id), 1);
      EXPECT_EQ(valueOf("exists('" + std::string(c.variable) + "')"), "FALSE");
      EXPECT_EQ(valueOf("after"), "5");
      expectEachInputFinishedOnce();
    }
  }
}

TEST_F(ConsoleReads, BreakAtABrowserPromptKeepsTheBrowserAsRDoes) {
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    run(1, "f <- function() { a <- 1; a + 1 }\n");
    input(2, "debugonce(f); f()\n");
    ASSERT_EQ(nextPrompt(), "Browse[2]> ");
    input(3, "{ 1 +\n");
    ASSERT_EQ(nextPrompt(), "+ ");
    // The unfinished text goes; the browser stays.
    sendFrame(&client, interruptMessage());
    EXPECT_EQ(nextPrompt(), "Browse[2]> ");
    // At the browser's own prompt the break leaves it where it is.
    sendFrame(&client, interruptMessage());
    EXPECT_EQ(run(4, "inBrowser <- sys.nframe()\n"), 1);
    input(5, "c\n");
    EXPECT_EQ(nextPrompt(), "> ");
    EXPECT_TRUE(waitForOutput(&tarn, "exiting from: f()\n[1] 2\n"));
    EXPECT_EQ(valueOf("exists('inBrowser')"), "FALSE");  // assigned in f's frame
    EXPECT_EQ(run(6, "1\n"), 1);
    expectEachInputFinishedOnce();
  }
}

TEST_F(ConsoleReads, ConsoleLoopOfARequestLeavesTheConsoleAsSent) {
  struct Case {
    const char* name;
    const char* before;  // input that leaves R at the outer prompt, or null
    const char* code;    // the evaluation request
    const char* inner;   // the prompt R waits at inside the request
    std::vector<std::string> answers;
    bool interrupt;      // once the last answer has started
    const char* result;  // text in the request's result, or null for none
    int lastSuccess;     // of the last answer
  };
  const char* browse = "{debugonce(f); f(mode)}";
  const Case cases[] = {
      {"browser left by c", nullptr, browse, "Browse[2]> ", {"n\n", "c\n"}, false, "done1", 1},
      {"browser left by Q", nullptr, browse, "Browse[2]> ", {"n\n", "Q\n"}, false, nullptr, 1},
      {"error after c", "mode <- 'fail'\n", browse, "Browse[2]> ", {"c\n"}, false, "inside",
       1},
      {"interrupt after c", "mode <- 'sleep'\n", browse, "Browse[2]> ", {"c\n"}, true,
       nullptr, 0},
      {"browser under an unfinished expression", "k <- function() {\n", browse,
       "Browse[2]> ", {"c\n"}, false, "done1", 1},
      {"readline", nullptr, "readline('q? ')", "q? ", {"yes\n"}, false, "yes", 1},
      {"readline interrupted", nullptr, "readline('q? ')", "q? ", {}, true, nullptr, 1},
      {"menu", nullptr, "as.character(menu(c('a', 'b')))", "Selection: ", {"2\n"}, false,
       "2", 1},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary.name) + ": " + c.name);
      ASSERT_TRUE(start(binary));
      run(1, "mode <- ''\n");
      run(2, "f <- function(mode) { a <- 1; if (mode == 'fail') stop('inside');"
             " if (mode == 'sleep') Sys.sleep(60); paste0('done', a) }\n");
      int32_t id = 2;
      if (c.before != nullptr) run(++id, c.before);
      sendFrame(&client, evaluateMessage(1, "r", c.code));
      ASSERT_TRUE(waitForPrompt(c.inner));
      for (const std::string& answer : c.answers) input(++id, answer);
      if (c.interrupt) {
        ByteString m;
        while (!c.answers.empty() && nextOfKind(kStarted, &m) && messageClientId(m) != id) {
        }
        sendFrame(&client, interruptMessage());
      }
      EXPECT_EQ(nextPrompt(), "> ");

      std::vector<std::string> results;
      int lastSuccess = -1;
      for (const ByteString& m : seen) {
        if (m[0] == kResult && readStr(m, 1) == "r") results.emplace_back(m.begin(), m.end());
        if (m[0] == kFinished && messageClientId(m) == id) lastSuccess = m[5];
      }
      if (c.result == nullptr) {
        EXPECT_TRUE(results.empty());
      } else {
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find(c.result), std::string::npos);
      }
      EXPECT_EQ(lastSuccess, c.lastSuccess);

      EXPECT_EQ(run(++id, "cat('hello\\n'); ran <- TRUE\n"), 1);
      EXPECT_EQ(valueOf("exists('ran')"), "TRUE");
      EXPECT_TRUE(waitForOutput(&tarn, "hello\n"));
      EXPECT_EQ(tarn.out.find("not found"), std::string::npos) << tarn.out;
      EXPECT_EQ(tarn.out.find(".Primitive(\"c\")"), std::string::npos) << tarn.out;
      expectEachInputFinishedOnce();
    }
  }
}

TEST_F(ConsoleReads, UnfinishedExpressionGoesOnAfterAReadlineOfARequest) {
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    run(1, "k <- function() {\n");
    sendFrame(&client, evaluateMessage(1, "r", "readline('q? ')"));
    ASSERT_TRUE(waitForPrompt("q? "));
    input(2, "yes\n");
    EXPECT_EQ(nextPrompt(), "+ ");
    EXPECT_EQ(run(3, "7 }\n"), 1);
    EXPECT_EQ(valueOf("k()"), "7");
    expectEachInputFinishedOnce();
  }
}

TEST_F(ConsoleReads, CodeOfExactlyOneExpressionIsAnswered) {
  struct Case {
    const char* code;
    const char* answer;  // text in the answer, or null for none
  };
  const Case cases[] = {
      {"'one' # c", "one"},
      {"'two'\n# note", "two"},
      {"'three';", "three"},
      {"\n'four' ;  # end\n\n", "four"},
      {"{'five'; 'six'} # c", "six"},
      {"y = 'seven' # an assignment, not an argument of try", "seven"},
      {"stop('boom') # c", "Error in base::try(stop(\"boom\"), TRUE) : boom\n"},
      {"   ", "argument \"expr\" is missing"},
      {"# only a note", "argument \"expr\" is missing"},
      {"1; 2", nullptr},
      {"'a' 'b'", nullptr},
      {"1, 2", nullptr},
      {"(1 # c", nullptr},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      sendFrame(&client, evaluateMessage(1, "e", c.code));
      sendFrame(&client, evaluateMessage(1, "m", "'marker'"));
      std::vector<std::string> answers;
      ByteString m;
      while (nextOfKind(kResult, &m) && readStr(m, 1) != "m") answers.emplace_back(m.begin(), m.end());
      if (c.answer == nullptr) {
        EXPECT_TRUE(answers.empty());
      } else {
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0].find(c.answer), std::string::npos) << answers[0];
      }
    }
  }
}

// A line that R code reads takes one line of an answer of several; the
// rest runs as code, and a later read waits for an answer of its own, as
// in R's own console.
TEST_F(ConsoleReads, LineReadTakesOneLineAndTheRestRunsAsCode) {
  struct Case {
    const char* name;
    const char* read;  // an input that leaves R waiting at prompt
    const char* prompt;
    std::string answer;
    const char* check;  // what R holds once the answer ran
    const char* value;
    const char* later;  // a later read, which must wait, assigning later
    const char* laterPrompt;
  };
  const char* laterLine = "later <- readline('sure? ')\n";
  const std::string longLine(6000, 'a');
  const Case cases[] = {
      {"readline", "a <- readline('name? ')\n", "name? ", "bob\ny <- 'y'\n", "c(a, y)", "bob,y",
       laterLine, "sure? "},
      {"readline answered with CR LF", "a <- readline('name? ')\n", "name? ",
       "bob\r\nrest <- 'RUN'\r\n", "c(a, rest)", "bob,RUN", laterLine, "sure? "},
      {"menu", "m <- menu(c('a', 'b'))\n", "Selection: ", "2\nrest <- 'RUN'\n", "c(m, rest)",
       "2,RUN", "later <- menu(c('x', 'y'))\n", "Selection: "},
      {"scan of one number", "s <- scan(n = 1)\n", "1: ", "3\nrest <- 'RUN'\n", "c(s, rest)",
       "3,RUN", "later <- scan(n = 1)\n", "1: "},
      {"scan to an empty line", "s <- scan()\n", "1: ", "3\n4\n\nrest <- 'RUN'\n",
       "c(s, rest)", "3,4,RUN", "later <- scan(n = 1)\n", "1: "},
      {"readLines", "l <- readLines(stdin(), n = 1)\n", "", "hello\nrest <- 'RUN'\n",
       "c(l, rest)", "hello,RUN", "later <- readLines(stdin(), n = 1)\n", ""},
      {"readLines of a line longer than R's buffer", "l <- readLines(stdin(), n = 1)\n", "",
       longLine + "\nrest <- 'RUN'\n", "c(nchar(l), rest)", "6000,RUN",
       "later <- readLines(stdin(), n = 1)\n", ""},
      {"two reads in one statement", "{a <- readline('1? '); b <- readline('2? ')}\n", "1? ",
       "one\ntwo\nrest <- 'RUN'\n", "c(a, b, rest)", "one,two,RUN", laterLine, "sure? "},
      {"a read before more statements", "a <- readline('name? '); b <- 'after'\n", "name? ",
       "bob\nrest <- 'RUN'\n", "c(a, b, rest)", "bob,after,RUN", laterLine, "sure? "},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary.name) + ": " + c.name);
      ASSERT_TRUE(start(binary));
      input(1, c.read);
      ASSERT_TRUE(waitForPrompt(c.prompt));
      run(2, c.answer);  // fails for scan, which reports on error output
      EXPECT_EQ(valueOf(c.check), c.value);
      input(3, c.later);
      ASSERT_TRUE(waitForPrompt(c.laterPrompt));
      EXPECT_EQ(valueOf("exists('later')"), "FALSE");  // served while the read waits
      run(4, "1\n");
      EXPECT_EQ(valueOf("later"), "1");
      expectEachInputFinishedOnce();
    }
  }
}

TEST_F(ConsoleReads, LineReadOfARequestTakesOneLineAndTheRestRunsAsCode) {
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary));
    sendFrame(&client, evaluateMessage(1, "r", "readline('q? ')"));
    ASSERT_TRUE(waitForPrompt("q? "));
    EXPECT_EQ(run(1, "yes\nrest <- 'RUN'\n"), 1);
    EXPECT_EQ(valueOf("rest"), "RUN");
    input(2, "later <- readline('sure? ')\n");
    ASSERT_TRUE(waitForPrompt("sure? "));
    EXPECT_EQ(valueOf("exists('later')"), "FALSE");
    EXPECT_EQ(run(3, "1\n"), 1);
    EXPECT_EQ(valueOf("later"), "1");
    std::vector<std::string> results;
    for (const ByteString& m : seen)
      if (m[0] == kResult && readStr(m, 1) == "r") results.push_back(resultString(m));
    EXPECT_EQ(results, std::vector<std::string>{"yes"});
    expectEachInputFinishedOnce();
  }
}

// With options(prompt = "  ", continue = "  ") the prompt does not tell
// R's top level from an unfinished expression: a break still drops what
// is unfinished, changes nothing at the top level, and no run of blanks
// ends R.
TEST_F(ConsoleReads, PromptsThatLookAlikeLoseNothing) {
  const std::string blanks(5000, ' ');
  struct Case {
    const char* name;
    std::string text;
    bool interrupt;  // once R waits after the text; "y <- 2\n" follows
    const char* check;
    const char* value;
  };
  const Case cases[] = {
      {"break in an unfinished expression", "x <- c(1,\n", true,
       "c(exists('x'), exists('y'))", "FALSE,TRUE"},
      {"break at the top level", "x <- 1\n", true, "c(x, y)", "1,2"},
      {"blanks before a statement", blanks + "lb <- 1\n", false, "lb", "1"},
      {"blanks between statements", "a <- 1;" + blanks + "b <- 2\n", false, "c(a, b)", "1,2"},
      {"blanks in an unfinished expression", "w <- c(1,\n" + blanks + "2)\n", false, "sum(w)",
       "3"},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary.name) + ": " + c.name);
      ASSERT_TRUE(start(binary));
      run(1, "options(prompt = '  ', continue = '  ')\n");
      EXPECT_EQ(run(2, c.text), 1);  // finished: R waits again
      if (c.interrupt) {
        sendFrame(&client, interruptMessage());
        EXPECT_EQ(run(3, "y <- 2\n"), 1);
      }
      EXPECT_EQ(valueOf(c.check), c.value);
      EXPECT_EQ(run(4, "z <- 3\n"), 1);
      EXPECT_EQ(valueOf("z"), "3");
      expectEachInputFinishedOnce();
    }
  }
}

// When an error, a browser's command or a menu's answer makes R abandon
// what it holds, it abandons that line alone: the lines after it run, as
// when the same text is pasted into R's terminal. Each row's answer is one
// input; its lines run without a prompt in between, and it finishes once.
TEST_F(ConsoleReads, EveryLineOfAnInputRunsAsInRsTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // inputs, then a request, that leave R
    const char* request;              // waiting at prompt
    const char* prompt;
    std::string answer;
    const char* check;  // what R holds once the answer ran
    const char* value;
    int success;        // of the answer
    const char* after;  // the prompt R waits at then
  };
  const char* stepping = "g8 <- function() { browser(); s1 <<- 1; s2 <<- 2; s3 <<- 3 }\n";
  std::string longLine = "stop('e12'); ";
  while (longLine.size() < 6000) longLine += "zz <- 1; ";
  const Case cases[] = {
      {"error", {}, nullptr, nullptr, "stop('e1')\nx1 <- 1\n", "x1", "1", 0, "> "},
      {"error between lines", {}, nullptr, nullptr, "a2 <- 1\nstop('e2')\nx2 <- 2\n",
       "c(a2, x2)", "1,2", 0, "> "},
      {"line read whose code fails", {"{r3 <- readline('q? '); stop('boom')}\n"}, nullptr,
       "q? ", "ans\nx3 <- 3\n", "c(r3, x3)", "ans,3", 0, "> "},
      {"error after a line read", {"r4 <- readline('q? ')\n"}, nullptr, "q? ",
       "ans\nstop('e4')\nx4 <- 4\n", "c(r4, x4)", "ans,4", 0, "> "},
      {"browser's c", {"browser()\n"}, nullptr, "Browse[1]> ", "c\nx5 <- 5\n", "x5", "5", 1,
       "> "},
      {"browser's Q", {"browser()\n"}, nullptr, "Browse[1]> ", "Q\nx6 <- 6\n", "x6", "6", 1,
       "> "},
      {"recover's menu",
       {"options(error = recover)\n", "h7 <- function() stop('deep')\n", "h7()\n"},
       nullptr, "Selection: ", "0\nx7 <- 7\n", "x7", "7", 1, "> "},
      {"browser's n", {stepping, "g8()\n"}, nullptr, "Browse[1]> ", "n\nn\nn\n",
       "c(exists('s2'), exists('s3'))", "TRUE,FALSE", 1, "Browse[2]> "},
      {"browser's empty line", {"browser()\n"}, nullptr, "Browse[1]> ", "\nx9 <- 1\n",
       "x9", "1", 1, "> "},
      {"line read made by a line of the same input", {}, nullptr, nullptr,
       "a10 <- readline('q? ')\nANSWER\nb10 <- 5\n", "c(a10, b10)", "ANSWER,5", 1, "> "},
      {"error in a line longer than R's buffer", {}, nullptr, nullptr,
       longLine + "\nx12 <- 12\n", "c(exists('zz'), exists('x12'))", "FALSE,TRUE", 0, "> "},
      {"browser of a request", {"f <- function() { a <- 1; a + 1 }\n"}, "{debugonce(f); f()}",
       "Browse[2]> ", "n\nc\nx13 <- 13\n", "x13", "13", 1, "> "},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary.name) + ": " + c.name);
      ASSERT_TRUE(start(binary));
      int32_t id = 0;
      for (const std::string& text : c.before) input(++id, text);
      if (c.request != nullptr) sendFrame(&client, evaluateMessage(1, "r", c.request));
      if (c.prompt != nullptr) {
        ASSERT_TRUE(waitForPrompt(c.prompt));
      }
      size_t answerStart = seen.size();
      EXPECT_EQ(run(++id, c.answer), c.success);
      // Served while R waits after the answer, so every message of the
      // answer's cycle has come.
      EXPECT_EQ(valueOf(c.check), c.value);
      std::string lastPrompt;
      bool started = false;
      for (size_t i = answerStart; i < seen.size(); i++) {
        const ByteString& m = seen[i];
        if (m[0] == kStarted && messageClientId(m) == id) started = true;
        if (m[0] == kFinished && messageClientId(m) == id) started = false;
        if (m[0] != kPrompt) continue;
        EXPECT_FALSE(started) << "a prompt inside the answer";
        lastPrompt = readStr(m, 1);
      }
      // A prompt that did not change is not sent again.
      if (lastPrompt.empty()) lastPrompt = c.prompt == nullptr ? "> " : c.prompt;
      EXPECT_EQ(lastPrompt, c.after);
      expectEachInputFinishedOnce();
    }
  }
}
