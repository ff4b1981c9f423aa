// The command line: -p TCP port, -h help port, -v verbosity, -r R
// installation path, -vela command-routine mode.
#pragma once

#include <cstdint>
#include <string>

struct Settings {
  int32_t tcpPort = 27000;
  int32_t helpPort = 27001;
  int32_t verbosity = 0;
  std::string rHome;
  bool velaMode = false;
};

// Never fails: unknown arguments are ignored, numbers are read as atoi reads
// them, an option without a value keeps its default, the last value wins.
Settings parseCommandLine(int argc, const char* const* argv);
