// The server socket and its connections, over real loopback sockets.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "rhost/host_state.h"
#include "server/network.h"
#include "server/senders.h"
#include "tests/bytes.h"
#include "tests/local_server.h"
#include "tests/program.h"

namespace {

// Server frames put an 8-byte big-endian length before the payload, while client frames use 4
// bytes.
ByteString serverFrame(const ByteString& payload) { return bigEndian(payload.size(), 8) + payload; }

// The next n bytes the server sent, before any cutting into messages.
ByteString readRaw(TestClient* client, size_t n) {
  // Stops on 10 s without data or when the peer closes, so the result can be shorter than n.
  while (client->received.size() < n) {
    if (netWaitReadable(client->socket, 10000) <= 0) break;
    uint8_t buffer[4096];
    long got = netRecv(client->socket, buffer, sizeof buffer);
    if (got <= 0) break;
    client->received.insert(client->received.end(), buffer, buffer + got);
  }
  // Bytes beyond n stay buffered in received for the next read.
  size_t take = std::min(n, client->received.size());
  ByteString out(client->received.begin(), client->received.begin() + take);
  client->received.erase(client->received.begin(), client->received.begin() + take);
  return out;
}

void expectQueue(const std::vector<Command>& expected) {
  std::vector<Command> queued = queuedCommands();
  ASSERT_EQ(queued.size(), expected.size());
  for (size_t i = 0; i < queued.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queued[i].kind, expected[i].kind);
    EXPECT_EQ(queued[i].text, expected[i].text);
    EXPECT_EQ(queued[i].code, expected[i].code);
    // Client numbers count only for inputs, as in the expected rows elsewhere.
    if (expected[i].kind == "input") {
      EXPECT_EQ(queued[i].clientId, expected[i].clientId);
    }
  }
}

using NetworkTest = LocalServerTest;

// Each connect sends the prompt and directory state to every client, earlier ones included, and a
// ready message follows only while hostState.ready is set.
TEST_F(NetworkTest, ConnectSendsStateToEveryClientAndReadyOnlyOnceReady) {
  std::string directory = std::filesystem::current_path().string();
  ByteString state = serverFrame({5, 0, 0, 0, 0}) +
                serverFrame(ByteString{2} + bigEndian(directory.size(), 4) +
                            ByteString(directory.begin(), directory.end()));
  // A ready frame: length 1 in 8 bytes, then kind 1.
  ByteString ready{0, 0, 0, 0, 0, 0, 0, 1, 1};
  TestClient a, b, c;
  ASSERT_TRUE(connectClient(&a, port));
  EXPECT_EQ(readRaw(&a, state.size()), state);
  ASSERT_TRUE(connectClient(&b, port));
  // Reading exactly one state here leaves any early ready to break the exact match at the end.
  EXPECT_EQ(readRaw(&a, state.size()), state);  // again, and no ready before it
  EXPECT_EQ(readRaw(&b, state.size()), state);
  // A frame is dispatched only after the connect sequence, so once both are
  // queued neither thread can still see the flag we set next.
  sendFrame(&a, environmentRequest("a"));
  sendFrame(&b, environmentRequest("b"));
  ASSERT_TRUE(waitForQueueSize(2));
  hostState.ready = true;
  ASSERT_TRUE(connectClient(&c, port));
  for (TestClient* client : {&a, &b, &c}) {
    // After c's connect with the flag set, each client gets state then ready and nothing between.
    EXPECT_EQ(readRaw(client, state.size() + ready.size()), state + ready);
  }
}

TEST_F(NetworkTest, SplitAndJoinedFramesAreEachDispatchedOnce) {
  TestClient a;
  connectGreeted(&a);
  // One byte per send makes the server assemble the frame across many reads, yet it must queue
  // once.
  for (uint8_t byte : clientFrame(inputMessage(3, "1+1"))) sendBytes(&a, {byte});
  ASSERT_TRUE(waitForQueueSize(1));
  // Four zero bytes are an empty frame, which queues nothing; the three frames after it arrive in
  // a single write.
  sendBytes(&a, ByteString{0, 0, 0, 0} + clientFrame(environmentRequest("e")) +
                    clientFrame(evaluateMessage(1, "r", "x")) + clientFrame(inputMessage(4, "y")));
  ASSERT_TRUE(waitForQueueSize(4));
  expectQueue({{"input", "1+1", "", 3}, {"env", "e", "", 0}, {"expr", "r", "x", 0},
               {"input", "y", "", 4}});
}

TEST_F(NetworkTest, ConnectionNumbersRepeatButEachConnectionRemovesOnlyItself) {
  TestClient a, b, c;
  connectGreeted(&a);
  connectGreeted(&b);
  std::vector<ClientEntry> list = registeredClients();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[1].id, 1);
  ClientEntry entryB = list[1];
  closeClient(&a);
  // After a leaves, c is given number 1 again, the same as b's.
  ASSERT_TRUE(waitForClientCount(1));
  connectGreeted(&c);
  list = registeredClients();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, 1);  // the same number as b's
  // Closing c must remove only the entry with c's socket, so b's entry, matched by number and
  // socket, stays.
  closeClient(&c);
  ASSERT_TRUE(waitForClientCount(1));
  list = registeredClients();
  EXPECT_EQ(list[0].id, entryB.id);
  EXPECT_EQ(list[0].socket, entryB.socket);
  // b being served afterwards shows its connection still works.
  sendBusy(1);
  ByteString payload;
  ASSERT_TRUE(nextMessageOfKind(&b, 3, &payload));
  EXPECT_EQ(payload, (ByteString{3, 1}));
}

