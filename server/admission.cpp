#include "server/admission.h"

#include <cstdint>
#include <cstdio>
#include <string>

// However many connections are refused, standard error gets at most one
// line in this time.
static const auto kReportInterval = std::chrono::seconds(1);

// Why the connection is refused, for the report.
static std::string refusalCause(int lookup, uint32_t uid, const std::string& reason) {
  if (lookup == 0) return "from uid " + std::to_string(uid);
  if (lookup == kPeerOwnerUnknown)
    return "whose owner is unknown (the peer's socket was closed or is gone)";
  return "whose owner could not be looked up (" + reason + ")";
}

static void reportRefusal(Admission* admission, int lookup, uint32_t uid,
                          const std::string& reason) {
  auto now = std::chrono::steady_clock::now();
  if (admission->reported && now - admission->lastReport < kReportInterval) {
    admission->unreported++;
    return;
  }
  std::string line = "Refused a connection " + refusalCause(lookup, uid, reason) +
                     ": only the user running Tarn (uid " + std::to_string(peerOwnerSelf()) +
                     ") and root may connect";
  if (admission->unreported > 0)
    line += "; " + std::to_string(admission->unreported) + " more refused since the last report";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  admission->reported = true;
  admission->lastReport = now;
  admission->unreported = 0;
}

bool admitConnection(Admission* admission, int connection) {
  uint32_t uid = 0;
  std::string reason;
  int lookup = peerOwnerOf(&admission->owners, connection, &uid, &reason);
  if (lookup == 0 && (uid == peerOwnerSelf() || uid == 0)) return true;
  reportRefusal(admission, lookup, uid, reason);
  return false;
}
