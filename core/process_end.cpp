#include "core/process_end.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/rfront.h"

// Taken by the first endProcess and held until the process ends.
static std::mutex endingLock;

// Guarded by endingLock: R's thread has begun setup_Rmainloop.
static bool rSettingUp = false;

static const auto kPathPoll = std::chrono::milliseconds(1);

void markRSettingUp() {
  std::lock_guard<std::mutex> hold(endingLock);
  rSettingUp = true;
}

// REQUIRES: endingLock held. Once R has begun setting up, its directory
// exists or is about to: R makes it before it runs any R code, so the wait
// for its path is short and waits for no R code. Before that, R's thread
// stops in markRSettingUp and makes none.
static void removeSessionDirectory() {
  if (!rSettingUp) return;
  std::string path;
  while ((path = rfrontSessionDirectory()).empty()) std::this_thread::sleep_for(kPathPoll);
  processRemoveTree(path.c_str());
}

void endProcess(int status) {
  // The process ends inside this scope; the lock is never released.
  std::lock_guard<std::mutex> hold(endingLock);
  std::fflush(nullptr);
  removeSessionDirectory();
  std::_Exit(status);
}
