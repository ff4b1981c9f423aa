#include "core/command_queue.h"

#include <algorithm>

#include "core/threads.h"
#include "platform/user_break.h"

std::vector<Command> CommandQueue;

// Out of memory leaves the queue as it was and the lock released.
static void append(Command command) {
  lockGlobal();
  try {
    CommandQueue.push_back(std::move(command));
  } catch (...) {
    unlockGlobal();
    throw;
  }
  unlockGlobal();
}

void enqueueInput(int32_t clientId, const std::string& text) {
  append(Command{"input", text, std::string(), clientId});
}

void enqueueEnvironmentRequest(const std::string& id) {
  append(Command{"env", id, std::string(), 0});
}

void enqueueExpression(const std::string& requestId, const std::string& code,
                       bool excerpt) {
  append(Command{excerpt ? "excerpt" : "expr", requestId, code, 0});
}

void interruptInput() {
  lockGlobal();
  CommandQueue.erase(std::remove_if(CommandQueue.begin(), CommandQueue.end(),
                                    [](const Command& c) { return c.kind == "input"; }),
                     CommandQueue.end());
  unlockGlobal();
  userBreakRaise();
}

bool commandQueueEmpty() { return CommandQueue.empty(); }
const Command& commandQueueFront() { return CommandQueue.front(); }
void commandQueuePopFront() { CommandQueue.erase(CommandQueue.begin()); }
