#include "platform/user_break.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <sys/select.h>

#include <atomic>
#include <mutex>

#include <R_ext/Boolean.h>
#include <R_ext/eventloop.h>
#include <Rinterface.h>

#include "platform/descendants.h"

// R's interrupt state: set by its SIGINT handler and acted on at R's next
// check, unless R holds interrupts back. libR declares both only in its
// graphics-device header.
extern "C" int R_interrupts_pending;
extern "C" Rboolean R_interrupts_suspended;

static std::atomic<bool> armed{false};
static std::atomic<bool> requested{false};
// R's thread, written once, before armed is set.
static pthread_t rThread;
static int rThreadId;  // as the kernel names it

// The program R's thread waited on when the last interrupt reached the
// programs; none (pid 0) when it waited on none. R's wait on a child ends
// only when the child ends, so while R waits on this same process it is
// still the one that interrupt reached. The next interrupt reads it and
// writes it anew, so it is forgotten as soon as R waits on nothing.
static std::mutex interruptedWaitLock;
static ProcessIdentity interruptedWait;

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
  rThreadId = static_cast<int>(gettid());
  armed.store(true);
}

// The wait is read before SIGINT goes out, which may end it.
void userBreakReachPrograms() {
  if (!armed.load()) return;
  std::lock_guard<std::mutex> guard(interruptedWaitLock);
  ProcessIdentity waited;
  bool waiting = descendantsWaitedOn(rThreadId, &waited);
  descendantsSignal(SIGINT);
  if (waiting && sameProcess(waited, interruptedWait)) descendantsSignalTree(waited, SIGTERM);
  interruptedWait = waiting ? waited : ProcessIdentity{};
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
