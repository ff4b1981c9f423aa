#include "platform/user_break.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

static std::atomic<bool> armed{false};
static std::atomic<bool> requested{false};
static pthread_t rThread;  // written once, before armed is set

void userBreakArm() {
  rThread = pthread_self();
  armed.store(true);
}

void userBreakRaise() {
  requested.store(true);
  if (armed.load()) pthread_kill(rThread, SIGINT);
}

bool userBreakTake() { return requested.exchange(false); }
