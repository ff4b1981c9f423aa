// The processes that descend from Tarn: the programs R started (system(),
// an editor, a pipe) and whatever those started in turn. On Windows R's own
// wait for a child program ends it on a user break; on Linux the break must
// be passed on to them, as a terminal passes Ctrl-C to its foreground
// process group. Tarn's process group is never signalled as a whole: the
// program that started Tarn may share it.
#pragma once

// One process: its pid with its start time, which together name it even
// after the pid has passed to another process.
struct ProcessIdentity {
  int pid = 0;
  unsigned long long startTime = 0;
};

bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b);

// The child of this process that the thread threadId (a kernel thread id
// of this process) is blocked waiting for, by its pid (wait4, waitpid,
// waitid), as R's system() and edit() wait. False when the thread runs or
// waits for anything else, such as any child at all.
bool descendantsWaitedOn(int threadId, ProcessIdentity* child);

// Sends signal to every process that descends from this one and still is
// the process it was when the process table was read. Needs pidfds (Linux
// 5.3 or later). Safe from any thread; reads /proc, so call it without
// holding a lock.
void descendantsSignal(int signal);

// The same for root, when it still descends from this process, and for
// every process that descends from root.
void descendantsSignalTree(const ProcessIdentity& root, int signal);
