// tarn32's notification batching: a thread that hands the entries of a
// batch list to the clients every 10 ms, holding a small batch back while
// fresh entries keep arriving. Nothing in tarn32 fills the list yet.
#pragma once

#include <vector>

#include "server/notifications.h"

// Guarded by GlobalLock. Never destroyed: the thread runs until the
// process is gone.
extern std::vector<Notification>& BatchedNotifications;
extern bool freshEntries;

// One look at the batch list: takes its entries out and delivers them,
// unless fresh entries arrived and they total 2000 bytes or less; then
// only the flag is cleared. REQUIRES: GlobalLock not held.
void deliverBatchIfDue();

// The thread body: a look every 10 ms, without end.
void batchNotifications();
