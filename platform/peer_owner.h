// The user who owns the other end of a TCP connection on this machine.
// Stands in for GetExtendedTcpTable (TCP_TABLE_OWNER_PID_CONNECTIONS) and the
// owning process's token on Windows. Linux asks the kernel's socket
// diagnostics, and reads /proc/net/tcp when those cannot answer.
#pragma once

#include <cstdint>
#include <string>

// A channel to the kernel kept open between lookups, so that a lookup needs
// no new descriptor: it still works when accepting took the last one. Used
// by one thread at a time; never closed.
struct PeerOwnerQuery {
  int socket = -1;
  uint32_t sequence = 0;
};

// peerOwnerOf's result when the peer's socket has no owner: its process
// closed it (an orphan, as a client leaves that sends and closes at once;
// the kernel lists it with no inode, and often as root's) or it is gone.
static const int kPeerOwnerUnknown = -1;

// peerOwnerOf's result when neither the kernel's diagnostics nor
// /proc/net/tcp could be asked.
static const int kPeerOwnerLookupFailed = -2;

// Fills uid with the user owning the socket at the far end of connection, a
// TCP socket whose peer is on this machine at an IPv4 address. Returns 0,
// kPeerOwnerUnknown, or kPeerOwnerLookupFailed with "step: reason" in
// reason (reason may be null). Opens query's channel when it is not open.
int peerOwnerOf(PeerOwnerQuery* query, int connection, uint32_t* uid, std::string* reason);

// The user this process runs as (its effective uid).
uint32_t peerOwnerSelf();
