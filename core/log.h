// Progress and log lines on standard output, gated by the verbosity level
// that -v sets.
#pragma once

#include <cstdint>
#include <string>

// Set once by main from -v, before any other thread exists; read-only after.
extern int32_t Verbosity;

// Writes text and a line end to standard output and flushes it. The text is
// written as it is, never taken as a format.
void printLine(const char* text);

// printLine when Verbosity is at least level; otherwise nothing.
void logMessage(const std::string& text, int32_t level);
