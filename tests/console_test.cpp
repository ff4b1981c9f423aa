// The real tarn, driven over loopback: R's console cycle as the clients and
// standard output see it. Each test starts its own tarn on free ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/locales.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t {
  kReady = 1, kBusy = 3, kPrompt = 5, kInputStarted = 6, kInputFinished = 7, kBrowse = 8,
  kResult = 9, kListing = 10, kView = 11, kVela = 12, kGraph = 13,
};

class Console : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;
  const char* binary = TARN_BINARY;  // the program start() runs

  TarnPorts ports;

  // Starts tarn with args on free ports and connects client, which then
  // has received ServerReady.
  bool start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    if (!startConnected(&tarn, &client, binary, args, env, &ports)) return false;
    // Answered in the wait, so after the first prompt has gone out.
    sendFrame(&client, evaluateMessage(1, "started", "1"));
    ByteString m;
    return nextMessageOfKind(&client, kResult, &m);
  }

  // Sends one input and returns every message up to its ServerInputFinished.
  std::vector<ByteString> run(int32_t id, const std::string& text) {
    sendFrame(&client, inputMessage(id, text));
    return untilFinished(id);
  }

  std::vector<ByteString> untilFinished(int32_t id) { return untilFinished(&client, id); }

  // Runs a text not sent before and reads tarn's output up to its echo, so
  // that the echoes of long inputs never fill the pipe tarn prints into.
  void runAndReadOutput(int32_t id, const std::string& text) {
    run(id, text);
    EXPECT_TRUE(waitForOutput(&tarn, text));
    tarn.out.clear();
  }

  static std::vector<ByteString> untilFinished(TestClient* from, int32_t id) {
    std::vector<ByteString> seen;
    ByteString m;
    while (nextMessage(from, &m, 30)) {
      seen.push_back(m);
      if (m[0] == kInputFinished && messageClientId(m) == id) return seen;
    }
    ADD_FAILURE() << "no ServerInputFinished for " << id;
    return seen;
  }

  // The value of code, turned into one string by R.
  std::string evaluate(const std::string& code) {
    sendFrame(&client, evaluateMessage(1, "t", "paste(as.character(" + code + "), collapse=',')"));
    ByteString m;
    return nextMessageOfKind(&client, kResult, &m) ? resultString(m) : "<no result>";
  }
};

static std::vector<ByteString> ofKind(const std::vector<ByteString>& messages, uint8_t kind) {
  std::vector<ByteString> found;
  for (const ByteString& m : messages)
    if (m[0] == kind) found.push_back(m);
  return found;
}

TEST_F(Console, ReportsEachInputWithItsClientIdSuccessAndTime) {
  ASSERT_TRUE(start());
  struct Case {
    const char* text;
    uint8_t success;
  };
  const Case cases[] = {
      {"1 + 1\n", 1}, {"stop('boom')\n", 0}, {"warning('careful')\n", 0},
      {"invisible(7)\n", 1}, {"Sys.sleep(0.2)\n", 1},
  };
  int32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ByteString> seen = run(++id, c.text);
    std::vector<ByteString> started = ofKind(seen, kInputStarted);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(messageClientId(started[0]), id);
    const ByteString& finished = seen.back();
    EXPECT_EQ(finished[5], c.success);
    double elapsed = readDouble(finished, 6);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(elapsed, static_cast<double>(static_cast<int64_t>(elapsed)));
  }
  EXPECT_GE(readDouble(run(++id, "Sys.sleep(0.2)\n").back(), 6), 200000);
}

TEST_F(Console, WarningOfARequestServedWhileWaitingDoesNotFailTheNextInput) {
  ASSERT_TRUE(start());
  sendFrame(&client, evaluateMessage(1, "w", "{warning('from a request'); 5}"));
  ByteString m;
  ASSERT_TRUE(nextMessageOfKind(&client, kResult, &m));
  EXPECT_EQ(run(1, "2\n").back()[5], 1);
  EXPECT_TRUE(waitForOutput(&tarn, "from a request"));
}

TEST_F(Console, ColoursErrorsRedAndPromptAndEchoBlue) {
  ASSERT_TRUE(start());
  run(1, "stop('boom')\n");
  ASSERT_TRUE(waitForOutput(&tarn, "\x1b[0m\x1b[38;5;21m> \x1b[0m"));
  EXPECT_NE(tarn.out.find("\x1b[38;5;21mstop('boom')\n\x1b[0m"), std::string::npos);
  EXPECT_NE(tarn.out.find("\x1b[38;5;196mError: boom\n\x1b[0m"), std::string::npos)
      << tarn.out;
}

