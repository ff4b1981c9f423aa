#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net.h"

// The two ends of a connection. The peer's socket is the one whose local
// end is peer and whose remote end is local.
struct ConnectionEnds {
  sockaddr_in peer;
  sockaddr_in local;
};

// How the peer's socket is listed: its owner and its inode, 0 when no
// process holds it any more.
struct SocketListing {
  uint32_t uid;
  uint64_t inode;
};

// What a source says of the peer's socket.
enum ListingAnswer { kListed, kNotListed, kNoAnswer };

static bool readEnds(int connection, ConnectionEnds* ends) {
  socklen_t length = sizeof ends->peer;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&ends->peer), &length) != 0)
    return false;
  length = sizeof ends->local;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&ends->local), &length) != 0)
    return false;
  return ends->peer.sin_family == AF_INET && ends->local.sin_family == AF_INET;
}

static int openDiagnostics() {
  int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return -1;
  // The kernel answers while the request is sent; this only bounds a wait
  // for an answer that went astray.
  timeval timeout{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return s;
}

struct DiagnosticsRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// Asks for the one TCP socket whose local end is the connection's peer. On
// a failure errno tells why.
static bool sendDiagnosticsRequest(int s, uint32_t sequence, const ConnectionEnds& ends) {
  DiagnosticsRequest request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = ends.peer.sin_port;
  request.body.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
  request.body.id.idiag_dport = ends.local.sin_port;
  request.body.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = sendto(s, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                       sizeof kernel);
    if (n == static_cast<ssize_t>(sizeof request)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) errno = EMSGSIZE;  // sent short
    return false;
  }
}

// Reads the answer to request sequence, passing over answers to earlier
// requests that timed out. Without an answer, errno tells why.
static ListingAnswer receiveDiagnosticsAnswer(int s, uint32_t sequence, SocketListing* listing) {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EPROTO;
    if (n <= 0) return kNoAnswer;
    int length = static_cast<int>(n);
    for (auto* m = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(m, length);
         m = NLMSG_NEXT(m, length)) {
      if (m->nlmsg_seq != sequence) continue;
      if (m->nlmsg_type == NLMSG_ERROR) {
        // A kernel without TCP diagnostics says ENOENT too, hence the
        // caller's second source.
        errno = -static_cast<nlmsgerr*>(NLMSG_DATA(m))->error;
        return errno == ENOENT ? kNotListed : kNoAnswer;
      }
      if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        errno = EPROTO;
        return kNoAnswer;
      }
      auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(m));
      *listing = SocketListing{found->idiag_uid, found->idiag_inode};
      return kListed;
    }
  }
}

static ListingAnswer askDiagnostics(PeerOwnerQuery* query, const ConnectionEnds& ends,
                                    SocketListing* listing) {
  if (query->socket < 0) query->socket = openDiagnostics();
  if (query->socket < 0) return kNoAnswer;
  uint32_t sequence = ++query->sequence;
  if (!sendDiagnosticsRequest(query->socket, sequence, ends)) return kNoAnswer;
  return receiveDiagnosticsAnswer(query->socket, sequence, listing);
}

// Looks the peer's socket up in /proc/net/tcp, whose lines give each end as
// the address's network-order word and the port in hexadecimal, then the
// owner's uid and the inode.
static ListingAnswer readSocketTable(const ConnectionEnds& ends, SocketListing* listing) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return kNoAnswer;
  ListingAnswer answer = kNotListed;
  char line[512];
  while (answer == kNotListed && std::fgets(line, sizeof line, table) != nullptr) {
    unsigned localAddress, localPort, remoteAddress, remotePort, uid;
    unsigned long inode;
    if (std::sscanf(line, " %*u: %x:%x %x:%x %*x %*x:%*x %*x:%*x %*x %u %*d %lu",
                    &localAddress, &localPort, &remoteAddress, &remotePort, &uid,
                    &inode) != 6)
      continue;  // the heading
    if (localAddress == ends.peer.sin_addr.s_addr && localPort == ntohs(ends.peer.sin_port) &&
        remoteAddress == ends.local.sin_addr.s_addr && remotePort == ntohs(ends.local.sin_port)) {
      *listing = SocketListing{uid, inode};
      answer = kListed;
    }
  }
  std::fclose(table);
  return answer;
}

int peerOwnerOf(PeerOwnerQuery* query, int connection, uint32_t* uid, std::string* reason) {
  ConnectionEnds ends;
  if (!readEnds(connection, &ends)) return kPeerOwnerUnknown;  // the peer has gone
  SocketListing listing;
  ListingAnswer answer = askDiagnostics(query, ends, &listing);
  if (answer != kListed) {
    int diagnosticsError = errno;
    answer = readSocketTable(ends, &listing);
    if (answer == kNoAnswer) {
      if (reason != nullptr)
        *reason = "socket diagnostics: " + netErrorText(diagnosticsError) +
                  "; /proc/net/tcp: " + netErrorText(errno);
      return kPeerOwnerLookupFailed;
    }
  }
  // An orphan has no inode; it is listed as root's, or on newer kernels as
  // its last owner's. Only a socket that a process holds has an owner.
  if (answer == kNotListed || listing.inode == 0) return kPeerOwnerUnknown;
  *uid = listing.uid;
  return 0;
}

uint32_t peerOwnerSelf() { return geteuid(); }
