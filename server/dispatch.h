// Turns one client message into an operation of the command queue.
#pragma once

#include "core/wire.h"

// Handles the frame and deletes reader. Unknown kinds are dropped.
void dispatchClientMessage(MessageReader* reader);
