#include "server/network.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/threads.h"
#include "platform/process.h"
#include "server/client_list.h"
#include "server/senders.h"

// Prints the failed set-up step with its error number on standard output
// and returns result.
static int setupFailure(const char* step, int result) {
  std::printf("Error calling %s(): %d\n", step, netLastError());
  std::fflush(stdout);
  return result;
}

// Ends the process from the server thread. R runs on in the main thread, so
// no static destructors may run under it: flush the streams and leave.
[[noreturn]] static void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

int Network::open(int port) {
  listenSocket = netSocket();
  if (listenSocket < 0) return setupFailure("socket", -1);
  if (netSetReuseAddress(listenSocket) != 0) return setupFailure("setsockopt", -1);
  netLoopbackAddress(&listenAddress, port);
  if (netBind(listenSocket, &listenAddress) != 0) return setupFailure("bind", -2);
  if (netListen(listenSocket, 5) != 0) return setupFailure("listen", -3);
  return 0;
}

// Hands the connection to a detached receiving thread, which owns the entry
// from then on. A connection whose thread cannot start is closed at once.
static void serveConnection(int socket) {
  ClientEntry* entry = new ClientEntry();
  entry->socket = socket;
  ThreadHandle thread;
  if (startThread(&thread, clientThread, entry) == 0) {
    detachThread(&thread);
    return;
  }
  netClose(socket);
  delete entry;
}

int Network::run(int port) {
  processBlockInterrupts();  // the client threads inherit the mask
  std::string directory = currentDirectory();
  lockGlobal();
  lastWorkingDirectory = directory;
  unlockGlobal();
  if (open(port) < 0) {
    std::printf("Error during server startup. Please consult debug log for details.\n");
    endProcess(-1);
  }
  for (;;) {
    int socket = netAccept(listenSocket, &peerAddress);
    if (socket < 0) break;
    serveConnection(socket);
  }
  std::string text = netErrorText(netLastError());
  std::fprintf(stderr, "%s: %s\n", text.c_str(), text.c_str());
  endProcess(-3);
}
