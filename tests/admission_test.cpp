// The real tarn and tarn32 with connections of the user's own that are
// closed before Tarn accepts them, so that their owner can no longer be
// told: a probe of the port, as a program waiting for Tarn makes, is
// refused without a word; a request sent on one is refused and reported
// with its cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kReady = 1 };

static const char* const kBinaries[] = {TARN_BINARY, TARN32_BINARY};

// Connects to port, sends bytes and closes once the server's system has
// acknowledged their end, so that the kernel keeps the socket as one that
// no process owns. False when it could not connect or finish.
static bool sendAndLeave(int port, const ByteString& bytes) {
  int socket = netConnectLoopback(port);
  if (socket < 0) return false;
  bool finished = netSendAll(socket, bytes.data(), bytes.size()) == 0 &&
                  netFinishSending(socket, 30000) == 0;
  netClose(socket);
  return finished;
}

static size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    count++;
  return count;
}

TEST(Admission, ProbesAreRefusedSilentlyAndALostRequestIsReportedWithItsCause) {
  const int kProbes = 3;
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    Program tarn;
    tarn.openFileLimit = kFewDescriptors;
    TestClient client;
    TarnPorts ports;
    ASSERT_TRUE(startConnected(&tarn, &client, binary, {}, {}, &ports));
    // While tarn cannot accept, the probes and the request wait in the
    // backlog, and are gone by the time tarn takes them.
    std::vector<int> held;
    ASSERT_TRUE(exhaustDescriptors(&tarn, ports.tcp, kFewDescriptors, &held)) << tarn.err;
    for (int i = 0; i < kProbes; i++) ASSERT_TRUE(sendAndLeave(ports.tcp, {}));
    ByteString request = clientFrame(inputMessage(1, "x <- 1\n"));
    ASSERT_TRUE(sendAndLeave(ports.tcp, request));
    for (int socket : held) netClose(socket);

    // Accepted after all of them.
    TestClient later;
    ASSERT_TRUE(connectWithin(&tarn, &later, ports.tcp, 60));
    ByteString m;
    ASSERT_TRUE(nextMessageOfKind(&later, kReady, &m, 60));
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a connection: the peer closed its socket before Tarn "
                                   "could tell who it belonged to, " +
                                       std::to_string(request.size()) + " bytes not read\n"))
        << tarn.err;
    EXPECT_EQ(occurrences(tarn.err, "Refused"), 1u) << tarn.err;
  }
}
