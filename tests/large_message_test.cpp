// Client messages too large for the memory left, through the real tarn and
// tarn32 under an address-space limit, as on a shared server with a large
// workspace: the message is dropped whole, its sender's connection closed
// with one line on standard error, and R's session and every other client
// go on.
#include <gtest/gtest.h>

#include <string>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kReady = 1, kInputFinished = 7, kResult = 9 };

// R holding big leaves about 300 MB of this limit, the room that R holding
// 2.4 GB leaves under a limit of 3 GB.
static const long kAddressSpace = 1000000000;
static const char kMakeBig[] = "{big <- raw(4e8); NULL}";

// The frames of the messages too large: the prefix and the payload's first
// fields, a filler of that many bytes, then the payload's last bytes. An
// input or code that reached R would set z.
struct LargeMessage {
  const char* name;
  bool rHoldsBig;
  ByteString head;
  uint64_t filler;
  std::string tail;
  std::string line;  // how standard error names the sender and the size
};

// A console input of n bytes, client id 7: a comment, then z <- 1.
static LargeMessage consoleInput(const char* name, bool rHoldsBig, uint32_t n) {
  std::string tail = "\nz <- 1\n";
  uint32_t payload = 1 + 4 + 4 + n;
  return {name,
          rHoldsBig,
          cat({i32(payload), {1}, i32(7), i32(n), {'#'}}),
          n - 1 - tail.size(),
          tail,
          "Closed connection 1, client id 7: a message of " + std::to_string(payload) +
              " bytes does not fit in the memory available"};
}

// Evaluation code of n bytes in full mode: z <- 1, then a comment.
static LargeMessage evaluationCode(const char* name, uint32_t n) {
  std::string code = "{z <- 1} #";
  uint32_t payload = 1 + 1 + 5 + 4 + n;
  return {name,
          true,
          cat({i32(payload), {3, 1}, str("e"), i32(n)}) + ByteString(code.begin(), code.end()),
          n - code.size(),
          "",
          "Closed connection 1: a message of " + std::to_string(payload) +
              " bytes does not fit in the memory available"};
}

class LargeMessages : public ::testing::Test {
 protected:
  Program program;
  TestClient other;   // connection 0, served throughout
  TestClient sender;  // connection 1, sends the message too large
  TarnPorts ports;

  bool start(const char* binary, bool rHoldsBig) {
    program.addressSpaceLimit = kAddressSpace;
    if (!startConnected(&program, &other, binary, {}, {}, &ports)) return false;
    if (rHoldsBig && evaluatedValue(&other, 1, kMakeBig).empty()) {
      ADD_FAILURE() << "R cannot hold big; stderr: " << program.err;
      return false;
    }
    ByteString ready;
    return connectClient(&sender, ports.tcp) && nextMessageOfKind(&sender, kReady, &ready, 60);
  }

  // The other client's input runs to its end, and its evaluation tells that
  // no z came in and how long big is (0 when R holds none).
  void expectOtherServed(bool rHoldsBig) {
    sendFrame(&other, inputMessage(8, "y <- 2\n"));
    ByteString m;
    bool finished = false;
    while (!finished && nextMessageOfKind(&other, kInputFinished, &m, 60))
      finished = messageClientId(m) == 8;
    EXPECT_TRUE(finished) << "stderr: " << program.err;
    sendFrame(
        &other,
        evaluateMessage(1, "s",
                        "sprintf('%s %.0f', exists('z'), if (exists('big')) length(big) else 0)"));
    ASSERT_TRUE(nextMessageOfKind(&other, kResult, &m, 60)) << "stderr: " << program.err;
    EXPECT_EQ(resultString(m), rHoldsBig ? "FALSE 400000000" : "FALSE 0");
  }

  // One line about the sender, and no crash report.
  void expectOneLine(const std::string& line) {
    EXPECT_TRUE(waitForErrorOutput(&program, line)) << program.err;
    EXPECT_EQ(program.err.find("Closed "), program.err.rfind("Closed ")) << program.err;
    EXPECT_EQ(program.err.find("terminate called"), std::string::npos) << program.err;
  }
};

TEST_F(LargeMessages, AMessageTooLargeClosesItsSenderOnly) {
  const LargeMessage messages[] = {
      consoleInput("console input of 200 MB, R holding 400 MB", true, 200000000),
      evaluationCode("evaluation code of 200 MB, R holding 400 MB", 200000000),
      consoleInput("console input of 1.4 GB, R holding nothing", false, 1400000000),
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    for (const LargeMessage& m : messages) {
      SCOPED_TRACE(std::string(binary.name) + ": " + m.name);
      ASSERT_TRUE(start(binary.path, m.rHoldsBig));
      sendBytes(&sender, m.head);
      if (sendRepeated(&sender, m.filler, 'c'))
        sendBytes(&sender, ByteString(m.tail.begin(), m.tail.end()));
      EXPECT_TRUE(connectionEnds(&sender, 60));
      expectOneLine(m.line);
      expectOtherServed(m.rHoldsBig);
    }
  }
}

// Only what arrives is held: the others are served while the frame is
// under way, and the sender's connection is closed once what it sent
// outgrows the memory.
TEST_F(LargeMessages, ALengthAnnouncedButNotSentCostsOnlyWhatArrives) {
  const uint32_t kAnnounced = 2147483647;
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary.path, true));
    sendBytes(&sender, i32(kAnnounced) + ByteString{1} + i32(7));
    ASSERT_TRUE(sendRepeated(&sender, 100000, 'c'));
    expectOtherServed(true);
    EXPECT_FALSE(sendRepeated(&sender, kAnnounced - 100005, 'c'));
    EXPECT_TRUE(connectionEnds(&sender, 60));
    expectOneLine(
        "Closed connection 1, client id 7: a message of 2147483647 bytes does not fit "
        "in the memory available (");
    expectOtherServed(true);
  }
}
