#include "rhost/help_admission.h"

#include <cstdio>
#include <string>

#include "platform/help_guard.h"
#include "platform/net.h"
#include "server/admission.h"

static Admission helpServerAdmission() {
  Admission admission;
  admission.connectionName = "a help server connection";
  return admission;
}

static Admission helpAdmission = helpServerAdmission();

// Called by R's help server handler, under R's C frames: no exception may
// leave it. A connection that cannot be checked is refused.
static bool admitHelpConnection(int connection) {
  try {
    return admitConnection(&helpAdmission, connection);
  } catch (...) {
    return false;
  }
}

void guardHelpServer() {
  static bool failureReported = false;
  if (helpGuardInstall(admitHelpConnection) == 0 || failureReported) return;
  std::string text = netErrorText(netLastError());
  std::fprintf(stderr, "R's help server lets every local user in: /dev/null: %s\n", text.c_str());
  std::fflush(stderr);
  failureReported = true;
}
