#include "platform/help_guard.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <R_ext/eventloop.h>

// R's handler for its help server's listening socket; in R itself no other
// handler listens. Once it is known, any handler calling it is a help
// server's, the same after a restart.
static InputHandlerProc acceptConnection = nullptr;

static bool (*admitConnection)(int connection) = nullptr;

// /dev/null, put in place of a refused connection: R's read of it fails,
// and R then closes it and drops its handler, sending nothing.
static int standIn = -1;

static bool isListeningSocket(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

// Closes the connection under R's handler: the descriptor number stays
// R's, so R's own close later cannot hit another file.
static void closeUnread(const InputHandler* handler) {
  while (dup3(standIn, handler->fileDescriptor, O_CLOEXEC) < 0 && errno == EINTR) {
  }
}

extern "C" {
// R's accepting handler, then the check of each connection it added a
// handler for (R appends them). R's handler may long-jump (it raises an
// error when out of memory): nothing here needs destroying.
static void acceptAdmitted(void* userData) {
  InputHandler* last = R_InputHandlers;
  while (last != nullptr && last->next != nullptr) last = last->next;
  acceptConnection(userData);
  for (InputHandler* h = last != nullptr ? last->next : R_InputHandlers; h != nullptr;
       h = h->next)
    if (!admitConnection(h->fileDescriptor)) closeUnread(h);
}
}

static bool isUnguardedHelpServer(const InputHandler* h) {
  if (h->handler == acceptAdmitted || h->handler == nullptr) return false;
  if (acceptConnection != nullptr) return h->handler == acceptConnection;
  return isListeningSocket(h->fileDescriptor);
}

int helpGuardInstall(bool (*admit)(int connection)) {
  if (standIn < 0) standIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (standIn < 0) return -1;
  admitConnection = admit;
  for (InputHandler* h = R_InputHandlers; h != nullptr; h = h->next) {
    if (!isUnguardedHelpServer(h)) continue;
    acceptConnection = h->handler;
    h->handler = acceptAdmitted;
  }
  return 0;
}
