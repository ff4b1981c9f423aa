// TCP sockets on the loopback interface. Stands in for Winsock 2:
//  - socket, setsockopt, inet_addr/htons, bind, listen -> netSocket ... netListen
//  - accept, recv, send, closesocket                   -> netAccept, netRecv, netSendAll,
//                                                         netSendFrame, netClose
//  - shutdown                                          -> netShutdown
//  - ioctlsocket(FIONREAD)                             -> netPendingBytes
//  - WSAGetLastError                                   -> netLastError (errno)
// Sockets are blocking and close-on-exec, so the shells that R starts do not
// inherit them. No call raises SIGPIPE; interrupted calls are resumed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The IPv4 socket address record (sockaddr_in's 16 bytes): family, port and
// address in network byte order, eight zero bytes.
struct NetAddress {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};

// The error number that the last failed call of this thread set.
int netLastError();

// The system's description of an error number.
std::string netErrorText(int error);

// A new TCP socket. Returns it (0 is a valid socket), or -1.
int netSocket();

// Sets SO_REUSEADDR to 1. Returns 0 or -1.
int netSetReuseAddress(int socket);

// Fills address with 127.0.0.1 and the low 16 bits of port.
void netLoopbackAddress(NetAddress* address, int port);

int netBind(int socket, const NetAddress* address);  // 0 or -1
int netListen(int socket, int backlog);              // 0 or -1

// netAccept's result when the process or the system is short of descriptors
// or memory: a passing state, after which accepting can be tried again.
static const int kNetAcceptShortage = -2;

// Waits for a connection. Returns its socket, kNetAcceptShortage, or -1 for
// a failure of the listening socket or the process. Failures that concern
// one peer only (it reset the connection before it was accepted, a protocol
// or network error pending on it, an interrupted call) are passed over: the
// next connection is accepted. peer receives the peer's address.
int netAccept(int listenSocket, NetAddress* peer);

// Turns Nagle's algorithm off: a small message leaves at once instead of
// waiting for the peer's acknowledgement of the one before. Returns 0 or -1.
int netSetNoDelay(int socket);

// Makes a send give up with kNetSendStalled once the peer has taken none of
// its bytes for this long. Returns 0 or -1.
int netSetSendTimeout(int socket, int seconds);

// Receives up to length bytes. Returns the count, 0 when the peer closed the
// connection, or -1 on failure.
long netRecv(int socket, uint8_t* buffer, size_t length);

// The send result for a peer that took nothing within the connection's
// send timeout: it stopped reading.
static const int kNetSendStalled = -2;

// Sends all length bytes, in as many calls as it takes. Returns 0, -1 once
// the connection failed, or kNetSendStalled.
int netSendAll(int socket, const uint8_t* bytes, size_t length);

// Sends head and then body as one stream of bytes, in as few calls as the
// socket allows, so that both leave in the same segment when they fit.
// Returns 0, -1 once the connection failed, or kNetSendStalled.
int netSendFrame(int socket, const uint8_t* head, size_t headLength, const uint8_t* body,
                 size_t bodyLength);

// The count of received bytes waiting to be read on the connection, or -1.
long netPendingBytes(int socket);

// Ends both directions of the connection; the descriptor stays open, and a
// thread waiting in netRecv on it returns 0.
void netShutdown(int socket);

void netClose(int socket);

// For test clients: connects socket to 127.0.0.1:port. Returns 0 or -1.
int netConnect(int socket, int port);

// For test clients: a new socket connected to 127.0.0.1:port, or -1.
int netConnectLoopback(int port);

// For test clients: a new socket whose connection to 127.0.0.1:port has
// begun without waiting for it to complete, or -1. Its calls do not block.
int netStartConnectLoopback(int port);

// For test clients: asks for a receive buffer of about this many bytes
// (the system may round it). Returns 0 or -1.
int netSetReceiveBuffer(int socket, int bytes);

// Waits until socket has bytes to read or was closed. Returns 1, 0 on
// timeout, or -1 on failure.
int netWaitReadable(int socket, int timeoutMilliseconds);

// For test clients: ends the sending direction and waits until the peer's
// system has acknowledged that end, for at most timeoutMilliseconds. A
// close that follows leaves the kernel a socket that no process owns.
// Returns 0, or -1 on failure or timeout.
int netFinishSending(int socket, int timeoutMilliseconds);

// A port on 127.0.0.1 that nothing listened on a moment ago, or -1.
int netFreeLoopbackPort();
