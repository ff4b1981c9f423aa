// The latency benchmark's client: a blocking loopback connection with
// Nagle's algorithm off, so that each request leaves at once, and a receive
// buffer consumed through an offset, so that cutting a message off costs no
// copy of what follows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

struct BenchClient {
  int socket = -1;
  std::vector<uint8_t> buffer;  // received bytes not yet taken are [begin, end)
  size_t begin = 0;
  size_t end = 0;
  ~BenchClient();
};

// One server message's payload, kind byte first. It points into the
// client's buffer and stays valid until the client's next receive.
struct MessageView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// Connects to 127.0.0.1:port with TCP_NODELAY set. False when nothing
// accepts or the option cannot be set.
bool benchConnect(BenchClient* client, int port);

// Sends each payload behind its 4-byte big-endian length, all in one send.
// False once the connection failed.
bool benchSendFrames(BenchClient* client, const std::vector<std::vector<uint8_t>>& payloads);

// Sends bytes as they are: a frame built once and sent many times. False
// once the connection failed.
bool benchSendBytes(BenchClient* client, const std::vector<uint8_t>& bytes);

// Waits for the next whole server message. False when none is complete by
// deadline or the connection ended.
bool benchNextMessage(BenchClient* client, MessageView* message, BenchClock::time_point deadline);

// Skip other messages until one of kind, or until the result for requestId.
bool benchNextOfKind(BenchClient* client, uint8_t kind, MessageView* message,
                     BenchClock::time_point deadline);
bool benchNextResult(BenchClient* client, const std::string& requestId, MessageView* message,
                     BenchClock::time_point deadline);

// Whether message is a ServerEvaluationResult under requestId.
bool isResultFor(const MessageView& message, const std::string& requestId);
