/*
 * A thread sleeps 10 ms between looks; each look takes GlobalLock, swaps the whole batch list out
 * unless batchHeldBack defers it, and delivers after unlocking, so clients are never sent to while
 * the lock is held.
 */
#include "batching/batch_thread.h"

#include <chrono>
#include <thread>

#include "core/threads.h"
#include "platform/process.h"

std::vector<Notification>& BatchedNotifications = *new std::vector<Notification>();
bool freshEntries = false;

static const auto kPeriod = std::chrono::milliseconds(10);
static const size_t kHoldBackLimit = 2000;  // bytes of text

// REQUIRES: GlobalLock held.
static bool batchHeldBack() {
  if (!freshEntries) return false;
  freshEntries = false;
  size_t total = 0;
  for (const Notification& n : BatchedNotifications) total += n.text.size();
  // For example, fresh entries totalling 1500 bytes wait one more period, while 2500 bytes go now;
  // the flag is already cleared, so a period with no new entries lets the next look deliver.
  return total <= kHoldBackLimit;
}

void deliverBatchIfDue() {
  std::vector<Notification> batch;
  lockGlobal();
  if (!BatchedNotifications.empty() && !batchHeldBack()) batch.swap(BatchedNotifications);
  unlockGlobal();
  if (!batch.empty()) deliverNotifications(batch);
}

void batchNotifications() {
  processBlockInterrupts();  // an interrupt is R's thread's to take
  for (;;) {
    std::this_thread::sleep_for(kPeriod);
    deliverBatchIfDue();
  }
}
