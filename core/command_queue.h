// The queue of client requests that the client threads fill and R's read
// callback drains, first in, first out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct Command {
  std::string kind;  // "input", "env", "expr" or "excerpt"
  std::string text;  // the console input, or the request id
  std::string code;  // R code for "expr" and "excerpt", else empty
  int32_t clientId = 0;  // read for "input" only
};

// Guarded by GlobalLock. Never destroyed: R's q() ends the process while
// client threads may still append.
extern std::deque<Command>& CommandQueue;

// Producers: each takes GlobalLock itself, never call with the lock held,
// and wakes a consumer waiting in commandQueueWait. The strings move into
// the queue. When memory runs out, std::bad_alloc leaves the queue as it
// was and the lock released.
void enqueueInput(int32_t clientId, std::string text);
void enqueueEnvironmentRequest(std::string id);
void enqueueExpression(std::string requestId, std::string code, bool excerpt);

// Passes the interrupt on to the programs R started, drops every queued
// "input", keeping the other commands in order, counts the interrupt, then
// raises R's user break, whether or not anything was dropped.
void interruptInput();

// Moves on with each interrupt. The consumer notes it as it takes an input,
// and drops what R has not yet read of that input once it has moved on.
// Needs no lock.
uint64_t commandQueueInterrupts();

// The consumer's accesses. REQUIRES: GlobalLock held by the caller.
bool commandQueueEmpty();
const Command& commandQueueFront();
// Removes the front command and returns it.
Command commandQueueTakeFront();
// Waits until a producer or an interrupt wakes it, or timeoutNanoseconds
// pass; the lock is released while it waits and held again on return.
void commandQueueWait(int64_t timeoutNanoseconds);
