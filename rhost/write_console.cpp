// R's console output and event callbacks. Output goes to standard output
// only, never to the clients.
#include <R.h>

#include <cstdio>
#include <cstring>

#include "rhost/callbacks.h"
#include "rhost/host_state.h"
#include "rhost/write_console.h"
#include "server/senders.h"

static const char kRed[] = "\x1b[38;5;196m";
static const char kBlue[] = "\x1b[38;5;21m";
static const char kReset[] = "\x1b[0m";

// The length R passes is not used: the text ends at its first NUL.
void rWriteConsoleEx(const char* text, int, int type) {
  R_ProcessEvents();  // before any C++ object exists: it may long-jump
  const char* colour = nullptr;
  if (type == 1) {
    hostState.errorSeen = true;
    colour = kRed;
  } else if (type == 2 || type == 3) {
    colour = kBlue;
  }
  if (colour != nullptr) std::fputs(colour, stdout);
  std::fwrite(text, 1, std::strlen(text), stdout);
  if (colour != nullptr) std::fputs(kReset, stdout);
  std::fflush(stdout);
}

void printRedLine(const char* line) {
  std::fputs(kRed, stdout);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fputs(kReset, stdout);
  std::fflush(stdout);
}

void rCallBack(void) {}

void rBusy(int which) {
  try {
    sendBusy(which == 1 ? 1 : 0);
  } catch (...) {
    // Out of memory: the clients miss one busy report.
  }
}
