// Sends one message to every connected client.
#pragma once

#include "core/wire.h"

// Frames the payload with its 8-byte length, sends it to every client under
// GlobalLock, and deletes payload, also when nobody is connected.
// REQUIRES: GlobalLock not held.
void broadcast(MessageBuffer* payload);