TEST_F(Console, ClientConnectingLaterSeesEachPromptOnlyWhenItChanges) {
  ASSERT_TRUE(start());
  TestClient late;
  ASSERT_TRUE(connectClient(&late, ports.tcp));
  ByteString m;
  ASSERT_TRUE(nextMessageOfKind(&late, kReady, &m));  // ends its connect messages

  sendFrame(&late, inputMessage(1, "1 +\n"));
  sendFrame(&late, inputMessage(2, "2\n"));
  sendFrame(&late, inputMessage(3, "3\n"));
  std::vector<ByteString> seen = untilFinished(&late, 3);
  EXPECT_TRUE(ofKind(seen, kReady).empty());
  std::vector<std::string> prompts;
  for (const ByteString& p : ofKind(seen, kPrompt)) prompts.push_back(readStr(p, 1));
  EXPECT_EQ(prompts, (std::vector<std::string>{"+ ", "> "}));
}

TEST_F(Console, ListsTheEnvironmentAtEveryPromptOnlyInTheDefaultMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t listings;  // between the end of input 1 and the start of input 2
  };
  const Case cases[] = {{"default", {}, 2}, {"-vela", {"-vela"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(c.args));
    sendFrame(&client, inputMessage(1, "x <- 1\n"));
    sendFrame(&client, environmentRequest("ignored"));
    sendFrame(&client, inputMessage(2, "y <- 2\n"));
    std::vector<ByteString> seen = untilFinished(2);
    size_t listings = 0;
    bool between = false;
    for (const ByteString& m : seen) {
      if (m[0] == kInputFinished) between = messageClientId(m) == 1;
      if (m[0] == kInputStarted && messageClientId(m) == 2) between = false;
      if (between && m[0] == kListing) {
        listings++;
        EXPECT_EQ(readStr(m, 1), "R_GlobalEnv");
      }
    }
    EXPECT_EQ(listings, c.listings);
  }
}

// The data count of an integer vector result: kind, id "a", type code
// section, length section, then tag 17 and the count.
static uint64_t resultDataCount(const ByteString& m) {
  return readBigEndian(m, 1 + 5 + 2 + 9 + 1, 8);
}

TEST_F(Console, AnswersExpressionsWhileRWaitsInQueueOrder) {
  ASSERT_TRUE(start());
  sendFrame(&client, evaluateMessage(1, "a", "1:20"));
  sendFrame(&client, evaluateMessage(0, "b", "1:20"));
  sendFrame(&client, inputMessage(7, "z <- 3\n"));
  std::vector<ByteString> seen = untilFinished(7);
  std::vector<std::string> order;
  for (const ByteString& m : seen) {
    if (m[0] == kInputStarted) order.push_back("input");
    if (m[0] != kResult) continue;
    order.push_back(readStr(m, 1));
    EXPECT_EQ(resultDataCount(m), order.back() == "a" ? 20u : 15u);  // full, excerpt
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "input"}));
}

TEST_F(Console, InterruptBreaksTheRunningInputAndDropsQueuedOnes) {
  ASSERT_TRUE(start());
  sendFrame(&client, inputMessage(1, "Sys.sleep(30)\n"));
  ByteString m;
  ASSERT_TRUE(nextMessageOfKind(&client, kInputStarted, &m));
  sendFrame(&client, inputMessage(2, "cat('dropped\\n')\n"));
  sendFrame(&client, interruptMessage());
  // Far below the 30 s the sleep would take.
  ASSERT_TRUE(nextMessageOfKind(&client, kInputFinished, &m, 10));
  EXPECT_EQ(messageClientId(m), 1);
  EXPECT_LT(readDouble(m, 6), 10e6);

  // Sent while R is idle, an interrupt breaks nothing that comes after it.
  sendFrame(&client, interruptMessage());
  std::vector<ByteString> seen = run(3, "Sys.sleep(0.3); cat('survived\\n')\n");
  for (const ByteString& s : ofKind(seen, kInputStarted)) EXPECT_EQ(messageClientId(s), 3);
  EXPECT_EQ(seen.back()[5], 1);
  EXPECT_TRUE(waitForOutput(&tarn, "survived\n"));
  EXPECT_EQ(tarn.out.find("dropped\n"), std::string::npos);
}

