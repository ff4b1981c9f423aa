// Notification lists and their delivery as ServerNotifications.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Notification {
  std::string text;
  int32_t type = 0;
};

// Lists that arrived while no client was connected. Guarded by GlobalLock.
// Never destroyed, like all state that threads share.
extern std::vector<Notification>& PendingNotifications;

// Broadcasts list as one message when a client is connected; otherwise
// keeps copies in PendingNotifications. REQUIRES: GlobalLock not held.
void deliverNotifications(const std::vector<Notification>& list);
