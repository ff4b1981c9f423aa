/*
 * Drives deliverBatchIfDue and the batching thread against a real local server, filling
 * BatchedNotifications and freshEntries under the global lock as a producer would. Entries with
 * the flag clear go out at the first look as one ServerNotifications message in their order. A
 * flagged batch whose text totals at most 2000 bytes is held once and the flag cleared, so the
 * next look sends it. A delivery empties the list even with no client, and the next client to
 * connect still gets it.
 */
#include "batching/batch_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/threads.h"
#include "tests/bytes.h"
#include "tests/local_server.h"

// The server of this process, and the batch list filled the way a producer
// would fill it.
class BatchingTest : public LocalServerTest {
 protected:
  // Each test starts from an empty list and a clear flag, reset under the same global lock that
  // produce and batchWaiting take.
  void SetUp() override {
    LocalServerTest::SetUp();
    lockGlobal();
    BatchedNotifications.clear();
    freshEntries = false;
    unlockGlobal();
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
};

// ServerNotifications: kind 4, 16-bit count, then per entry a type byte and
// a string.
static ByteString notificationsMessage(
    const std::vector<std::pair<uint8_t, std::string>>& entries) {
  // Worked example: two entries start 04 00 02, then each entry adds its type byte and a 4-byte
  // length before its text.
  ByteString out = ByteString{4} + bigEndian(entries.size(), 2);
  for (const auto& e : entries) out = out + ByteString{e.first} + str(e.second);
  return out;
}

TEST_F(BatchingTest, UnflaggedEntriesGoOutInOrderAsOneMessage) {
  TestClient client;
  connectGreeted(&client);
  produce({{"first", 1}, {"second", 3}, {"third", 9}}, false);
  deliverBatchIfDue();
  EXPECT_FALSE(batchWaiting());
  ByteString message;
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
  connectGreeted(&client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries of 1000 and textBytes − 1000 bytes make the text total exactly textBytes, on either
    // side of the 2000-byte limit.
    produce({{std::string(1000, 'a'), 1}, {std::string(c.textBytes - 1000, 'b'), 1}}, true);
    deliverBatchIfDue();
    EXPECT_EQ(batchWaiting(), c.heldAtFirstLook);
    deliverBatchIfDue();
    EXPECT_FALSE(batchWaiting()) << "the flag was cleared, so the next look delivers";
    ByteString message;
    ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
    // Kind byte and 16-bit count (3), plus a type byte and 4-byte length per entry (2 × 5), plus
    // the text: 2013 bytes in the 2000-byte case.
    EXPECT_EQ(message.size(), 3 + 2 * 5 + c.textBytes);
  }
}

TEST_F(BatchingTest, BatchStaysHeldWhileFreshEntriesKeepComingUntilItPasses2000Bytes) {
  // Each round sets the flag again, so at 500, 1000, 1500 and 2000 bytes the batch stays held; the
  // one-byte entry after it brings the text to 2001 and it goes.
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
  connectGreeted(&client);
  ByteString message;
  ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
  EXPECT_EQ(message, notificationsMessage({{3, "kept"}}));
}

TEST_F(BatchingTest, ThreadDeliversWhatIsProduced) {
  TestClient client;
  connectGreeted(&client);
  std::thread(batchNotifications).detach();
  produce({{"from the thread", 0}}, false);
  ByteString message;
  ASSERT_TRUE(nextMessageOfKind(&client, 4, &message));
  EXPECT_EQ(message, notificationsMessage({{1, "from the thread"}}));
}
