// The queue of client requests that the client threads fill and R's read
// callback drains, first in, first out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Command {
  std::string kind;  // "input", "env", "expr" or "excerpt"
  std::string text;  // the console input, or the request id
  std::string code;  // R code for "expr" and "excerpt", else empty
  int32_t clientId = 0;  // read for "input" only
};

// Guarded by GlobalLock.
extern std::vector<Command> CommandQueue;

// Producers: each takes GlobalLock itself; never call with the lock held.
void enqueueInput(int32_t clientId, const std::string& text);
void enqueueEnvironmentRequest(const std::string& id);
void enqueueExpression(const std::string& requestId, const std::string& code,
                       bool excerpt);

// Drops every queued "input", keeping the other commands in order, then
// raises R's user break, whether or not anything was dropped.
void interruptInput();

// The consumer's accesses. REQUIRES: GlobalLock held by the caller.
bool commandQueueEmpty();
const Command& commandQueueFront();
void commandQueuePopFront();
