/*
 * Sends a notification list to every client as one message of kind 4, or queues copies while
 * nobody is connected; the emptiness check and the queueing share one lock hold, so one call never
 * both sends and queues.
 */
#include "server/notifications.h"

#include "core/threads.h"
#include "server/broadcast.h"
#include "server/client_list.h"

std::vector<Notification>& PendingNotifications = *new std::vector<Notification>();

// Types 1 to 3 have their own code on the wire; any other type travels as 1.
static uint8_t typeCode(int32_t type) {
  // Type 1 goes out as 2 and 3 as 4, while 0 or 7 go out as 1.
  return type >= 1 && type <= 3 ? static_cast<uint8_t>(type + 1) : 1;
}

void deliverNotifications(const std::vector<Notification>& list) {
  lockGlobal();
  bool connected = !ClientList.empty();
  if (!connected)
    PendingNotifications.insert(PendingNotifications.end(), list.begin(), list.end());
  unlockGlobal();
  if (!connected) return;
  MessageBuffer message;
  message.writeByte(4);
  message.writeInt16(static_cast<uint16_t>(list.size()));  // count modulo 65536
  for (const Notification& n : list) {
    message.writeByte(typeCode(n.type));
    message.writeString(n.text);
  }
  broadcast(message);
}
