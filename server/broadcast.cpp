#include "server/broadcast.h"

#include "core/threads.h"
#include "platform/net.h"
#include "server/client_list.h"

// Server frame: 8-byte unsigned length, most significant byte first, then the
// payload, written to each client in one go. A send that fails is not
// reported: the client's own receiving thread sees the connection end and
// unregisters it. A client that stopped reading is cut off, so that it
// cannot hold the lock, and everyone else's messages, for longer than the
// send timeout.
void broadcast(const MessageBuffer& payload) {
  MessageBuffer header;
  header.writeUInt64(payload.size());
  lockGlobal();
  for (const ClientEntry& client : ClientList) {
    if (netSendFrame(client.socket, header.data(), header.size(), payload.data(),
                     payload.size()) == kNetSendStalled)
      netShutdown(client.socket);
  }
  unlockGlobal();
}