TEST_F(Console, RoutinesOfTheDefaultModeReachTheClients) {
  ASSERT_TRUE(start());
  std::vector<ByteString> seen = run(2, "view(1:3)\n");
  std::vector<ByteString> views = ofKind(seen, kView);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(readStr(views[0], 1), "1:3");
  EXPECT_EQ(views[0].back(), 97);  // integer vector of length 3

  seen = run(3, "df <- data.frame(a = 1:2); graph(df)\n");
  std::vector<ByteString> graphs = ofKind(seen, kGraph);
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(readStr(graphs[0], 1), "df");
  // classes section: tag 10, one class "data.frame"; then type code 100.
  const ByteString& g = graphs[0];
  size_t value = 1 + 4 + 2;
  EXPECT_EQ(g[value], 10);
  EXPECT_EQ(readStr(g, value + 3), "data.frame");
  EXPECT_EQ(g[value + 3 + 4 + 10], 2);
  EXPECT_EQ(g[value + 3 + 4 + 10 + 1], 100);

  seen = run(4, "browseURL('https://example.org/x')\n");
  std::vector<ByteString> browse = ofKind(seen, kBrowse);
  ASSERT_EQ(browse.size(), 1u);
  EXPECT_EQ(readStr(browse[0], 1), "https://example.org/x");
}

TEST_F(Console, CommandRoutineOfVelaModeSendsTheFullValue) {
  ASSERT_TRUE(start({"-vela"}));
  std::vector<ByteString> seen = run(1, ".Call('VelaCommand', list(1L, 'a'))\n");
  std::vector<ByteString> vela = ofKind(seen, kVela);
  ASSERT_EQ(vela.size(), 1u);
  EXPECT_EQ(ByteString(vela[0].begin(), vela[0].begin() + 3), (ByteString{kVela, 2, 101}));
  EXPECT_EQ(seen.back()[5], 1);
  EXPECT_EQ(run(2, "view(1)\n").back()[5], 0);  // no view in this mode
}

TEST_F(Console, ConfiguresRForTheClients) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* gui;
  };
  const Case cases[] = {{"default", {}, "Tovel"}, {"-vela", {"-vela"}, "Vela"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(c.args));
    EXPECT_EQ(evaluate(".Platform$GUI"), c.gui);
    double stack = std::stod(evaluate("Cstack_info()[['size']]"));
    EXPECT_GT(stack, 60e6);
    EXPECT_LT(stack, 68e6);
  }
}

TEST_F(Console, HelpServerListensOnTheHelpPort) {
  ASSERT_TRUE(start());
  EXPECT_EQ(evaluate("getOption('help.ports')"), std::to_string(ports.help));
  EXPECT_EQ(evaluate("getOption('repos')[['CRAN']]"), "https://cloud.r-project.org");
  // R serves the page from its event processing while it waits for input.
  int socket = netConnectLoopback(ports.help);
  ASSERT_GE(socket, 0);
  const char request[] = "GET /doc/html/index.html HTTP/1.0\r\n\r\n";
  netSendAll(socket, reinterpret_cast<const uint8_t*>(request), sizeof request - 1);
  std::string reply;
  uint8_t buffer[4096];
  while (reply.size() < 8 && netWaitReadable(socket, 20000) > 0) {
    long n = netRecv(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(reinterpret_cast<char*>(buffer), n);
  }
  netClose(socket);
  EXPECT_EQ(reply.substr(0, 7), "HTTP/1.");
}

TEST_F(Console, LogsStartUpAndInputsFromVerbosityThree) {
  ASSERT_TRUE(start({"-v", "3"}));
  run(1, "x <- 42\n");
  ASSERT_TRUE(waitForOutput(&tarn, "New input:\nx <- 42\n\n"));
  size_t finishing = tarn.out.find("Finishing R setup...\n");
  size_t registering = tarn.out.find("Registering R functions...\n");
  size_t configuring = tarn.out.find("Configuring R...\n");
  ASSERT_NE(configuring, std::string::npos);
  EXPECT_LT(finishing, registering);
  EXPECT_LT(registering, configuring);
}

TEST_F(Console, NonAsciiInputReachesRWhateverTheLocale) {
  const char* locales[] = {"LC_ALL=C.UTF-8", "LC_ALL=C"};
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(start({}, {locale}));
    EXPECT_EQ(run(1, "s <- '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'\n").back()[5], 1);
    EXPECT_EQ(evaluate("utf8ToInt(s)"), "233,8364,128512");
    EXPECT_EQ(evaluate("utf8ToInt('\xC3\xA9')"), "233");
  }
}

