#include "platform/user_break.h"

#include <pthread.h>
#include <signal.h>

#include <sys/select.h>

#include <atomic>

#include <R_ext/eventloop.h>

// Set by R's SIGINT handler; R acts on it at its next check. Exported by
// libR, not declared in its public headers.
extern "C" int R_interrupts_pending;
extern "C" int R_interrupts_suspended;
// R's own reaction to an interrupt of a console read; libR's Unix
// interface header declares it under a short macro name.
extern "C" void Rf_onintrNoResume(void);

static std::atomic<bool> armed{false};
static std::atomic<bool> requested{false};
static pthread_t rThread;  // written once, before armed is set

// R's select wrapper swaps in a SIGINT handler of its own and, when a
// SIGINT arrives, puts back the handler it keeps in a static that starts as
// the default action. A SIGINT landing inside its first swap would put the
// default back, and the next break would end the process. One short wait
// through the wrapper, before any break is aimed at R, leaves R's own
// handler in that static.
static void primeSelectInterrupt() {
  timeval wait{0, 1};
  R_SelectEx(0, nullptr, nullptr, nullptr, &wait, nullptr);
}

void userBreakArm() {
  primeSelectInterrupt();
  rThread = pthread_self();
  armed.store(true);
}

void userBreakRaise() {
  requested.store(true);
  if (armed.load()) pthread_kill(rThread, SIGINT);
}

bool userBreakDiscard() {
  R_interrupts_pending = 0;
  return requested.exchange(false);
}

void userBreakForgetRequests() { requested.store(false); }

bool userBreakTake() {
  if (R_interrupts_suspended) return false;
  bool pending = requested.exchange(false);
  if (R_interrupts_pending) pending = true;
  R_interrupts_pending = 0;
  return pending;
}

void userBreakActNow() { Rf_onintrNoResume(); }
