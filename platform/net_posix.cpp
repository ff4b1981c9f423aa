#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

static_assert(sizeof(NetAddress) == sizeof(sockaddr_in), "address record size");
static_assert(offsetof(NetAddress, port) == offsetof(sockaddr_in, sin_port),
              "port offset");
static_assert(offsetof(NetAddress, address) == offsetof(sockaddr_in, sin_addr),
              "address offset");

// The largest piece handed to one send: a payload of 2^31 bytes or more goes
// out in pieces.
static const size_t kLargestSend = size_t(1) << 30;

int netLastError() { return errno; }

std::string netErrorText(int error) {
  char text[256];
  // GNU strerror_r may return a static text instead of filling ours.
  return strerror_r(error, text, sizeof text);
}

int netSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? -1 : s;
}

int netSetReuseAddress(int socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : -1;
}

void netLoopbackAddress(NetAddress* address, int port) {
  std::memset(address, 0, sizeof *address);
  address->family = AF_INET;
  address->address = inet_addr("127.0.0.1");
  address->port = htons(static_cast<uint16_t>(port & 0xFFFF));
}

int netBind(int socket, const NetAddress* address) {
  return bind(socket, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0
             ? 0
             : -1;
}

int netListen(int socket, int backlog) { return listen(socket, backlog) == 0 ? 0 : -1; }

// Errors that accept reports for one pending connection, not for the
// listening socket: the connection is lost, the next one can be accepted.
static bool concernsOnePeer(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Errors that say the process or the system ran short for the moment; the
// pending connection waits in the backlog until there is room again.
static bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int netAccept(int listenSocket, NetAddress* peer) {
  for (;;) {
    socklen_t length = sizeof *peer;
    int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
    if (s >= 0) return s;
    if (isShortage(errno)) return kNetAcceptShortage;
    if (!concernsOnePeer(errno)) return -1;
  }
}

int netSetNoDelay(int socket) {
  int on = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int netSetSendTimeout(int socket, int seconds) {
  timeval timeout{seconds, 0};
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 ? 0 : -1;
}

long netRecv(int socket, uint8_t* buffer, size_t length) {
  for (;;) {
    ssize_t n = recv(socket, buffer, length, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

// The connection's send timeout in milliseconds, or -1 (no limit) when it
// has none.
static int sendTimeoutMilliseconds(int socket) {
  timeval timeout{};
  socklen_t length = sizeof timeout;
  if (getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length) != 0) return -1;
  if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return -1;
  return static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

// Waits until the socket has room for more. False when the peer took
// nothing within the send timeout. An error also counts as room: the next
// send reports it.
static bool waitForRoom(int socket) {
  pollfd p{socket, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, sendTimeoutMilliseconds(socket));
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// Sends from the pieces until all are sent, advancing them as bytes leave.
// One call takes at most kLargestSend bytes. Each send takes what fits
// without waiting, and the wait for room between sends is what the send
// timeout bounds: it runs from the last byte the peer took, so a peer that
// keeps reading, however slowly, is never given up on.
static int sendPieces(int socket, iovec* pieces, int count) {
  while (count > 0) {
    if (pieces[0].iov_len == 0) {
      pieces++;
      count--;
      continue;
    }
    iovec capped = pieces[0];
    if (capped.iov_len > kLargestSend) capped.iov_len = kLargestSend;
    msghdr message{};
    message.msg_iov = capped.iov_len < pieces[0].iov_len ? &capped : pieces;
    message.msg_iovlen = capped.iov_len < pieces[0].iov_len ? 1 : count;
    // No SIGPIPE on a closed peer.
    ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitForRoom(socket)) return kNetSendStalled;
      continue;
    }
    if (n <= 0) return -1;
    for (size_t sent = static_cast<size_t>(n); sent > 0;) {
      size_t step = std::min(sent, pieces[0].iov_len);
      pieces[0].iov_base = static_cast<uint8_t*>(pieces[0].iov_base) + step;
      pieces[0].iov_len -= step;
      sent -= step;
      if (pieces[0].iov_len == 0 && sent > 0) {
        pieces++;
        count--;
      }
    }
  }
  return 0;
}

int netSendAll(int socket, const uint8_t* bytes, size_t length) {
  iovec piece{const_cast<uint8_t*>(bytes), length};
  return sendPieces(socket, &piece, 1);
}

int netSendFrame(int socket, const uint8_t* head, size_t headLength, const uint8_t* body,
                 size_t bodyLength) {
  iovec pieces[2] = {{const_cast<uint8_t*>(head), headLength},
                     {const_cast<uint8_t*>(body), bodyLength}};
  return sendPieces(socket, pieces, 2);
}

long netPendingBytes(int socket) {
  int count = 0;
  return ioctl(socket, FIONREAD, &count) == 0 ? count : -1;
}

void netShutdown(int socket) { shutdown(socket, SHUT_RDWR); }

void netClose(int socket) { close(socket); }  // not retried: the descriptor is gone either way

int netConnect(int socket, int port) {
  NetAddress address;
  netLoopbackAddress(&address, port);
  return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
             ? 0
             : -1;
}

int netConnectLoopback(int port) {
  int s = netSocket();
  if (s < 0) return -1;
  if (netConnect(s, port) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int netStartConnectLoopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (s < 0) return -1;
  if (netConnect(s, port) != 0 && errno != EINPROGRESS) {
    close(s);
    return -1;
  }
  return s;
}

int netSetReceiveBuffer(int socket, int bytes) {
  return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int netWaitReadable(int socket, int timeoutMilliseconds) {
  pollfd p{socket, POLLIN, 0};
  int n = poll(&p, 1, timeoutMilliseconds);
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n;
}

int netFinishSending(int socket, int timeoutMilliseconds) {
  if (shutdown(socket, SHUT_WR) != 0) return -1;
  for (int waited = 0; waited <= timeoutMilliseconds; waited++) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    if (info.tcpi_state == TCP_FIN_WAIT2) return 0;
    usleep(1000);
  }
  return -1;
}

int netFreeLoopbackPort() {
  int s = netSocket();
  if (s < 0) return -1;
  NetAddress address;
  netLoopbackAddress(&address, 0);
  socklen_t length = sizeof address;
  int port = -1;
  if (netBind(s, &address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.port);
  close(s);
  return port;
}
