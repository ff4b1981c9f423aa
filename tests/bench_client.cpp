/*
 * Implements the benchmark client of bench_client.h. Frames go out built by clientFrame, and
 * server messages, each behind an 8-byte big-endian length, are cut from one receive buffer whose
 * unread bytes are [begin, end). benchNextMessage hands out views into that buffer; the next
 * receive may move or regrow it, so a view must be used before the next call that receives.
 */
#include "tests/bench_client.h"

#include <algorithm>
#include <cstring>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/test_client.h"

// Room made for each receive when no larger message is under way.
static const size_t kReceiveChunk = 1 << 16;
// Server frames carry their payload length in 8 big-endian bytes, unlike the 4 of client frames.
static const size_t kServerPrefixBytes = 8;

BenchClient::~BenchClient() {
  if (socket >= 0) netClose(socket);
}

bool benchConnect(BenchClient* client, int port) {
  int s = netConnectLoopback(port);
  if (s < 0) return false;
  // On failure the socket is closed here and client->socket is left unchanged, so the destructor
  // never closes it a second time.
  if (netSetNoDelay(s) != 0) {
    netClose(s);
    return false;
  }
  client->socket = s;
  return true;
}

bool benchSendFrames(BenchClient* client, const std::vector<std::vector<uint8_t>>& payloads) {
  ByteString bytes;
  for (const std::vector<uint8_t>& payload : payloads) {
    ByteString frame = clientFrame(payload);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return benchSendBytes(client, bytes);
}

bool benchSendBytes(BenchClient* client, const std::vector<uint8_t>& bytes) {
  return netSendAll(client->socket, bytes.data(), bytes.size()) == 0;
}

// The length of the whole frame at the front of the buffer (prefix
// included) once its prefix is in, else 0.
static uint64_t frontFrameBytes(const BenchClient* client) {
  // With fewer than 8 bytes in, the length is not known yet. Example: seven zero bytes then 0x0A
  // give a frame of 18 bytes.
  if (client->end - client->begin < kServerPrefixBytes) return 0;
  uint64_t length = 0;
  for (size_t i = 0; i < kServerPrefixBytes; i++)
    length = (length << 8) | client->buffer[client->begin + i];
  return kServerPrefixBytes + length;
}

// Moves the unread bytes to the front, once per receive rather than once
// per message, and makes room for the rest of the frame under way.
static void makeRoom(BenchClient* client) {
  size_t unread = client->end - client->begin;
  if (client->begin > 0) {
    std::memmove(client->buffer.data(), client->buffer.data() + client->begin, unread);
    client->begin = 0;
    client->end = unread;
  }
  // A 64 KiB chunk beyond what is unread, or the whole front frame if that is larger, so a 9 MB
  // message needs a single resize; the buffer never shrinks.
  size_t wanted = unread + kReceiveChunk;
  wanted = std::max<size_t>(wanted, frontFrameBytes(client));
  if (client->buffer.size() < wanted) client->buffer.resize(wanted);
}

bool benchNextMessage(BenchClient* client, MessageView* message,
                      BenchClock::time_point deadline) {
  for (;;) {
    uint64_t frame = frontFrameBytes(client);
    if (frame > 0 && client->end - client->begin >= frame) {
      message->data = client->buffer.data() + client->begin + kServerPrefixBytes;
      message->size = frame - kServerPrefixBytes;
      client->begin += frame;
      return true;
    }
    // duration_cast rounds the remainder down, so the wait gets one millisecond more and does not
    // end just before the deadline; a timeout (ready == 0) loops back, and the recheck of left
    // then returns false.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - BenchClock::now());
    if (left.count() <= 0) return false;
    int ready = netWaitReadable(client->socket, static_cast<int>(left.count()) + 1);
    if (ready < 0) return false;
    if (ready == 0) continue;
    makeRoom(client);
    long n = netRecv(client->socket, client->buffer.data() + client->end,
                     client->buffer.size() - client->end);
    // Zero means the peer closed the connection; either way the caller gets no message.
    if (n <= 0) return false;
    client->end += static_cast<size_t>(n);
  }
}

bool benchNextOfKind(BenchClient* client, uint8_t kind, MessageView* message,
                     BenchClock::time_point deadline) {
  while (benchNextMessage(client, message, deadline))
    if (message->size > 0 && message->data[0] == kind) return true;
  return false;
}

bool benchNextResult(BenchClient* client, const std::string& requestId, MessageView* message,
                     BenchClock::time_point deadline) {
  while (benchNextMessage(client, message, deadline))
    if (isResultFor(*message, requestId)) return true;
  return false;
}

bool isResultFor(const MessageView& message, const std::string& requestId) {
  // Example: id "a" needs the head 09 00 00 00 01 61; shorter messages and other kinds are
  // rejected before the copy.
  if (message.size < 5 + requestId.size() || message.data[0] != 9) return false;
  ByteString head(message.data, message.data + 5 + requestId.size());
  return head == ByteString{9} + str(requestId);
}
