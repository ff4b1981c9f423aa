#include "server/admission.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/net.h"

// However many connections are refused, standard error gets at most one
// line in this time.
static const auto kReportInterval = std::chrono::seconds(1);

static std::string onlyOwnUserMayConnect() {
  return ": only the user running Tarn (uid " + std::to_string(peerOwnerSelf()) +
         ") and root may connect";
}

// Why the connection is refused, as the report line says it after its
// name. For a connection whose owner is unknown, unread is the count of
// its bytes that were thrown away, or -1 when that count is unknown.
static std::string refusalCause(int lookup, uint32_t uid, const std::string& reason,
                                long unread) {
  if (lookup == 0) return " from uid " + std::to_string(uid) + onlyOwnUserMayConnect();
  if (lookup == kPeerOwnerUnknown) {
    std::string line = ": the peer closed its socket before Tarn could tell who it belonged to";
    if (unread > 0)
      line += ", " + std::to_string(unread) + (unread == 1 ? " byte" : " bytes") + " not read";
    return line;
  }
  return " whose owner could not be looked up (" + reason + ")" + onlyOwnUserMayConnect();
}

static void reportRefusal(Admission* admission, const std::string& cause) {
  auto now = std::chrono::steady_clock::now();
  if (admission->reported && now - admission->lastReport < kReportInterval) {
    admission->unreported++;
    return;
  }
  std::string line = std::string("Refused ") + admission->connectionName + cause;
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
  long unread = lookup == kPeerOwnerUnknown ? netPendingBytes(connection) : 0;
  if (lookup == kPeerOwnerUnknown && unread == 0) return false;
  reportRefusal(admission, refusalCause(lookup, uid, reason, unread));
  return false;
}
