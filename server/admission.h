// Which connections the server serves: those whose peer socket belongs to
// the user Tarn runs as, or to root. Any other user on the machine could
// otherwise run R code with this user's rights.
#pragma once

#include <chrono>

#include "platform/peer_owner.h"

// The server thread's state for admitting connections.
struct Admission {
  PeerOwnerQuery owners;
  bool reported = false;
  std::chrono::steady_clock::time_point lastReport;
  long unreported = 0;  // refusals since the last report
};

// True when connection's peer may be served. Otherwise the caller closes it
// without reading or sending anything, and the refusal has been reported
// on standard error, at most one line a second. Called by the server thread.
bool admitConnection(Admission* admission, int connection);
