// The real tarn with peers that misbehave: a client that stops reading, one
// that reads slowly, and more connections than the process has descriptors.
// The others must be served throughout.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t {
  kReady = 1, kWorkingDirectory = 2, kPrompt = 5, kInputFinished = 7, kResult = 9,
  kGraph = 13,
};

// A big value: 2,000,000 doubles, of which full mode sends the first
// 1,000,000, about 9 MB.
static const char kBigValue[] = "x <- as.double(1:2e6)\n";

static ByteString f64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return u64(bits);
}

// The full-mode encoding of x, spelled out from the value encoding: type
// code 97, length 2e6, truncated, then a data block of 1e6 finite doubles.
static ByteString encodedBigValue() {
  ByteString out = cat({{2, 97, 9}, u64(2000000), {16, 17}, u64(1000000), {3, 0}});
  out.reserve(out.size() + 9 * 1000000 + 1);
  for (int i = 1; i <= 1000000; i++) {
    ByteString element = f64(i);
    out.push_back(0);
    out.insert(out.end(), element.begin(), element.end());
  }
  out.push_back(153);
  return out;
}

static const char kShortage[] =
    "accept: Too many open files; waiting for room to accept more connections\n";

// Holds connections until tarn runs out of descriptors and reports it, then
// piles more up behind them. False when tarn took limit connections or fell
// silent.
static bool exhaustAndPileUp(Program* tarn, int port, long limit, std::vector<int>* pending) {
  if (!exhaustDescriptors(tarn, port, limit, pending)) return false;
  for (int i = 0; i < 16; i++) {
    int more = startConnecting(port);
    if (more >= 0) pending->push_back(more);
  }
  return true;
}

class BadPeers : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;
  TarnPorts ports;

  bool start() { return startConnected(&tarn, &client, TARN_BINARY, {}, {}, &ports); }

  // Starts tarn, connects client and has R hold the big value x.
  bool startHoldingBigValue() { return start() && run(&client, 1, kBigValue); }

  // Sends one input and waits for its ServerInputFinished.
  static bool run(TestClient* from, int32_t id, const std::string& text) {
    sendFrame(from, inputMessage(id, text));
    return finished(from, id, 30);
  }

  static bool finished(TestClient* from, int32_t id, double timeoutSeconds) {
    ByteString m;
    while (nextMessageOfKind(from, kInputFinished, &m, timeoutSeconds))
      if (messageClientId(m) == id) return true;
    ADD_FAILURE() << "no ServerInputFinished for " << id;
    return false;
  }

  // The full-mode result of code, asked for by from, as that client gets it.
  static ByteString evaluate(TestClient* from, const std::string& id, const std::string& code) {
    sendFrame(from, evaluateMessage(1, id, code));
    ByteString m;
    EXPECT_TRUE(nextMessageOfKind(from, kResult, &m, 60)) << code;
    return m;
  }
};

TEST_F(BadPeers, ClientThatStopsReadingIsCutWhileTheOthersAreServed) {
  ASSERT_TRUE(startHoldingBigValue());
  const ByteString value = encodedBigValue();
  TestClient stalled;
  stalled.receiveBuffer = 4096;
  ASSERT_TRUE(connectClient(&stalled, ports.tcp));
  ByteString m;
  ASSERT_TRUE(nextMessageOfKind(&client, kReady, &m, 60));  // stalled is registered

  // The graph goes to client first, then fills stalled's buffers; the
  // interrupt and the newcomer arrive while the server waits on stalled.
  sendFrame(&client, inputMessage(2, "graph(x); Sys.sleep(120)\n"));
  ASSERT_TRUE(nextMessageOfKind(&client, kGraph, &m, 60));
  EXPECT_TRUE(m == ByteString{kGraph} + str("x") + value) << "graph of " << m.size() << " bytes";
  sendFrame(&client, interruptMessage());
  TestClient newcomer;
  ASSERT_TRUE(connectClient(&newcomer, ports.tcp));
  ASSERT_TRUE(nextMessageOfKind(&newcomer, kReady, &m, 60));
  closeClient(&newcomer);  // it would stop reading too
  ASSERT_TRUE(finished(&client, 2, 60));  // the sleep broken far before its end

  for (const char* id : {"a", "b", "c"}) {
    SCOPED_TRACE(id);
    ByteString result = evaluate(&client, id, "x");
    EXPECT_TRUE(result == ByteString{kResult} + str(id) + value)
        << "result of " << result.size() << " bytes";
  }
  EXPECT_TRUE(connectionEnds(&stalled, 60));
}

TEST_F(BadPeers, SlowReaderReceivesEveryResultWhole) {
  client.receiveBuffer = 4096;
  ASSERT_TRUE(startHoldingBigValue());
  const ByteString value = encodedBigValue();
  // Takes longer than the server's send timeout for the big result, yet
  // never rests long.
  client.readChunk = 4096;
  client.readPauseMicroseconds = 3000;
  ByteString result = evaluate(&client, "a", "x");
  EXPECT_TRUE(result == ByteString{kResult} + str("a") + value)
      << "result of " << result.size() << " bytes";
  EXPECT_EQ(evaluate(&client, "one", "1"),
            cat({{kResult}, str("one"), {2, 96, 9}, u64(1), {17}, u64(1), {3, 0, 0}, f64(1),
                 {153}}));
}

TEST_F(BadPeers, ServerWaitsOutADescriptorShortage) {
  tarn.openFileLimit = kFewDescriptors;
  ASSERT_TRUE(start());

  std::vector<int> pending;
  ASSERT_TRUE(exhaustAndPileUp(&tarn, ports.tcp, kFewDescriptors, &pending)) << tarn.err;
  EXPECT_EQ(evaluate(&client, "sum", "1 + 1"),
            cat({{kResult}, str("sum"), {2, 96, 9}, u64(1), {17}, u64(1), {3, 0, 0}, f64(2),
                 {153}}));
  for (int socket : pending) netClose(socket);

  TestClient later;
  ASSERT_TRUE(connectWithin(&tarn, &later, ports.tcp, 60));
  // Other connections' greetings may come in between; this one's own ends
  // with ServerReady after its prompt and working directory.
  std::vector<std::string> prompts, directories;
  for (ByteString m; prompts.empty() || directories.empty() || m[0] != kReady;) {
    ASSERT_TRUE(nextMessage(&later, &m, 60));
    if (m[0] == kPrompt) prompts.push_back(readStr(m, 1));
    if (m[0] == kWorkingDirectory) directories.push_back(readStr(m, 1));
  }
  EXPECT_EQ(prompts.back(), "> ");
  EXPECT_EQ(directories.back(), std::filesystem::current_path().string());

  sendFrame(&client, inputMessage(3, "q('no')\n"));
  EXPECT_EQ(waitForExit(&tarn, 60), 0);
  size_t reports = 0;
  for (size_t at = tarn.err.find(kShortage); at != std::string::npos;
       at = tarn.err.find(kShortage, at + 1))
    reports++;
  EXPECT_EQ(reports, 1u) << tarn.err;
}
