// A connection's receiving thread: registers the connection, has the current
// state sent to every client, turns the received bytes into frames for the
// dispatcher, and unregisters and closes the connection when it ends.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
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
  GlobalLockGuard guard;
  entry->id = static_cast<int32_t>(ClientList.size());
  ClientList.push_back(*entry);
}

// Prompt and working directory, notifications held back while nobody was
// connected, and the ready message once R is ready, to every client.
static void sendCurrentState() {
  sendPrompt();
  sendWorkingDirectory();
  std::vector<Notification> pending;
  {
    GlobalLockGuard guard;
    pending.swap(PendingNotifications);
  }
  if (!pending.empty()) deliverNotifications(pending);
  if (hostState.ready.load()) sendReady();
}

// The line on standard error for a message of length bytes that the memory
// available cannot hold, received of them so far, the first headSize of
// which are at head. The client learns of the loss by its connection
// closing, so the line names the connection, and the client id that an
// input carries.
static void reportMessageTooLarge(const ClientEntry& entry, const uint8_t* head, size_t headSize,
                                  uint64_t length, uint64_t received) {
  char sender[64];
  int32_t clientId = 0;
  if (inputClientId(head, headSize, &clientId))
    std::snprintf(sender, sizeof sender, "connection %d, client id %d", entry.id, clientId);
  else
    std::snprintf(sender, sizeof sender, "connection %d", entry.id);
  char arrival[64] = "";
  if (received < length)
    std::snprintf(arrival, sizeof arrival, " (%llu of them received)",
                  static_cast<unsigned long long>(received));
  std::fprintf(stderr,
               "Closed %s: a message of %llu bytes does not fit in the memory available%s\n",
               sender, static_cast<unsigned long long>(length), arrival);
  std::fflush(stderr);
}

// Hands a complete payload to the dispatcher. Returns false, having said
// so, when the memory available could not hold its text or queue entry.
static bool dispatchPayload(const ClientEntry& entry, std::vector<uint8_t> payload) {
  uint8_t head[5] = {};  // enough to name the sender once the payload is gone
  size_t headSize = std::min(payload.size(), sizeof head);
  std::copy(payload.begin(), payload.begin() + headSize, head);
  uint64_t length = payload.size();
  if (dispatchClientMessage(MessageReader(std::move(payload))) == 0) return true;
  reportMessageTooLarge(entry, head, headSize, length, length);
  return false;
}

// Dispatches each frame as soon as its last byte is in; its payload moves on
// without a copy. Returns when the peer closed the connection, it failed,
// a frame announced a negative length, after which the stream cannot be
// cut into frames again, or a frame did not fit in the memory available:
// that frame is dropped whole, and the connection ends so that its client
// knows.
static void receiveFrames(const ClientEntry& entry) {
  FrameAssembler frames;
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  for (;;) {
    long n = netRecv(entry.socket, buffer.data(), buffer.size());
    if (n <= 0) return;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      bool complete = false;
      at += frames.feed(buffer.data() + at, static_cast<size_t>(n) - at, &complete);
      if (complete && !dispatchPayload(entry, frames.takePayload())) return;
      if (frames.outOfMemory)
        reportMessageTooLarge(entry, frames.bytes.data(), frames.bytes.size(),
                              static_cast<uint64_t>(frames.expectedLength), frames.bytes.size());
      if (frames.stopped()) return;
    }
  }
}

static void unregisterClient(const ClientEntry& entry) {
  GlobalLockGuard guard;
  int32_t index = findClient(entry);
  if (index >= 0) ClientList.erase(ClientList.begin() + index);
}

// Memory that runs out while a connection is served ends that connection
// only; what a message's size decides is reported by receiveFrames.
void* clientThread(void* arg) {
  std::unique_ptr<ClientEntry> entry(static_cast<ClientEntry*>(arg));
  bool registered = false;
  try {
    registerClient(entry.get());
    registered = true;
    sendCurrentState();
    receiveFrames(*entry);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Closed connection %d: not enough memory to serve it\n", entry->id);
    std::fflush(stderr);
  }
  if (registered) unregisterClient(*entry);
  netClose(entry->socket);  // only once no broadcast can reach it
  return nullptr;
}
