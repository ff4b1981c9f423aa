// Turns one client message into an operation of the command queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/wire.h"

// What dispatchClientMessage returns when the memory available cannot hold
// the message's text or its place in the queue.
enum : int { kMessageTooLarge = -1 };

// Handles one frame; its strings move on into the queue. Unknown kinds are
// dropped. Returns 0, or kMessageTooLarge with nothing of the message
// queued.
int dispatchClientMessage(MessageReader reader);

// Whether the first size bytes of a payload begin a console input and hold
// its client id, which then goes to *clientId.
bool inputClientId(const uint8_t* payload, size_t size, int32_t* clientId);