TEST_F(Console, ShortInputAfterALongerOneWaitsForItsLineEnd) {
  ASSERT_TRUE(start());
  run(1, "cat('first command ran\\n')\n");
  run(2, "x");
  std::vector<ByteString> prompts = ofKind(run(3, " <- 5\n"), kPrompt);
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(readStr(prompts[0], 1), "+ ");
  EXPECT_EQ(evaluate("x"), "5");
  EXPECT_EQ(tarn.out.find("xt("), std::string::npos);
  EXPECT_EQ(tarn.out.find("Error"), std::string::npos) << tarn.out;
}

TEST_F(Console, EmptyInputIsAnEmptyLine) {
  ASSERT_TRUE(start());
  const std::string empties[] = {"", std::string("\0q('no')\n", 9)};
  int32_t id = 0;
  for (const std::string& text : empties) {
    std::vector<ByteString> seen = run(++id, text);
    EXPECT_EQ(ofKind(seen, kInputStarted).size(), 1u);
    EXPECT_EQ(seen.back()[5], 1);
  }
  EXPECT_EQ(evaluate("1 + 1"), "2");
}

TEST_F(Console, LongInputRunsWholeAsOneInput) {
  ASSERT_TRUE(start());
  std::string script = "v <- 0\ns <- '" + std::string(6000, 'a') + "'\n";
  while (script.size() < 20000) script += "v <- v + 1\n";
  size_t additions = (script.size() - 6015) / 11;
  std::vector<ByteString> seen = run(9, script);
  // Between its start and its end only R's busy reports: no prompt, no
  // second start or end.
  std::vector<uint8_t> kinds;
  for (const ByteString& m : seen)
    if (m[0] != kBusy) kinds.push_back(m[0]);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{kInputStarted, kInputFinished}));
  EXPECT_EQ(seen.back()[5], 1);
  EXPECT_EQ(evaluate("v"), std::to_string(additions));
  EXPECT_EQ(evaluate("nchar(s)"), "6000");
}

TEST_F(Console, LongInputGoesOnAfterAnErrorARoutineCaughtItself) {
  ASSERT_TRUE(start());
  // The source reference of f cannot be read as text: graph still sends f,
  // without its source lines, and the rest of the input runs.
  std::string script =
      "registerS3method('as.character', 'brokenref', function(x, ...) stop('no text'))\n"
      "f <- function() 1\n"
      "attr(f, 'srcref') <- structure(1:8, class = 'brokenref')\n"
      "graph(f)\n";
  while (script.size() < 6000) script += "# padding past R's line buffer\n";
  script += "marker <- 'reached'\n";
  std::vector<ByteString> seen = run(5, script);
  EXPECT_EQ(ofKind(seen, kGraph).size(), 1u);
  EXPECT_EQ(evaluate("exists('marker')"), "TRUE");
}

// Blanks after the last ';' or line end would read to R as the end of its
// input, and its loop would return; R runs what comes before them instead.
TEST_F(Console, InputEndingInBlanksRunsWhatComesBeforeAndKeepsRAtItsPrompt) {
  struct Case {
    const char* text;
    const char* x;       // x once "x <- x + 10\n" has followed
    bool continuation;   // R waits at "+ " after the text
  };
  const Case cases[] = {
      {"x <- 1; ", "11", false},      {"x <- 1;\t", "11", false},
      {"\t", "10", false},            {"   ", "10", false},
      {"x <- 1\n ", "11", false},     {"x <- 1 ;  ", "11", false},
      {"x <- 1;\f", "11", false},     {"x <- 1; \xE3\x80\x80", "11", false},  // U+3000
      {"x <- 1 # c", "1", true},      {"x <- 1; # c  ", "1", true},
  };
  for (const TarnBinary& program : kTarnBinaries) {
    SCOPED_TRACE(program.name);
    binary = program.path;
    ASSERT_TRUE(start({}, {"LC_ALL=C.UTF-8"}));
    int32_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
      run(++id, "x <- 0\n");
      std::vector<ByteString> seen = run(++id, c.text);
      EXPECT_EQ(ofKind(seen, kInputStarted).size(), 1u);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back()[5], 1);
      seen = run(++id, "x <- x + 10\n");
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back()[5], 1);
      std::vector<std::string> prompts;
      for (const ByteString& p : ofKind(seen, kPrompt)) prompts.push_back(readStr(p, 1));
      EXPECT_EQ(prompts, c.continuation ? std::vector<std::string>{"+ "}
                                        : std::vector<std::string>{});
      EXPECT_EQ(evaluate("x"), c.x);
    }
  }
}

