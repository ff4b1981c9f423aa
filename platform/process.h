// Process-level services that Tarn took from the Windows runtime.
//  - _putenv("NAME=value")          -> processPutEnv
//  - the linker's stack reserve      -> processSetStackLimit
//  - _getcwd                         -> processWorkingDirectory
#pragma once

#include <cstddef>
#include <string>

// Puts "NAME=value" into the environment (a copy of it). Returns 0 or -1.
int processPutEnv(const std::string& assignment);

// Raises the main thread's stack limit to bytes (within the hard limit).
// Call first thing in main, before R starts: R sizes its stack checks from
// the limit, and the main thread's stack grows up to it. Returns 0 or -1.
int processSetStackLimit(size_t bytes);

// Blocks SIGINT in the calling thread and in the threads it starts later, so
// that an interrupt reaches R's thread.
void processBlockInterrupts();

// The whole working directory, or an empty text when it cannot be read.
std::string processWorkingDirectory();
