/*
 * Writes flushed lines to standard output, filtered by the global Verbosity threshold.
 */
#include "core/log.h"

#include <cstdio>

int32_t Verbosity = 0;

void printLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void logMessage(const std::string& text, int32_t level) {
  if (Verbosity >= level) printLine(text.c_str());
}
