// Entry point: reads the command line, puts -r into R_HOME, and hands over
// to the run sequence.
#include <string>

#include "core/command_line.h"
#include "core/log.h"
#include "core/run.h"
#include "core/variant.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  processOpenStandardStreams();
  processSetStackLimit(kMainStackBytes);
  Settings settings = parseCommandLine(argc, argv);
  Verbosity = settings.verbosity;
  printProgress(kStartingText);
  printProgress(kRHomeChecksText);
  if (settings.rHome.size() >= 2) {
    printProgress("Setting R_HOME to:");
    printProgress(settings.rHome.c_str());
    processPutEnv("R_HOME=" + settings.rHome);
  }
  runProgram(settings.tcpPort, settings.helpPort, settings.velaMode);
  return 0;
}
