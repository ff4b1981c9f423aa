// A connection's receiving thread: registers the connection, has the current
// state sent to every client, turns the received bytes into frames for the
// dispatcher, and unregisters and closes the connection when it ends.
#include <memory>
#include <vector>

#include "core/threads.h"
#include "core/wire.h"
#include "platform/net.h"
#include "rhost/host_state.h"
#include "server/client_list.h"
#include "server/dispatch.h"
#include "server/network.h"
#include "server/notifications.h"
#include "server/senders.h"

static const size_t kReceiveBufferSize = 8096;

// The connection number is the count of registered connections, so it can
// repeat; the socket tells such connections apart.
static void registerClient(ClientEntry* entry) {
  lockGlobal();
  entry->id = static_cast<int32_t>(ClientList.size());
  ClientList.push_back(*entry);
  unlockGlobal();
}

// Prompt and working directory, notifications held back while nobody was
// connected, and the ready message once R is ready, to every client.
static void sendCurrentState() {
  sendPrompt();
  sendWorkingDirectory();
  std::vector<Notification> pending;
  lockGlobal();
  pending.swap(PendingNotifications);
  unlockGlobal();
  if (!pending.empty()) deliverNotifications(pending);
  if (hostState.ready.load()) sendReady();
}

// Dispatches each frame as soon as its last byte is in; its payload moves on
// without a copy. Returns when the peer closed the connection, it failed,
// or a frame announced a negative length, after which the stream cannot be
// cut into frames again.
static void receiveFrames(int socket) {
  FrameAssembler frames;
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  for (;;) {
    long n = netRecv(socket, buffer.data(), buffer.size());
    if (n <= 0) return;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      bool complete = false;
      at += frames.feed(buffer.data() + at, static_cast<size_t>(n) - at, &complete);
      if (complete) dispatchClientMessage(MessageReader(frames.takePayload()));
      else if (frames.badPrefix()) return;
    }
  }
}

static void unregisterClient(const ClientEntry& entry) {
  lockGlobal();
  int32_t index = findClient(entry);
  if (index >= 0) ClientList.erase(ClientList.begin() + index);
  unlockGlobal();
}

void* clientThread(void* arg) {
  std::unique_ptr<ClientEntry> entry(static_cast<ClientEntry*>(arg));
  registerClient(entry.get());
  sendCurrentState();
  receiveFrames(entry->socket);
  unregisterClient(*entry);
  netClose(entry->socket);  // only once no broadcast can reach it
  return nullptr;
}
