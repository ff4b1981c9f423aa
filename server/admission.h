// Which connections the server and R's help server serve: those whose peer
// socket belongs to the user Tarn runs as, or to root. Any other user on
// the machine could otherwise run R code with this user's rights.
#pragma once

#include <chrono>

#include "platform/peer_owner.h"

// The state of one thread's admission of connections to one port.
struct Admission {
  const char* connectionName = "a connection";  // how the report lines name one
  PeerOwnerQuery owners;
  bool reported = false;
  std::chrono::steady_clock::time_point lastReport;
  long unreported = 0;  // refusals since the last report
};

// True when connection's peer may be served. Otherwise the caller closes it
// without reading or sending anything. A refusal is reported on standard
// error, at most one line a second, except for a connection whose peer
// closed its socket before its owner could be told and which brought no
// bytes: a probe of the port, with nothing lost. Called by one thread per
// admission.
bool admitConnection(Admission* admission, int connection);
