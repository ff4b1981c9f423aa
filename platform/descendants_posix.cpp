// Finds this process's descendants by the parent links in /proc and signals
// each through a pidfd, so that a pid freed and reused meanwhile by another
// process is never signalled; tells from /proc which child a thread of this
// process is blocked waiting for.
#include "platform/descendants.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  unsigned long long startTime;  // clock ticks after boot; with pid, names one process
};

// Reads the parent and start time from /proc/<pid>/stat. The command name,
// in parentheses, may hold blanks and parentheses: the fields are counted
// from its last ')'.
static bool readProcessEntry(pid_t pid, ProcessEntry* out) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char text[1024];
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  const char* fields = std::strrchr(text, ')');
  if (fields == nullptr) return false;
  int parent = 0;
  unsigned long long startTime = 0;
  // State, parent, then 17 fields up to the start time (field 22 of stat).
  int got = std::sscanf(fields + 1,
                        " %*c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s"
                        " %*s %*s %llu",
                        &parent, &startTime);
  if (got != 2) return false;
  *out = ProcessEntry{pid, static_cast<pid_t>(parent), startTime};
  return true;
}

static std::vector<ProcessEntry> readProcessTable() {
  std::vector<ProcessEntry> table;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return table;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    ProcessEntry process;
    if (*end == '\0' && pid > 0 && readProcessEntry(static_cast<pid_t>(pid), &process))
      table.push_back(process);
  }
  closedir(proc);
  return table;
}

// The table's descendants of root, parents before children. /proc is read
// one process at a time, so a parent's pid may have passed to a newer
// process by the time it was read: a child counts only when it started no
// earlier than the parent it is linked to.
static std::vector<ProcessEntry> descendantsIn(const std::vector<ProcessEntry>& table,
                                               const ProcessEntry& root) {
  std::vector<ProcessEntry> found{root};
  for (size_t next = 0; next < found.size(); next++) {
    for (const ProcessEntry& p : table) {
      if (p.parent == found[next].pid && p.pid != root.pid &&
          p.startTime >= found[next].startTime)
        found.push_back(p);
    }
  }
  found.erase(found.begin());
  return found;
}

// The pidfd calls go through syscall(2): the C library's <sys/pidfd.h> in
// some releases declares them without C linkage, so C++ cannot link them.
static int openPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

static void sendThroughPidfd(int pidfd, int signal) {
  syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

// The pidfd holds whichever process has the pid when it is opened; the
// start time read after that says whether it is still the one found.
static void signalIfSame(const ProcessEntry& process, int signal) {
  int pidfd = openPidfd(process.pid);
  if (pidfd < 0) return;  // gone
  ProcessEntry now;
  if (readProcessEntry(process.pid, &now) && now.startTime == process.startTime)
    sendThroughPidfd(pidfd, signal);
  close(pidfd);
}

// The process table and this process's own entry, which roots its
// descendants.
static bool readTableAndSelf(std::vector<ProcessEntry>* table, ProcessEntry* self) {
  *table = readProcessTable();
  return readProcessEntry(getpid(), self);
}

void descendantsSignal(int signal) {
  std::vector<ProcessEntry> table;
  ProcessEntry self;
  if (!readTableAndSelf(&table, &self)) return;
  for (const ProcessEntry& process : descendantsIn(table, self)) signalIfSame(process, signal);
}

void descendantsSignalTree(const ProcessIdentity& root, int signal) {
  std::vector<ProcessEntry> table;
  ProcessEntry self;
  if (!readTableAndSelf(&table, &self)) return;
  for (const ProcessEntry& process : descendantsIn(table, self)) {
    if (process.pid != root.pid || process.startTime != root.startTime) continue;
    signalIfSame(process, signal);
    for (const ProcessEntry& below : descendantsIn(table, process)) signalIfSame(below, signal);
    return;
  }
}

bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.pid == b.pid && a.startTime == b.startTime;
}

// The call a thread is blocked in, from /proc/<pid>/task/<tid>/syscall: its
// number, then its arguments in hexadecimal; "running" while it runs, -1
// when it is stopped outside a call. The kernel lets a process read this of
// its own threads.
static bool readBlockedCall(int threadId, long* number, unsigned long* first,
                            unsigned long* second) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", threadId);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  int got = std::fscanf(file, "%ld %lx %lx", number, first, second);
  std::fclose(file);
  return got == 3;
}

// The one pid a wait call waits for; 0 or negative when it is no wait, or
// waits for any child or a process group.
static pid_t waitedPid(long number, unsigned long first, unsigned long second) {
  if (number == SYS_wait4) return static_cast<pid_t>(first);
  if (number == SYS_waitid && first == P_PID) return static_cast<pid_t>(second);
  return 0;
}

bool descendantsWaitedOn(int threadId, ProcessIdentity* child) {
  long number = 0;
  unsigned long first = 0;
  unsigned long second = 0;
  if (!readBlockedCall(threadId, &number, &first, &second)) return false;
  pid_t pid = waitedPid(number, first, second);
  ProcessEntry entry;
  if (pid <= 0 || !readProcessEntry(pid, &entry) || entry.parent != getpid()) return false;
  *child = ProcessIdentity{static_cast<int>(pid), entry.startTime};
  return true;
}
