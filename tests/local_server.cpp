#include "tests/local_server.h"

#include <chrono>
#include <thread>

#include "core/threads.h"
#include "platform/net.h"
#include "rhost/host_state.h"
#include "server/network.h"
#include "server/senders.h"

int localServerPort() {
  static int port = [] {
    initGlobalLock();
    // Descriptor 0 is held by standard input or, when there is none, by this
    // unused socket, so that only a test that frees it hands it to the server.
    int guard = netSocket();
    if (guard != 0) netClose(guard);
    int p = freePort();
    std::thread(&Network::run, new Network(), p).detach();
    TestClient probe;
    for (int tries = 0; tries < 1000 && !connectClient(&probe, p); tries++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Registered once its greeting arrives, so the tests' wait for an empty
    // client list also waits for the probe to leave.
    std::vector<uint8_t> greeting;
    nextMessage(&probe, &greeting);
    return p;
  }();
  return port;
}

std::vector<ClientEntry> registeredClients() {
  lockGlobal();
  std::vector<ClientEntry> copy = ClientList;
  unlockGlobal();
  return copy;
}

std::vector<Command> queuedCommands() {
  lockGlobal();
  std::vector<Command> copy(CommandQueue.begin(), CommandQueue.end());
  unlockGlobal();
  return copy;
}

// Polls until done() holds, for at most ten seconds.
template <typename Condition>
static bool waitUntil(Condition done) {
  for (int tries = 0; tries < 2000; tries++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool waitForClientCount(size_t count) {
  return waitUntil([count] { return registeredClients().size() == count; });
}

bool waitForQueueSize(size_t count) {
  return waitUntil([count] { return queuedCommands().size() == count; });
}

bool waitForLastQueued(const std::string& text) {
  return waitUntil([&text] {
    std::vector<Command> queued = queuedCommands();
    return !queued.empty() && queued.back().text == text;
  });
}

void LocalServerTest::SetUp() {
  port = localServerPort();
  ASSERT_TRUE(waitForClientCount(0));
  lockGlobal();
  CommandQueue.clear();
  lastPrompt.clear();
  unlockGlobal();
  hostState.ready = false;
}

void LocalServerTest::connectGreeted(TestClient* client) {
  ASSERT_TRUE(connectClient(client, port));
  std::vector<uint8_t> payload;
  ASSERT_TRUE(nextMessageOfKind(client, 5, &payload));
  ASSERT_TRUE(nextMessageOfKind(client, 2, &payload));
  if (hostState.ready) {
    ASSERT_TRUE(nextMessageOfKind(client, 1, &payload));
  }
}
