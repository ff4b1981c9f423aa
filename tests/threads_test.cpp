/*
 * Checks the core/threads wrappers: the global lock initialises, locks and unlocks with 0 and
 * nothing on stderr, and a started thread has run its function once joinThread returns.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(GlobalLock, LockAndUnlockSucceedSilently) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(initGlobalLock(), 0);
  EXPECT_EQ(lockGlobal(), 0);
  EXPECT_EQ(unlockGlobal(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

static void* setFlag(void* arg) {
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return nullptr;
}

TEST(Threads, StartedThreadRunsAndJoins) {
  std::atomic<bool> ran{false};
  ThreadHandle thread;
  EXPECT_EQ(startThread(&thread, setFlag, &ran), 0);
  EXPECT_EQ(joinThread(&thread), 0);
  EXPECT_TRUE(ran.load());
}
