/*
 * Tests the shared CommandQueue: the enqueue functions append commands with their kind, text, code
 * and client id, interruptInput drops queued console inputs and raises a user break, and a
 * consumer takes commands from the front while holding the global lock.
 */
#include "core/command_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/user_break.h"

class CommandQueueTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { initGlobalLock(); }
  // A break left pending by an earlier interrupt would otherwise be reported by the next test's
  // userBreakDiscard check.
  void SetUp() override {
    CommandQueue.clear();
    userBreakDiscard();
  }
  // Each command as "kind:text:code".
  static std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (const Command& c : CommandQueue) out.push_back(c.kind + ":" + c.text + ":" + c.code);
    return out;
  }
};

TEST_F(CommandQueueTest, AppendsKeepOrderAndFields) {
  // Expected kinds: expr, or excerpt when the flag is true; an input keeps its text and client id
  // with empty code; env keeps its text.
  enqueueExpression("A", "1+1", false);
  enqueueInput(-7, "x\n");
  enqueueEnvironmentRequest("");
  enqueueExpression("E", "", true);
  EXPECT_EQ(contents(), (std::vector<std::string>{"expr:A:1+1", "input:x\n:", "env::",
                                                  "excerpt:E:"}));
  EXPECT_EQ(CommandQueue[1].clientId, -7);
}

TEST_F(CommandQueueTest, InterruptDropsInputsKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    std::vector<Command> before;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"mixed",
       {{"expr", "A", "a", 0}, {"input", "B", "", 1}, {"env", "C", "", 0},
        {"input", "D", "", 2}, {"excerpt", "E", "e", 0}},
       {"expr:A:a", "env:C:", "excerpt:E:e"}},
      {"inputs only", {{"input", "B", "", 1}, {"input", "D", "", 2}}, {}},
      {"no inputs", {{"env", "C", "", 0}, {"expr", "A", "a", 0}}, {"env:C:", "expr:A:a"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandQueue.assign(c.before.begin(), c.before.end());
    // The empty case shows the break is raised even when nothing is dropped.
    interruptInput();
    EXPECT_EQ(contents(), c.after);
    EXPECT_TRUE(userBreakDiscard()) << "every interrupt raises the user break";
  }
}

TEST_F(CommandQueueTest, ConsumerTakesFromTheFront) {
  enqueueInput(1, "first");
  enqueueInput(2, "second");
  // commandQueueFront and commandQueueTakeFront are called holding the global lock, as a consumer
  // would call them.
  lockGlobal();
  ASSERT_FALSE(commandQueueEmpty());
  EXPECT_EQ(commandQueueFront().text, "first");
  Command front = commandQueueTakeFront();
  unlockGlobal();
  EXPECT_EQ(front.text, "first");
  EXPECT_EQ(contents(), std::vector<std::string>{"input:second:"});
}
