// Sends one message to every connected client.
#pragma once

#include "core/wire.h"

// Frames the payload with its 8-byte length and sends it to every client
// under GlobalLock; with nobody connected it goes nowhere. The caller keeps
// the payload. REQUIRES: GlobalLock not held.
void broadcast(const MessageBuffer& payload);