// Text from Windows ends its lines with CR LF: R takes each as a line end,
// in console input and in evaluation code alike.
TEST_F(Console, CarriageReturnBeforeALineEndIsDropped) {
  struct InputCase {
    const char* text;
    const char* check;
    const char* value;
  };
  const InputCase inputs[] = {
      {"x <- 1\r\n", "x", "1"},
      {"a <- 1; b <- 2\r\ncc <- 3\r\n", "c(a, b, cc)", "1,2,3"},
      {"f <- function() {\r\n  7\r\n}\r\n", "f()", "7"},
      {"s <- 'a\rb'\r\n", "utf8ToInt(s)", "97,13,98"},  // any other CR stays
  };
  struct CodeCase {
    const char* code;
    const char* answer;
  };
  const CodeCase codes[] = {
      {"1 + 1\r\n", "2"},
      {"{\r\n  v <- 3\r\n  v\r\n}\r\n", "3"},
      {"sum(4,\r\n 1)", "5"},
  };
  for (const TarnBinary& program : kTarnBinaries) {
    SCOPED_TRACE(program.name);
    binary = program.path;
    ASSERT_TRUE(start());
    int32_t id = 0;
    for (const InputCase& c : inputs) {
      SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
      std::vector<ByteString> seen = run(++id, c.text);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back()[5], 1);
      EXPECT_TRUE(ofKind(seen, kPrompt).empty());  // R waits at "> " again
      EXPECT_EQ(evaluate(c.check), c.value);
    }
    for (const CodeCase& c : codes) {
      SCOPED_TRACE(::testing::PrintToString(std::string(c.code)));
      EXPECT_EQ(evaluate(c.code), c.answer);
    }
  }
}

struct LongLineCase {
  const char* name;
  std::string unit;     // as the client sends it, in UTF-8
  const char* unitInR;  // the same characters as an R string literal's body
  int count;
  int prefixes;         // rows with 0 to prefixes - 1 bytes before the units
};

class LongLine : public Console {
 protected:
  // Sends lu <- "<prefix><count units>" for each prefix, each one line
  // longer than R's 4 KB buffer, and checks that R holds it whole.
  void check(const LongLineCase* cases, size_t count) {
    int32_t id = 0;
    for (size_t i = 0; i < count; i++) {
      const LongLineCase& c = cases[i];
      std::string units;
      for (int n = 0; n < c.count; n++) units += c.unit;
      for (int prefix = 0; prefix < c.prefixes; prefix++) {
        SCOPED_TRACE(std::string(c.name) + ", prefix " + std::to_string(prefix));
        std::string x(static_cast<size_t>(prefix), 'x');
        std::vector<ByteString> seen = run(++id, "lu <- \"" + x + units + "\"\n");
        EXPECT_EQ(ofKind(seen, kInputStarted).size(), 1u);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back()[5], 1);
        EXPECT_EQ(evaluate("identical(lu, paste0('" + x + "', strrep('" + c.unitInR + "', " +
                           std::to_string(c.count) + ")))"),
                  "TRUE");
        runAndReadOutput(id, "rm(lu)  # after " + std::to_string(id) + "\n");
      }
    }
  }
};

// Every offset of R's buffer end against a 2- or 3-byte character, and
// inputs of several pieces.
TEST_F(LongLine, OfMultibyteCharactersIsNeverCutInsideOne) {
  ASSERT_TRUE(start({}, {"LC_ALL=C.UTF-8"}));
  const LongLineCase cases[] = {
      {"2-byte", "\xC3\xA9", "\\u00e9", 2100, 4},
      {"3-byte", "\xE4\xB8\xAD", "\\u4e2d", 1400, 4},
      {"six pieces", "\xE4\xB8\xAD", "\\u4e2d", 7000, 3},
  };
  check(cases, std::size(cases));
}