TEST_F(NetworkTest, ClientLeavingMidFrameLeavesOthersServed) {
  TestClient a, b;
  connectGreeted(&a);
  connectGreeted(&b);
  // Announces a 100-byte frame, then closes with only 4 bytes of it sent, so that frame is never
  // dispatched.
  sendBytes(&a, {0, 0, 0, 100, 1, 0, 0, 0});  // 100 bytes announced, 4 sent
  closeClient(&a);
  ASSERT_TRUE(waitForClientCount(1));
  sendFrame(&b, inputMessage(1, "b"));
  ASSERT_TRUE(waitForQueueSize(1));
  expectQueue({{"input", "b", "", 1}});
  sendBusy(0);
  ByteString payload;
  ASSERT_TRUE(nextMessageOfKind(&b, 3, &payload));
  EXPECT_EQ(payload, (ByteString{3, 0}));
}

TEST_F(NetworkTest, ClientLeavingDuringBroadcastsLeavesOthersServed) {
  TestClient slow, gone, b;
  connectGreeted(&slow);
  connectGreeted(&gone);
  connectGreeted(&b);
  // More than the socket buffers hold: the broadcast waits on slow, the
  // first client, with the lock held, so gone cannot unregister before the
  // walk reaches it.
  std::string big(32 << 20, 'u');
  // The browse blocks on slow's full buffers, and busy follows it so b's receipt proves the walk
  // got past gone.
  std::thread sender([&big] {
    sendBrowse(big);
    sendBusy(1);
  });
  ByteString payload;
  for (int connect = 0; connect < 2; connect++) {  // gone's and b's, then the big one
    ASSERT_TRUE(nextMessageOfKind(&slow, 2, &payload));
  }
  // Data readable means the big browse has started arriving on slow.
  ASSERT_EQ(netWaitReadable(slow.socket, 10000), 1);
  closeClient(&gone);  // with messages unread: the peer resets
  EXPECT_TRUE(nextMessageOfKind(&slow, 8, &payload, 60));
  EXPECT_TRUE(nextMessageOfKind(&b, 3, &payload, 60));
  sender.join();
  EXPECT_EQ(payload, (ByteString{3, 1}));
  // The broadcast leaves gone unregistered, with slow and b kept.
  EXPECT_TRUE(waitForClientCount(2));
}

TEST_F(NetworkTest, NegativeLengthEndsOnlyItsOwnConnection) {
  TestClient a, b;
  connectGreeted(&a);
  connectGreeted(&b);
  // 0xFFFFFFFE is a negative length; the server ends a's connection and never dispatches the input
  // after it.
  sendBytes(&a, ByteString{0xFF, 0xFF, 0xFF, 0xFE} + clientFrame(inputMessage(9, "after")));
  ByteString payload;
  // Drains a until the server closes it.
  while (nextMessage(&a, &payload)) {
  }
  ASSERT_TRUE(waitForClientCount(1));
  EXPECT_EQ(registeredClients()[0].id, 1);
  sendFrame(&b, environmentRequest("b"));
  ASSERT_TRUE(waitForQueueSize(1));
  expectQueue({{"env", "b", "", 0}});
}

TEST_F(NetworkTest, DescriptorZeroIsAConnectionLikeAnyOther) {
  netClose(0);  // as when run without standard input
  // Descriptor 0 is the lowest free number, so the placeholder gets it and the two client sockets
  // get others; closing it frees 0 again.
  int placeholder = netSocket();
  ASSERT_EQ(placeholder, 0);
  TestClient first, zero;
  first.socket = netSocket();
  zero.socket = netSocket();
  netClose(placeholder);
  // accept takes its descriptor number when it starts waiting, so the one
  // that follows the first connection gets descriptor 0.
  ASSERT_EQ(netConnect(first.socket, port), 0);
  ASSERT_EQ(netConnect(zero.socket, port), 0);
  ByteString payload;
  ASSERT_TRUE(nextMessageOfKind(&zero, 2, &payload));
  ASSERT_TRUE(waitForClientCount(2));
  std::vector<ClientEntry> list = registeredClients();
  EXPECT_TRUE(list[0].socket == 0 || list[1].socket == 0);
  // The connection on descriptor 0 is served in both directions and unregistered on close like any
  // other.
  sendFrame(&zero, environmentRequest("zero"));
  ASSERT_TRUE(waitForQueueSize(1));
  sendBusy(1);
  ASSERT_TRUE(nextMessageOfKind(&zero, 3, &payload));
  closeClient(&zero);
  EXPECT_TRUE(waitForClientCount(1));
}

TEST_F(NetworkTest, PortAboveRangeBindsItsLow16Bits) {
  int low = freePort();
  // The server listens on low + 65536 but is reached at low, so only the low 16 bits are bound.
  std::thread(&Network::run, new Network(), low + 65536).detach();
  TestClient a;
  // Retries for up to about 10 s while the new server thread starts listening.
  for (int tries = 0; tries < 1000 && !connectClient(&a, low); tries++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ByteString payload;
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload, (ByteString{5, 0, 0, 0, 0}));
}

TEST(NetworkProgramTest, TakenPortEndsTheProgramWithStatus255) {
  int port = freePort();
  // The port stays bound by holder until the end, so the program's bind fails.
  int holder = holdPort(port);
  ASSERT_GE(holder, 0);
  Program tarn;
  // The program's messages are checked in its standard output, tarn.out.
  ASSERT_TRUE(startProgram(&tarn, TARN_BINARY, {"-p", std::to_string(port)}));
  EXPECT_EQ(waitForExit(&tarn), 255);
  // 98 is EADDRINUSE.
  EXPECT_NE(tarn.out.find("Error calling bind(): 98\n"), std::string::npos) << tarn.out;
  EXPECT_NE(tarn.out.find("Error during server startup. Please consult debug log for "
                          "details.\n"),
            std::string::npos)
      << tarn.out;
  netClose(holder);
}

}  // namespace
