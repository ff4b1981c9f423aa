/*
 * Reads argv into Settings: each option word stays pending until the next non-option argument
 * gives its value, and anything absent keeps its default.
 */
#include "core/command_line.h"

#include <cstdlib>
#include <cstring>

// atoi's reading, without its undefined behaviour on overflow.
static int32_t toInt(const char* text) {
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

static bool isOptionWord(const char* arg) {
  // arg[1] is tested for the null first because strchr also matches the terminator.
  return arg[0] == '-' && arg[1] != '\0' && std::strchr("phvr", arg[1]) != nullptr &&
         arg[2] == '\0';
}

Settings parseCommandLine(int argc, const char* const* argv) {
  Settings settings;
  char pending = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (isOptionWord(arg)) {
      // A second option word before any value replaces the first, which then keeps its default.
      pending = arg[1];
    } else if (std::strcmp(arg, "-vela") == 0) {
      settings.velaMode = true;
    } else if (pending != 0) {
      switch (pending) {
        case 'p': settings.tcpPort = toInt(arg); break;
        case 'h': settings.helpPort = toInt(arg); break;
        case 'v': settings.verbosity = toInt(arg); break;
        case 'r': settings.rHome = arg; break;
      }
      pending = 0;
    }
  }
  return settings;
}
