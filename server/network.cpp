#include "server/network.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/process_end.h"
#include "core/threads.h"
#include "platform/process.h"
#include "server/admission.h"
#include "server/client_list.h"
#include "server/senders.h"

// Prints the failed set-up step with its error number on standard output
// and returns result.
static int setupFailure(const char* step, int result) {
  std::printf("Error calling %s(): %d\n", step, netLastError());
  std::fflush(stdout);
  return result;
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

// A client that takes no bytes for this long is cut off (see broadcast).
static const int kSendTimeoutSeconds = 5;

// How long the accept loop rests when descriptors or memory run short.
static const auto kShortagePause = std::chrono::milliseconds(100);

// Hands the connection to a detached receiving thread, which owns the entry
// from then on. A connection whose thread cannot start is closed at once.
static void serveConnection(int socket) {
  // Small answers leave at once; a client that stops reading cannot hold
  // up the others for longer than the send timeout.
  netSetNoDelay(socket);
  netSetSendTimeout(socket, kSendTimeoutSeconds);
  auto entry = std::make_unique<ClientEntry>();
  entry->socket = socket;
  if (startDetachedThread(clientThread, entry.get()) == 0) {
    entry.release();
    return;
  }
  netClose(socket);
}

// Serves the connection when it is admitted, else closes it. Memory that
// runs out before its thread has taken it closes it too, with a line on
// standard error; the server thread goes on accepting.
static void takeConnection(Admission* admission, int socket) {
  try {
    if (admitConnection(admission, socket)) {
      serveConnection(socket);
      return;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Closed a connection: not enough memory to serve it\n");
    std::fflush(stderr);
  }
  netClose(socket);
}

// Out of descriptors (every local client can bring that about) or memory:
// the pending connections wait in the backlog until room frees up. Said
// once per shortage, on standard error.
static void waitOutShortage(bool* reported) {
  if (!*reported) {
    std::string text = netErrorText(netLastError());
    std::fprintf(stderr, "accept: %s; waiting for room to accept more connections\n",
                 text.c_str());
    std::fflush(stderr);
    *reported = true;
  }
  std::this_thread::sleep_for(kShortagePause);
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
  bool shortageReported = false;
  Admission admission;
  for (;;) {
    int socket = netAccept(listenSocket, &peerAddress);
    if (socket == kNetAcceptShortage) {
      waitOutShortage(&shortageReported);
      continue;
    }
    if (socket < 0) break;
    shortageReported = false;
    takeConnection(&admission, socket);
  }
  std::string text = netErrorText(netLastError());
  std::fprintf(stderr, "%s: %s\n", text.c_str(), text.c_str());
  endProcess(-3);
}
