// Thin wrappers over POSIX threads and the one process-wide mutex. Starting
// a thread and the lock calls report a failure on standard error and return
// a code; joining, waiting and waking report nothing. None ends the
// process, and no caller in Tarn stops on a failure.
#pragma once

#include <pthread.h>

#include <cstdint>

struct ThreadHandle {
  pthread_t handle;
  ThreadHandle() {}  // unset until startThread fills it
};

// Starts fn(arg) in a new thread. Returns 0, or pthread_create's own nonzero
// code after printing "Error while creating threads.".
int startThread(ThreadHandle* thread, void* (*fn)(void*), void* arg);

// Waits for the thread. Always returns 0: pthread_join's result is ignored.
int joinThread(ThreadHandle* thread);

// Starts fn(arg) in a thread that nobody will join: the system reclaims it
// when it ends, however soon that is. Returns 0, or pthread_create's own
// nonzero code after printing "Error while creating threads.".
int startDetachedThread(void* (*fn)(void*), void* arg);

// GlobalLock guards everything that more than one thread touches: the
// command queue, the client list, the remembered prompt and working
// directory, the pending and batched notifications. It is not recursive:
// never call lockGlobal, or anything that broadcasts, while holding it.
int initGlobalLock();  // 0, or -1 after "Error while initializing mutex"
int lockGlobal();      // 0, or -1 after "Error while getting lock mutex"
int unlockGlobal();    // 0, or -1 after "Error while unlock mutex"

// Holds GlobalLock for its scope, so that a step that runs out of memory
// while holding it still releases it.
struct GlobalLockGuard {
  GlobalLockGuard() { lockGlobal(); }
  ~GlobalLockGuard() { unlockGlobal(); }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
};

// A condition on GlobalLock, so that a thread can sleep until the data the
// lock guards changes. waitGlobal waits until wakeGlobalWaiter is called or
// timeoutNanoseconds pass on the monotonic clock, whichever comes first; it
// may also return early. REQUIRES: GlobalLock held; it is released while
// waiting and held again on return. wakeGlobalWaiter may be called with or
// without the lock.
void waitGlobal(int64_t timeoutNanoseconds);
void wakeGlobalWaiter();
