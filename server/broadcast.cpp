#include "server/broadcast.h"

#include "core/threads.h"
#include "platform/net.h"
#include "server/client_list.h"

// Server frame: 8-byte unsigned length, most significant byte first, then the
// payload. A send that fails is not reported: the client's own receiving
// thread sees the connection end and unregisters it.
void broadcast(MessageBuffer* payload) {
  MessageBuffer header;
  header.writeUInt64(payload->size());
  lockGlobal();
  for (const ClientEntry& client : ClientList) {
    if (netSendAll(client.socket, header.data(), header.size()) == 0)
      netSendAll(client.socket, payload->data(), payload->size());
  }
  unlockGlobal();
  delete payload;
}
