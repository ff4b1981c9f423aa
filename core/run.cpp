#include "core/run.h"

#include <thread>

#include "core/log.h"
#include "core/threads.h"
#include "core/variant.h"
#include "rhost/start_r.h"
#include "server/network.h"

// The one server object; lives as long as the process.
static Network* network;

void printProgress(const char* text) {
  if (Verbosity > 2) printLine(text);
}

void runProgram(int32_t tcpPort, int32_t helpPort, bool velaMode) {
  printProgress(kInitMutexText);
  initGlobalLock();
  printProgress(kCreatingNetworkText);
  network = new Network();
  printProgress(kStartingNetworkText);
  std::thread server(&Network::run, network, tcpPort);
  printProgress(kStartingRText);
  startR(helpPort, velaMode);
  printProgress("R Stopped.");
  // The server thread has no stop operation; the process's exit ends it.
  server.detach();
  printProgress("Program end.");
}
