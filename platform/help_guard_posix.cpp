#include "platform/help_guard.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <R_ext/eventloop.h>

static bool (*admitConnection)(int connection) = nullptr;

// Set on R's thread only; every other thread sees false and never looks at
// R's handler list.
static thread_local bool onGuardedThread = false;

void helpGuardInstall(bool (*admit)(int connection)) {
  admitConnection = admit;
  onGuardedThread = true;
}

// Whether R's event loop watches listening with an input handler, as it
// watches its help server's socket. R's socket connections (socketAccept,
// serverSocket) accept from R code instead.
static bool watchedByR(int listening) {
  for (const InputHandler* h = R_InputHandlers; h != nullptr; h = h->next)
    if (h->fileDescriptor == listening) return true;
  return false;
}

// The accept() that R's help server calls: the executable's definition
// comes before the C library's for every module R loads. It runs inside R's
// handler, so it calls nothing of R's. Under the sanitizers accept4 is
// their interceptor, which keeps their view of descriptors.
extern "C" int accept(int listening, sockaddr* __restrict address,
                      socklen_t* __restrict length) {
  int connection = accept4(listening, address, length, 0);
  if (connection < 0 || !onGuardedThread || !watchedByR(listening)) return connection;
  int kept = errno;
  if (admitConnection(connection)) {
    errno = kept;
    return connection;
  }
  close(connection);
  errno = ECONNABORTED;
  return -1;
}
