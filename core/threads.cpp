#include "core/threads.h"

#include <time.h>

#include <iostream>

static pthread_mutex_t GlobalLock;

// Timed on the monotonic clock, so that a change of the system time neither
// stretches nor cuts a wait. Set up on first use.
static pthread_cond_t GlobalWakeup;
static pthread_once_t wakeupOnce = PTHREAD_ONCE_INIT;

static void initWakeup() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&GlobalWakeup, &attributes);
  pthread_condattr_destroy(&attributes);
}

static int createThread(pthread_t* thread, void* (*fn)(void*), void* arg,
                        const pthread_attr_t* attributes) {
  int rc = pthread_create(thread, attributes, fn, arg);
  if (rc != 0) std::cerr << "Error while creating threads." << std::endl;
  return rc;
}

int startThread(ThreadHandle* thread, void* (*fn)(void*), void* arg) {
  return createThread(&thread->handle, fn, arg, nullptr);
}

int joinThread(ThreadHandle* thread) {
  pthread_join(thread->handle, nullptr);
  return 0;
}

// Detached from its creation, so that no moment exists in which a thread
// that already ended is still waiting to be detached.
int startDetachedThread(void* (*fn)(void*), void* arg) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = createThread(&thread, fn, arg, &attributes);
  pthread_attr_destroy(&attributes);
  return rc;
}

int initGlobalLock() {
  if (pthread_mutex_init(&GlobalLock, nullptr) == 0) return 0;
  std::cerr << "Error while initializing mutex" << std::endl;
  return -1;
}

int lockGlobal() {
  if (pthread_mutex_lock(&GlobalLock) == 0) return 0;
  std::cerr << "Error while getting lock mutex" << std::endl;
  return -1;
}

int unlockGlobal() {
  if (pthread_mutex_unlock(&GlobalLock) == 0) return 0;
  std::cerr << "Error while unlock mutex" << std::endl;
  return -1;
}

void waitGlobal(int64_t timeoutNanoseconds) {
  pthread_once(&wakeupOnce, initWakeup);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t nanoseconds = deadline.tv_nsec + timeoutNanoseconds;
  deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  pthread_cond_timedwait(&GlobalWakeup, &GlobalLock, &deadline);
}

void wakeGlobalWaiter() {
  pthread_once(&wakeupOnce, initWakeup);
  pthread_cond_signal(&GlobalWakeup);
}