// The C locale holds no euro sign: each becomes the 8-byte escape
// \u{20ac}. The client's own escapes are cut no more than the conversion's.
TEST_F(LongLine, OfEscapesIsNeverCutInsideOne) {
  ASSERT_TRUE(start({}, {"LC_ALL=C"}));
  const LongLineCase cases[] = {
      {"converted", "\xE2\x82\xAC", "\\u20ac", 600, 9},
      {"the client's octal and hex", "\\101\\x41\\\\\\7\\x01\\01", "AA\\\\\\a\\x01\\x01", 250, 19},
      {"the client's Unicode", "\\u{41}\\U{41}\\u00e9\\\\", "AA\\u00e9\\\\", 250, 20},
  };
  check(cases, std::size(cases));
}

// In GB18030 the second byte of 乗 is a backslash, and À takes four bytes.
TEST_F(LongLine, OfGb18030IsNeverCutInsideACharacter) {
  std::vector<std::string> environment = localeEnvironment("zh_CN.GB18030");
  ASSERT_FALSE(environment.empty());
  ASSERT_TRUE(start({}, environment));
  const LongLineCase cases[] = {
      {"2- and 4-byte", "\xE4\xB9\x97\xC3\x80", "\\u4e57\\u00c0", 700, 6},
      {"eight pieces", "\xE4\xB9\x97\xC3\x80", "\\u4e57\\u00c0", 5000, 2},
  };
  check(cases, std::size(cases));
}

// With "; " every 14 bytes, many cuts would leave R a piece ending in a
// blank; every statement runs once all the same.
TEST_F(Console, LongLineOfStatementsRunsEachOnce) {
  ASSERT_TRUE(start({}, {"LC_ALL=C"}));
  std::string statements = "sa <- 0; ";
  for (int n = 0; n < 600; n++) statements += "sa <- sa + 1; ";
  for (int prefix = 0; prefix < 14; prefix++) {
    SCOPED_TRACE(prefix);
    std::string text = std::string(static_cast<size_t>(prefix), ' ') + statements + "sb <- 2\n";
    std::vector<ByteString> seen = run(prefix + 1, text);
    EXPECT_EQ(ofKind(seen, kInputStarted).size(), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()[5], 1);
    EXPECT_EQ(evaluate("c(sa, sb)"), "600,2");
    runAndReadOutput(100, "rm(sa, sb)  # after " + std::to_string(prefix) + "\n");
  }
}

// A run of blanks longer than R's buffer: R ignores it between statements
// and keeps it inside an unfinished one.
TEST_F(Console, LongRunOfBlanksNeverEndsR) {
  ASSERT_TRUE(start());
  const std::string blanks(9000, ' ');
  struct Case {
    std::string text;
    const char* check;
    const char* value;
  };
  const Case cases[] = {
      {"x <- 1;" + blanks + "y <- 2\n", "c(x, y)", "1,2"},
      {blanks + "y <- 3\n", "y", "3"},
      {"y <- c(1,\n" + blanks + "2)\n", "sum(y)", "3"},
      {"y <- 'a\n" + blanks + "'\n", "nchar(y)", "9002"},
      {"y <- 'a;" + blanks + "'\n", "nchar(y)", "9002"},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 10));
    std::vector<ByteString> seen = run(++id, c.text);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()[5], 1);
    EXPECT_EQ(evaluate(c.check), c.value);
    id++;
    runAndReadOutput(id, "# after " + std::to_string(id) + "\n");
  }
}

// A browser takes a bare line end as "continue": no piece of a long input
// may be one. Here the first 4,094 bytes end with ';' and a line end follows.
TEST_F(Console, LongInputLeavesTheBrowserOpen) {
  ASSERT_TRUE(start());
  run(1, "browser()\n");
  std::string statements;
  for (int n = 0; n < 584; n++) statements += "b <- 1;";
  std::vector<ByteString> prompts = ofKind(run(2, statements + "b <-2;\n"), kPrompt);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(readStr(prompts[0], 1), "Browse[1]> ");
  EXPECT_TRUE(ofKind(run(3, "n <- 5\n"), kPrompt).empty());  // R waits there still
  EXPECT_EQ(evaluate("b"), "2");
}

TEST_F(Console, QuitEndsTheProcess) {
  ASSERT_TRUE(start());
  sendFrame(&client, inputMessage(1, "q('no')\n"));
  EXPECT_EQ(waitForExit(&tarn, 30), 0);
}
