// Starts the embedded R in the calling (main) thread and runs its loop.
#pragma once

#include <cstdint>

// Returns only if R's loop returns; R's quit ends the process.
void startR(int32_t helpPort, bool velaMode);
