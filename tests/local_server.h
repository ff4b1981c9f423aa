// The server of a test process: Tarn's Network running in this process on a
// free loopback port, and a fixture that starts each test from a quiet state.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/command_queue.h"
#include "server/client_list.h"
#include "tests/test_client.h"

// Starts the server thread on first use; returns its port.
int localServerPort();

// Copies, taken under GlobalLock.
std::vector<ClientEntry> registeredClients();
std::vector<Command> queuedCommands();

// Wait, up to a generous cap, until the count is reached; false after it.
bool waitForClientCount(size_t count);
bool waitForQueueSize(size_t count);
// Waits until the last queued command carries text.
bool waitForLastQueued(const std::string& text);

// Each test starts with no client connected, an empty queue, an empty
// remembered prompt and R not ready.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Connects and reads the connect sequence's messages addressed to it:
  // prompt and working directory, and ready when R is ready.
  void connectGreeted(TestClient* client);

  int port = 0;
};
