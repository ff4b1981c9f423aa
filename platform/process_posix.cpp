/*
 * Each function wraps one POSIX call or a short loop of them; none shares state with another, so
 * they can be called in any order, except that the header asks for the standard streams and the
 * stack limit first thing in main.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

int processOpenStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    // fcntl fails with EBADF only for a closed descriptor; an open one, or any other error, leaves
    // fd as it is.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below fd are open, so fd is the lowest free one.
    if (open("/dev/null", O_RDWR) < 0) return -1;
  }
  return 0;
}

int processPutEnv(const std::string& assignment) {
  size_t eq = assignment.find('=');
  // The first '=' splits name from value: "R_X=a=b" sets R_X to "a=b", and "R_X=" sets it empty.
  if (eq == std::string::npos) return -1;
  std::string name = assignment.substr(0, eq);
  return setenv(name.c_str(), assignment.c_str() + eq + 1, 1) == 0 ? 0 : -1;
}

int processSetStackLimit(size_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return -1;
  rlim_t wanted = bytes;
  // Only the soft limit changes: asking 64 MiB under an 8 MiB hard limit sets 8 MiB.
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_STACK, &limit) == 0 ? 0 : -1;
}

void processBlockInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string processWorkingDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return std::string();
    // ERANGE means the path did not fit, so the buffer doubles (256, 512, 1024...) until it does.
    buffer.resize(buffer.size() * 2);
  }
}

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // std::remove deletes files and empty directories alike; an entry already gone counts as
  // removed.
  return std::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

int processRemoveTree(const char* path) {
  // Depth first, so that each directory is empty when its turn comes.
  const int kOpenDirectories = 16;
  // FTW_PHYS reports a link as itself, so the link is removed and its target kept.
  return nftw(path, removeEntry, kOpenDirectories, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
}
