#include "core/command_queue.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/threads.h"
#include "platform/user_break.h"

std::deque<Command>& CommandQueue = *new std::deque<Command>();

// Moves twice per interrupt: before the programs R waits on are signalled,
// since one that ends lets R finish its line and read the next; and in the
// hold of the lock that drops the queued inputs, so that an input taken
// while the programs were being signalled counts as taken before it.
static std::atomic<uint64_t> interrupts{0};

// Out of memory throws std::bad_alloc and leaves the queue as it was and
// the lock released.
static void append(Command command) {
  GlobalLockGuard guard;
  CommandQueue.push_back(std::move(command));
  wakeGlobalWaiter();
}

void enqueueInput(int32_t clientId, std::string text) {
  append(Command{"input", std::move(text), std::string(), clientId});
}

void enqueueEnvironmentRequest(std::string id) {
  append(Command{"env", std::move(id), std::string(), 0});
}

void enqueueExpression(std::string requestId, std::string code, bool excerpt) {
  append(Command{excerpt ? "excerpt" : "expr", std::move(requestId), std::move(code), 0});
}

void interruptInput() {
  interrupts.fetch_add(1);
  userBreakReachPrograms();
  GlobalLockGuard guard;
  CommandQueue.erase(std::remove_if(CommandQueue.begin(), CommandQueue.end(),
                                    [](const Command& c) { return c.kind == "input"; }),
                     CommandQueue.end());
  interrupts.fetch_add(1);
  // Raised under the lock and before the wake, so that R's thread, whether
  // waiting on the queue or about to look at it, sees the break at its next
  // look. Neither the raise nor R's SIGINT handler takes the lock.
  userBreakRaise();
  wakeGlobalWaiter();
}

uint64_t commandQueueInterrupts() { return interrupts.load(); }

bool commandQueueEmpty() { return CommandQueue.empty(); }
const Command& commandQueueFront() { return CommandQueue.front(); }

Command commandQueueTakeFront() {
  Command front = std::move(CommandQueue.front());
  CommandQueue.pop_front();
  return front;
}

void commandQueueWait(int64_t timeoutNanoseconds) { waitGlobal(timeoutNanoseconds); }
