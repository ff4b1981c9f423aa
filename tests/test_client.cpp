/*
 * Implements the test client on top of platform/net: each TestClient owns one loopback socket and
 * a buffer of received bytes. Client frames carry a 4-byte length and server frames an 8-byte
 * big-endian one; nextMessage reads into the buffer until takeMessage can cut a whole frame off
 * it, and nextMessageOfKind drops frames of other kinds. connectClient must succeed before any
 * send or receive. Message payloads are built with the tests' own byte helpers.
 */
#include "tests/test_client.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/net.h"
#include "tests/bytes.h"

TestClient::~TestClient() { closeClient(this); }

bool connectClient(TestClient* client, int port) {
  // Closing any earlier socket and clearing unread bytes keeps remnants of an old connection out
  // of the new one's frames.
  closeClient(client);
  client->received.clear();
  int socket = netSocket();
  if (socket < 0) return false;
  // Set before connecting so that the window advertised to the server is small from the start.
  if (client->receiveBuffer > 0) netSetReceiveBuffer(socket, client->receiveBuffer);
  if (netConnect(socket, port) != 0) {
    netClose(socket);
    return false;
  }
  client->socket = socket;
  return true;
}

int startConnecting(int port) { return netStartConnectLoopback(port); }

void closeClient(TestClient* client) {
  // Resetting to -1 turns a second call, such as the destructor after an explicit close, into a
  // no-op, and makes nextMessage fail at once.
  if (client->socket >= 0) netClose(client->socket);
  client->socket = -1;
}

void sendBytes(TestClient* client, const std::vector<uint8_t>& bytes) {
  netSendAll(client->socket, bytes.data(), bytes.size());
}

bool sendRepeated(TestClient* client, uint64_t count, uint8_t byte) {
  // One 1 MiB piece is reused: for a count of 2.5 MiB, it sends 1 MiB, 1 MiB, then 0.5 MiB; the
  // first failed send stops it.
  const std::vector<uint8_t> piece(1 << 20, byte);
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, piece.size()));
    if (netSendAll(client->socket, piece.data(), n) != 0) return false;
    count -= n;
  }
  return true;
}

bool connectionEnds(TestClient* client, double timeoutSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < end) {
    // A 100 ms wait bounds each pass so that the deadline is checked regularly; a timeout or a
    // wait error just loops.
    if (netWaitReadable(client->socket, 100) <= 0) continue;
    uint8_t buffer[65536];
    // The data is dropped; a receive of zero (orderly close) or an error counts as the connection
    // having ended.
    if (netRecv(client->socket, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

std::vector<uint8_t> clientFrame(const std::vector<uint8_t>& payload) {
  // A 5-byte payload, for example, goes out as 00 00 00 05 followed by those five bytes.
  return i32(static_cast<int32_t>(payload.size())) + payload;
}

void sendFrame(TestClient* client, const std::vector<uint8_t>& payload) {
  sendBytes(client, clientFrame(payload));
}

// Cuts one server frame (8-byte length, payload) off the front of received.
static bool takeMessage(TestClient* client, std::vector<uint8_t>* payload) {
  const std::vector<uint8_t>& in = client->received;
  if (in.size() < 8) return false;
  uint64_t length = 0;
  for (int i = 0; i < 8; i++) length = (length << 8) | in[i];
  // Written as a subtraction so that a huge length cannot overflow; a partial frame stays in
  // received for a later call.
  if (in.size() - 8 < length) return false;
  payload->assign(in.begin() + 8, in.begin() + 8 + length);
  client->received.erase(client->received.begin(), client->received.begin() + 8 + length);
  return true;
}

bool nextMessage(TestClient* client, std::vector<uint8_t>* payload, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(timeoutSeconds);
  // Frames already buffered are returned without touching the socket, so one receive that holds
  // several frames serves several calls.
  while (!takeMessage(client, payload)) {
    if (client->socket < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (netWaitReadable(client->socket, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buffer[65536];
    // readChunk and readPauseMicroseconds slow the reader down to act like a slow client.
    long n = netRecv(client->socket, buffer, std::min(sizeof buffer, client->readChunk));
    // A close or an error ends the wait with false; partial bytes stay buffered.
    if (n <= 0) return false;
    client->received.insert(client->received.end(), buffer, buffer + n);
    if (client->readPauseMicroseconds > 0) usleep(client->readPauseMicroseconds);
  }
  return true;
}

bool nextMessageOfKind(TestClient* client, uint8_t kind, std::vector<uint8_t>* payload,
                       double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    // Each call gets only what is left of the shared deadline, so skipped messages cannot stretch
    // the total timeout.
    if (left.count() <= 0 || !nextMessage(client, payload, left.count())) return false;
    if (!payload->empty() && (*payload)[0] == kind) return true;
  }
}

// Client messages are spelled out by hand, independently of core/wire, so
// that the tests do not check the server's byte layer against itself.
std::vector<uint8_t> inputMessage(int32_t clientId, const std::string& text) {
  return ByteString{1} + i32(clientId) + str(text);
}

std::vector<uint8_t> environmentRequest(const std::string& id) {
  return ByteString{2} + str(id);
}

std::vector<uint8_t> evaluateMessage(uint8_t mode, const std::string& requestId,
                                     const std::string& code) {
  return ByteString{3, mode} + str(requestId) + str(code);
}

std::vector<uint8_t> interruptMessage() { return {4}; }

int freePort() { return netFreeLoopbackPort(); }

int32_t messageClientId(const std::vector<uint8_t>& message) {
  // Bytes 1 to 4, right after the kind byte, read big-endian.
  return static_cast<int32_t>(readBigEndian(message, 1, 4));
}

std::vector<uint8_t> evaluatedValue(TestClient* client, uint8_t mode, const std::string& code) {
  const uint8_t kResult = 9;
  sendFrame(client, evaluateMessage(mode, "r", code));
  ByteString result;
  if (!nextMessageOfKind(client, kResult, &result, 60)) return {};
  // The result must begin with kind 9 and the encoded id "r"; a result for another id, or none
  // within 60 s, gives an empty vector.
  ByteString head = cat({{kResult}, str("r")});
  if (result.size() < head.size() || !std::equal(head.begin(), head.end(), result.begin()))
    return {};
  return ByteString(result.begin() + head.size(), result.end());
}

int holdPort(int port) {
  int socket = netSocket();
  if (socket < 0) return -1;
  NetAddress address;
  netLoopbackAddress(&address, port);
  // The port stays taken until the caller closes the returned socket.
  if (netBind(socket, &address) != 0 || netListen(socket, 1) != 0) {
    netClose(socket);
    return -1;
  }
  return socket;
}

std::vector<uint8_t> httpGetRequest(const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  return std::vector<uint8_t>(request.begin(), request.end());
}

std::string httpGetReply(int port, const std::string& path) {
  int socket = netConnectLoopback(port);
  if (socket < 0) return "<no connection>";
  std::vector<uint8_t> request = httpGetRequest(path);
  netSendAll(socket, request.data(), request.size());
  std::string reply;
  uint8_t buffer[65536];
  // Reading ends on a close, an error, or 30 000 ms without a byte; each wait starts the 30 s
  // afresh.
  while (netWaitReadable(socket, 30000) > 0) {
    long n = netRecv(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  netClose(socket);
  return reply;
}
