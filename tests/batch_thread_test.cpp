#include "batching/batch_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/threads.h"
#include "server/network.h"
#include "tests/test_client.h"

using Bytes = std::vector<uint8_t>;

// A server in this process, started once, and the batch list filled the way
// a producer would fill it.
class BatchingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    initGlobalLock();
    port = freePort();
    std::thread([] { (new Network())->run(port); }).detach();
  }

  void SetUp() override {
    lockGlobal();
    BatchedNotifications.clear();
    freshEntries = false;
    unlockGlobal();
  }

  // Connects and waits until the server has registered the client.
  void connect(TestClient* client) {
    for (int attempt = 0; attempt < 500 && !connectClient(client, port); attempt++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Bytes message;
    ASSERT_TRUE(nextMessageOfKind(client, 5, &message));
  }

  static void produce(const std::vector<Notification>& entries, bool fresh) {
    lockGlobal();
    BatchedNotifications.insert(BatchedNotifications.end(), entries.begin(), entries.end());
    freshEntries = fresh;
    unlockGlobal();
  }

  static bool batchWaiting() {
    lockGlobal();
    bool waiting = !BatchedNotifications.empty();
    unlockGlobal();
    return waiting;
  }

  static int port;
};

int BatchingTest::port = 0;

// ServerNotifications: kind 4, 16-bit count, then per entry a type byte and
// a string.
static Bytes notificationsMessage(const std::vector<std::pair<uint8_t, std::string>>& entries) {
  Bytes out = {4, 0, static_cast<uint8_t>(entries.size())};
  for (const auto& e : entries) {
    out.push_back(e.first);
    uint32_t n = e.second.size();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), e.second.begin(), e.second.end());
  }
  return out;
}

TEST_F(BatchingTest, UnflaggedEntriesGoOutInOrderAsOneMessage) {
  TestClient client;
  connect(&client);
  produce({{"first", 1}, {"second", 3}, {"third", 9}}, false);
  deliverBatchIfDue();
  EXPECT_FALSE(batchWaiting());
  Bytes message;
  ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
  EXPECT_EQ(message, notificationsMessage({{2, "first"}, {4, "second"}, {1, "third"}}));
}

TEST_F(BatchingTest, FlaggedBatchIsHeldBackOnlyUpTo2000Bytes) {
  struct Case {
    const char* name;
    size_t textBytes;
    bool heldAtFirstLook;
  };
  const Case cases[] = {{"2000 bytes", 2000, true}, {"2001 bytes", 2001, false}};
  TestClient client;
  connect(&client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    produce({{std::string(1000, 'a'), 1}, {std::string(c.textBytes - 1000, 'b'), 1}}, true);
    deliverBatchIfDue();
    EXPECT_EQ(batchWaiting(), c.heldAtFirstLook);
    deliverBatchIfDue();
    EXPECT_FALSE(batchWaiting()) << "the flag was cleared, so the next look delivers";
    Bytes message;
    ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
    EXPECT_EQ(message.size(), 3 + 2 * 5 + c.textBytes);
  }
}

TEST_F(BatchingTest, BatchStaysHeldWhileFreshEntriesKeepComingUntilItPasses2000Bytes) {
  for (int i = 0; i < 4; i++) {
    produce({{std::string(500, 'x'), 2}}, true);
    deliverBatchIfDue();
    EXPECT_TRUE(batchWaiting()) << "after " << (i + 1) * 500 << " bytes";
  }
  produce({{"y", 2}}, true);
  deliverBatchIfDue();
  EXPECT_FALSE(batchWaiting());
}

TEST_F(BatchingTest, EmptyListLeavesTheFlagAlone) {
  produce({}, true);
  deliverBatchIfDue();
  lockGlobal();
  bool fresh = freshEntries;
  unlockGlobal();
  EXPECT_TRUE(fresh);
}

TEST_F(BatchingTest, WithoutClientsTheBatchWaitsForTheNextClient) {
  produce({{"kept", 2}}, false);
  deliverBatchIfDue();
  EXPECT_FALSE(batchWaiting());
  TestClient client;
  connect(&client);
  Bytes message;
  ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
  EXPECT_EQ(message, notificationsMessage({{3, "kept"}}));
}

TEST_F(BatchingTest, ThreadDeliversWhatIsProduced) {
  TestClient client;
  connect(&client);
  std::thread(batchNotifications).detach();
  produce({{"from the thread", 0}}, false);
  Bytes message;
  ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
  EXPECT_EQ(message, notificationsMessage({{1, "from the thread"}}));
}
