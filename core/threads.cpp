#include "core/threads.h"

#include <iostream>

static pthread_mutex_t GlobalLock;

int startThread(ThreadHandle* thread, void* (*fn)(void*), void* arg) {
  int rc = pthread_create(&thread->handle, nullptr, fn, arg);
  if (rc != 0) std::cerr << "Error while creating threads." << std::endl;
  return rc;
}

int joinThread(ThreadHandle* thread) {
  pthread_join(thread->handle, nullptr);
  return 0;
}

void detachThread(ThreadHandle* thread) { pthread_detach(thread->handle); }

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
