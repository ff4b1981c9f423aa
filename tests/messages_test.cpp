// The messages of both directions and their delivery, through the server of
// this test process. Expected payloads are written out from the layouts.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/threads.h"
#include "server/notifications.h"
#include "server/senders.h"
#include "tests/bytes.h"
#include "tests/local_server.h"

namespace {

namespace fs = std::filesystem;
using MessagesTest = LocalServerTest;

struct SenderCase {
  const char* name;
  std::function<void()> send;
  ByteString payload;  // of the next message the client receives
};

// Rows run on one greeted connection and each must yield exactly one message, so a row that checks
// a send is held back adds sendReady, whose payload {1} shows nothing came first. The rows also
// fix the layout: integers are 4-byte big-endian two's complement (-2 is FF FF FF FE), busy keeps
// only the low byte (0x102 gives 2), and input finished carries the code, a flag byte that is 1
// without error and 0 with one, then 1500.0 as a big-endian IEEE double (40 97 70 00 00 00 00 00).
TEST_F(MessagesTest, SendersBuildTheirMessages) {
  // Rows run in order: the prompt rows depend on the prompt remembered before.
  const SenderCase cases[] = {
      {"empty prompt at start is not sent", [] { sendPromptIfChanged(""); sendReady(); }, {1}},
      {"ready", sendReady, {1}},
      {"busy", [] { sendBusy(1); }, {3, 1}},
      {"not busy", [] { sendBusy(0); }, {3, 0}},
      {"busy sends its low 8 bits", [] { sendBusy(0x102); }, {3, 2}},
      {"input started", [] { sendInputStarted(-2); }, {6, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"input finished, 1.5 ms, no error",
       [] { sendInputFinished(7, false, 1500.0); },
       {7, 0, 0, 0, 7, 1, 0x40, 0x97, 0x70, 0, 0, 0, 0, 0}},
      {"input finished with error",
       [] { sendInputFinished(-1, true, 0.0); },
       {7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"browse", [] { sendBrowse("http://a"); }, ByteString{8} + str("http://a")},
      {"new prompt", [] { sendPromptIfChanged("> "); }, ByteString{5} + str("> ")},
      {"same prompt is not sent again", [] { sendPromptIfChanged("> "); sendReady(); }, {1}},
      {"prompt cut short", [] { sendPromptIfChanged(">"); }, ByteString{5} + str(">")},
      {"prompt grown", [] { sendPromptIfChanged(">>"); }, ByteString{5} + str(">>")},
      {"remembered prompt", sendPrompt, ByteString{5} + str(">>")},
      {"unchanged directory is not sent",
       [] { sendWorkingDirectoryIfChanged(); sendReady(); },
       {1}},
  };
  // Every row reads the next message, so nothing may be pending on this connection once
  // connectGreeted returns.
  TestClient a;
  connectGreeted(&a);
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.send();
    ByteString payload;
    // ASSERT ends the whole test at a row with no message, since later prompt rows depend on the
    // prompt earlier rows left remembered.
    ASSERT_TRUE(nextMessage(&a, &payload));
    EXPECT_EQ(payload, c.payload);
  }
}

TEST_F(MessagesTest, WorkingDirectoryIsSentWholeWhenItChanges) {
  TestClient a;
  connectGreeted(&a);
  fs::path home = fs::current_path();
  // The fixture's port goes into the folder name, so runs on different ports do not share it.
  fs::path top = fs::temp_directory_path() / ("tarn-wd-" + std::to_string(port));
  fs::path deep = top / std::string(200, 'd') / std::string(200, 'e');  // past 259 bytes
  fs::create_directories(deep);
  fs::current_path(deep);
  // The expectation is the directory as the process reports it after the change, which is what the
  // sender is compared against, not the path as it was built.
  std::string expected = fs::current_path().string();
  sendWorkingDirectoryIfChanged();
  fs::current_path(home);
  // Returning home is a second change, so a second message carries home's path.
  sendWorkingDirectoryIfChanged();
  // The folder is removed before reading because both messages were already sent by the two calls
  // above.
  fs::remove_all(top);
  ByteString payload;
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload, ByteString{2} + str(expected));
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload, ByteString{2} + str(home.string()));
}

