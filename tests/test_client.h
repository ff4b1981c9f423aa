// A small client that speaks Tarn's protocol over loopback, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestClient {
  int socket = -1;
  std::vector<uint8_t> received;  // bytes not yet cut into messages
  // When above 0, the socket's receive buffer size, set before connecting
  // so that the window the server sees stays small.
  int receiveBuffer = 0;
  // A slow reader: each receive takes at most readChunk bytes and is
  // followed by a pause of readPauseMicroseconds.
  size_t readChunk = 65536;
  int readPauseMicroseconds = 0;
  ~TestClient();
};

// Connects to 127.0.0.1:port. Returns false when nothing accepts.
bool connectClient(TestClient* client, int port);
void closeClient(TestClient* client);

// Starts a connection to 127.0.0.1:port without waiting for the server to
// take it, so that more can be pending than the server accepts. Returns the
// socket, or -1.
int startConnecting(int port);

// Payload behind its 4-byte big-endian length, as a client frames it.
std::vector<uint8_t> clientFrame(const std::vector<uint8_t>& payload);

// Sends payload as one client frame.
void sendFrame(TestClient* client, const std::vector<uint8_t>& payload);
// Sends raw bytes, for split and joined frames.
void sendBytes(TestClient* client, const std::vector<uint8_t>& bytes);
// Sends count copies of byte, a piece at a time, so that a message far
// larger than the test should hold can be sent. False once the connection
// failed.
bool sendRepeated(TestClient* client, uint64_t count, uint8_t byte);

// Reads and drops what the server sent until the connection ends. True
// when it ended (closed or reset) within timeoutSeconds.
bool connectionEnds(TestClient* client, double timeoutSeconds);

// The next server message's payload (kind byte first). False when none
// arrives within timeoutSeconds or the server closed the connection.
bool nextMessage(TestClient* client, std::vector<uint8_t>* payload,
                 double timeoutSeconds = 10);
// Skips messages until one of the given kind arrives.
bool nextMessageOfKind(TestClient* client, uint8_t kind, std::vector<uint8_t>* payload,
                       double timeoutSeconds = 10);

// Client message payloads.
std::vector<uint8_t> inputMessage(int32_t clientId, const std::string& text);
std::vector<uint8_t> environmentRequest(const std::string& id);
std::vector<uint8_t> evaluateMessage(uint8_t mode, const std::string& requestId,
                                     const std::string& code);
std::vector<uint8_t> interruptMessage();

// The client id that an input-started or input-finished message carries.
int32_t messageClientId(const std::vector<uint8_t>& message);

// Evaluates code in mode under the request id "r" and returns the value
// part of its result; empty when no result for "r" arrives.
std::vector<uint8_t> evaluatedValue(TestClient* client, uint8_t mode, const std::string& code);

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// Binds and listens on 127.0.0.1:port so that no program can; returns the
// socket, or -1.
int holdPort(int port);

// An HTTP/1.0 request for path, as a browser sends it to R's help server,
// which replies and closes.
std::vector<uint8_t> httpGetRequest(const std::string& path);

// The whole reply to httpGetRequest(path) on 127.0.0.1:port, read until the
// server closes (or 30 s pass without a byte); "<no connection>" when
// nothing accepts.
std::string httpGetReply(int port, const std::string& path);
