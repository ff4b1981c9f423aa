// The run sequence: the lock, the server thread, then R in this thread.
#pragma once

#include <cstdint>

void runProgram(int32_t tcpPort, int32_t helpPort, bool velaMode);

// Prints text as a progress line when Verbosity is above 2.
void printProgress(const char* text);