// Notifications given while no client is connected wait in PendingNotifications; the next client
// gets them after its two connect messages, kinds 5 and 2, which the first two reads skip.
TEST_F(MessagesTest, NotificationsCarryTypeCodesAndWaitForTheNextClient) {
  deliverNotifications({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}, {"f", -1}});
  TestClient a;
  ASSERT_TRUE(connectClient(&a, port));
  ByteString payload;
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload[0], 5);
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload[0], 2);
  ASSERT_TRUE(nextMessage(&a, &payload));
  // Kind 4, a 2-byte big-endian count (0, 6), then a type code and text for each. Types 0 to 3
  // become 1 to 4, while 4 and -1 both become 1.
  ByteString expected = ByteString{4, 0, 6} + ByteString{1} + str("a") + ByteString{2} + str("b") +
                   ByteString{3} + str("c") + ByteString{4} + str("d") + ByteString{1} +
                   str("e") + ByteString{1} + str("f");
  EXPECT_EQ(payload, expected);
  // PendingNotifications is shared with the server threads, so it is read under the global lock.
  lockGlobal();
  EXPECT_TRUE(PendingNotifications.empty());
  unlockGlobal();
  // An empty delivery with a client connected still sends a message, with count 0.
  deliverNotifications({});
  ASSERT_TRUE(nextMessage(&a, &payload));
  EXPECT_EQ(payload, (ByteString{4, 0, 0}));
}

struct DispatchCase {
  const char* name;
  std::vector<ByteString> frames;
  std::vector<Command> queued;
};

// The rows show evaluate mode 1 queues "expr" while modes 0 and 2 queue "excerpt", a frame of only
// a kind byte queues empty fields, and an interrupt removes queued inputs but keeps other
// commands.
TEST_F(MessagesTest, ClientMessagesBecomeQueuedCommands) {
  const DispatchCase cases[] = {
      {"input", {inputMessage(-5, "x <- 1")}, {{"input", "x <- 1", "", -5}}},
      {"input of the kind byte only", {{1}}, {{"input", "", "", 0}}},
      {"environment request", {environmentRequest("req")}, {{"env", "req", "", 0}}},
      {"evaluate, mode 1", {evaluateMessage(1, "r1", "1+1")}, {{"expr", "r1", "1+1", 0}}},
      {"evaluate, mode 0", {evaluateMessage(0, "r2", "x")}, {{"excerpt", "r2", "x", 0}}},
      {"evaluate, mode 2", {evaluateMessage(2, "r3", "y")}, {{"excerpt", "r3", "y", 0}}},
      {"evaluate cut after its mode", {{3, 1}}, {{"expr", "", "", 0}}},
      {"extra bytes are not read",
       {environmentRequest("e") + ByteString{9, 9}},
       {{"env", "e", "", 0}}},
      {"kind 0 is dropped", {{0, 1, 2}}, {}},
      {"kind 5 is dropped", {{5}}, {}},
      {"interrupt drops the queued inputs",
       {inputMessage(1, "a"), environmentRequest("e"), inputMessage(2, "b"), interruptMessage()},
       {{"env", "e", "", 0}}},
  };
  TestClient a;
  connectGreeted(&a);
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    lockGlobal();
    // Cleared under the lock so each row sees only the commands its own frames queue.
    CommandQueue.clear();
    unlockGlobal();
    for (const ByteString& frame : c.frames) sendFrame(&a, frame);
    // Because this connection's frames are dispatched in order, the marker being queued last
    // proves every earlier frame was handled, including the dropped kinds that queue nothing.
    sendFrame(&a, environmentRequest("marker"));  // this connection's frames come in order
    ASSERT_TRUE(waitForLastQueued("marker"));
    std::vector<Command> queued = queuedCommands();
    // The extra command is the marker itself.
    ASSERT_EQ(queued.size(), c.queued.size() + 1);
    for (size_t i = 0; i < c.queued.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(queued[i].kind, c.queued[i].kind);
      EXPECT_EQ(queued[i].text, c.queued[i].text);
      EXPECT_EQ(queued[i].code, c.queued[i].code);
      // Client numbers are compared only for inputs; the other rows give 0 without meaning it.
      if (c.queued[i].kind == "input") {
        EXPECT_EQ(queued[i].clientId, c.queued[i].clientId);
      }
    }
  }
}

struct FindCase {
  ClientEntry entry;
  int32_t index;
};

// Number 1 appears on sockets 9 and 12, so matching the number alone could not tell them apart,
// and {1, 7} misses although both halves appear in the list.
TEST_F(MessagesTest, FindClientMatchesNumberAndSocketTogether) {
  const FindCase cases[] = {
      {{1, 12}, 2}, {{0, 7}, 0}, {{1, 9}, 1}, {{1, 7}, -1}, {{2, 12}, -1},
  };
  // ClientList is replaced and cleared while the global lock is held, across every findClient
  // call, so server threads never see these entries.
  lockGlobal();
  ClientList = {{0, 7}, {1, 9}, {1, 12}};
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entry.id) + "/" + std::to_string(c.entry.socket));
    // Captured so a test can check the not-found line is printed on a miss and nothing on a hit.
    testing::internal::CaptureStderr();
    EXPECT_EQ(findClient(c.entry), c.index);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.index < 0 ? "Client id not found.\n" : "");
  }
  ClientList.clear();
  unlockGlobal();
}

}  // namespace
