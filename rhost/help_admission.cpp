#include "rhost/help_admission.h"

#include "platform/help_guard.h"
#include "server/admission.h"

static Admission helpServerAdmission() {
  Admission admission;
  admission.connectionName = "a help server connection";
  return admission;
}

static Admission helpAdmission = helpServerAdmission();

// Called inside R's help server handler, under R's C frames: no exception may
// leave it. A connection that cannot be checked is refused.
static bool admitHelpConnection(int connection) {
  try {
    return admitConnection(&helpAdmission, connection);
  } catch (...) {
    return false;
  }
}

void guardHelpServer() { helpGuardInstall(admitHelpConnection); }
