// Process-level services that Tarn took from the Windows runtime.
//  - _putenv("NAME=value")          -> processPutEnv
//  - the linker's stack reserve      -> processSetStackLimit
//  - _getcwd                         -> processWorkingDirectory
//  - RemoveDirectory, over a tree     -> processRemoveTree
// processOpenStandardStreams has no counterpart: a Windows program started
// without standard handles gets no socket or file in their place.
#pragma once

#include <cstddef>
#include <string>

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is not open, as
// daemons do: the system gives every new socket or file the lowest free
// descriptor, so one of them would otherwise take a standard stream's
// number and receive what is written to that stream. Call first thing in
// main, before anything opens a descriptor. Returns 0, or -1 when /dev/null
// cannot be opened.
int processOpenStandardStreams();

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

// Removes path and everything under it; symbolic links are removed, never
// followed. Any thread may call it. Returns 0, or -1 when something could
// not be removed.
int processRemoveTree(const char* path);
