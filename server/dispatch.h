// Turns one client message into an operation of the command queue.
#pragma once

#include "core/wire.h"

// Handles one frame; its strings move on into the queue. Unknown kinds are
// dropped.
void dispatchClientMessage(MessageReader reader);
