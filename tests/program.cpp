/*
 * Runs a binary as a forked child with its standard output and error on pipes, then lets tests
 * wait for text it prints, for its exit, or for a connection to a port it serves. startProgram
 * fills the Program's pid and pipe fields, and readOutput drains those pipes into out and err.
 * waitForOutput, waitForExit and connectWithin call readOutput in short slices until a deadline
 * passes. killProgram, also run by the destructor and by startProgram itself, ends the child and
 * closes the pipes. The settings fields must be set before startProgram, because runChild reads
 * them in the child just before execv.
 */
#include "tests/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "tests/test_client.h"

using Clock = std::chrono::steady_clock;

// Kills and reaps a child still running, so a Program going out of scope leaves no child of its
// own behind.
Program::~Program() { killProgram(this); }

// Sets *fd to -1 either way, so a second call, as killProgram makes after waitForExit, closes
// nothing twice.
static void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Sets the child's limit of kind to value; ends the child when it cannot.
static void limitChild(int kind, long value) {
  // Soft and hard limits are both value, so the binary cannot raise its soft limit back up.
  rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (setrlimit(kind, &limit) != 0) _exit(126);
}

// Runs only in the forked child and never returns: it ends in the binary, or in exit status 127
// when execv fails. closedStreams are closed after the dup2 calls, so closing 0, 1 or 2 removes
// the stream just put there.
static void runChild(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv,
                     const std::vector<std::string>& unsetEnv, const Program& settings,
                     int inFd, int outFd, int errFd) {
  if (settings.openFileLimit > 0) limitChild(RLIMIT_NOFILE, settings.openFileLimit);
  if (settings.addressSpaceLimit > 0) limitChild(RLIMIT_AS, settings.addressSpaceLimit);
  // Without holdStandardInput, inFd is -1 and standard input comes from /dev/null opened here.
  dup2(inFd >= 0 ? inFd : open("/dev/null", O_RDONLY), 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  for (int fd : settings.closedStreams) close(fd);
  for (const std::string& name : unsetEnv) unsetenv(name.c_str());
  for (const std::string& entry : extraEnv) {
    // Only the first '=' splits, so "A=b=c" sets A to "b=c".
    size_t eq = entry.find('=');
    setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  // _exit keeps the child from running the parent's exit handlers or flushing stdio buffers copied
  // by fork.
  _exit(127);
}

const TarnBinary kTarnBinaries[2] = {{"tarn", TARN_BINARY}, {"tarn32", TARN32_BINARY}};

// Writes zero bytes into the pipe whose writing end is fd until it is full.
static void fillPipe(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking, so a write into the full pipe fails instead of waiting forever.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char zeros[4096] = {};
  while (write(fd, zeros, sizeof zeros) > 0) {
  }
  // A page too large for what is left still leaves room for a few bytes.
  while (write(fd, zeros, 1) > 0) {
  }
  // The child shares this open file description, so restoring the flags makes its writes wait, not
  // fail, while the pipe is full.
  fcntl(fd, F_SETFL, flags);
}

bool startProgram(Program* program, const std::string& binary,
                  const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv,
                  const std::vector<std::string>& unsetEnv) {
  // Reaps any earlier child and closes its pipes before the fields are reused.
  killProgram(program);
  program->out.clear();
  program->err.clear();
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  // Filled before fork, so the child's first write to standard output waits until the test reads.
  if (program->holdOutput) fillPipe(out[1]);
  int in[2] = {-1, -1};
  if (program->holdStandardInput && pipe2(in, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  // runChild never returns, so the lines after this run only in the parent.
  if (pid == 0)
    runChild(binary, args, extraEnv, unsetEnv, *program, in[0], out[1], err[1]);
  // The parent drops its writing ends, so reads see end of file once every writer has closed them.
  close(out[1]);
  close(err[1]);
  closeFd(&in[0]);
  program->inputPipe = in[1];
  program->pid = pid;
  program->stdoutPipe = out[0];
  program->stderrPipe = err[0];
  return true;
}

// kClosed: both pipes closed; kNothing: poll timed out or failed; kRead: a ready pipe was read or
// closed.
enum ReadResult { kClosed, kNothing, kRead };

// Reads whatever the child writes within waitMs.
static ReadResult readOutput(Program* program, int waitMs) {
  if (program->stdoutPipe < 0 && program->stderrPipe < 0) return kClosed;
  // poll ignores a negative descriptor, so a pipe already closed takes part no longer.
  pollfd fds[2] = {{program->stdoutPipe, POLLIN, 0}, {program->stderrPipe, POLLIN, 0}};
  if (poll(fds, 2, waitMs) <= 0) return kNothing;
  std::string* sinks[2] = {&program->out, &program->err};
  int* pipes[2] = {&program->stdoutPipe, &program->stderrPipe};
  for (int i = 0; i < 2; i++) {
    if (*pipes[i] < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    // At most 4096 bytes per pipe per call; end of file or a read error closes that pipe.
    ssize_t n = read(*pipes[i], buffer, sizeof buffer);
    if (n > 0) sinks[i]->append(buffer, n);
    else closeFd(pipes[i]);
  }
  return kRead;
}

static Clock::time_point deadline(double seconds) {
  // For example 0.05 becomes 50 ms; fractions of a millisecond are dropped.
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Reads the child's output until sink, one of its two texts, holds needle.
static bool waitForText(Program* program, const std::string* sink, const std::string& needle,
                        double timeoutSeconds) {
  Clock::time_point end = deadline(timeoutSeconds);
  // Text already present returns true even with a zero timeout; closing both pipes returns false
  // even if the child still runs.
  while (sink->find(needle) == std::string::npos) {
    if (Clock::now() > end || readOutput(program, 50) == kClosed) return false;
  }
  return true;
}

bool waitForOutput(Program* program, const std::string& needle, double timeoutSeconds) {
  return waitForText(program, &program->out, needle, timeoutSeconds);
}

bool waitForErrorOutput(Program* program, const std::string& needle, double timeoutSeconds) {
  return waitForText(program, &program->err, needle, timeoutSeconds);
}

int waitForExit(Program* program, double timeoutSeconds) {
  Clock::time_point end = deadline(timeoutSeconds);
  while (Clock::now() < end) {
    // With both pipes closed readOutput returns before poll, so the sleep keeps this loop from
    // spinning.
    if (readOutput(program, 20) == kClosed) usleep(20000);
    int status = 0;
    if (waitpid(program->pid, &status, WNOHANG) != program->pid) continue;
    program->pid = -1;
    // Output written just before the exit may still sit in the pipes, so it is drained without
    // waiting.
    while (readOutput(program, 0) == kRead) {
    }
    closeFd(&program->stdoutPipe);
    closeFd(&program->stderrPipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // After a timeout the child is killed and -1 returned.
  killProgram(program);
  return -1;
}

void killProgram(Program* program) {
  if (program->pid > 0) {
    kill(program->pid, SIGKILL);
    // The blocking wait reaps the killed child, so it does not stay a zombie.
    waitpid(program->pid, nullptr, 0);
    program->pid = -1;
  }
  closeFd(&program->stdoutPipe);
  closeFd(&program->stderrPipe);
  closeFd(&program->inputPipe);
}

// The NUL-separated entries of /proc/<pid>/environ.
static std::vector<std::string> environmentOf(pid_t pid) {
  std::vector<std::string> entries;
  // An unreadable file, of a process that ended or belongs to another user, gives no entries.
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0')) entries.push_back(entry);
  return entries;
}

std::vector<pid_t> processesWithEnvironment(const std::string& entry, pid_t except) {
  std::vector<pid_t> found;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    std::string name = dir.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::vector<std::string> env = environmentOf(pid);
    if (pid != except && std::find(env.begin(), env.end(), entry) != env.end())
      found.push_back(pid);
  }
  return found;
}

bool connectWithin(Program* program, TestClient* client, int port, double timeoutSeconds) {
  Clock::time_point end = deadline(timeoutSeconds);
  while (!connectClient(client, port)) {
    if (Clock::now() > end || readOutput(program, 10) == kClosed) return false;
  }
  return true;
}

bool exhaustDescriptors(Program* program, int port, long limit, std::vector<int>* held) {
  while (held->size() < static_cast<size_t>(limit)) {
    int socket = startConnecting(port);
    if (socket < 0) return false;
    held->push_back(socket);
    // No greeting yet: the program is out of descriptors, or only slow.
    Clock::time_point end = deadline(60);
    // A readable socket means the program took this connection, so the loop opens the next one.
    while (netWaitReadable(socket, 500) <= 0) {
      // err keeps the text once seen, so this check succeeds at once from then on.
      if (waitForErrorOutput(program, "waiting for room to accept more connections", 0.05))
        return true;
      if (Clock::now() > end) return false;
    }
  }
  // Reached when all limit connections were taken.
  return false;
}

bool startConnected(Program* program, TestClient* client, const std::string& binary,
                    std::vector<std::string> args, const std::vector<std::string>& extraEnv,
                    TarnPorts* ports) {
  int port = freePort();
  int helpPort = freePort();
  if (ports != nullptr) *ports = TarnPorts{port, helpPort};
  // The ports follow the caller's arguments.
  args.insert(args.end(), {"-p", std::to_string(port), "-h", std::to_string(helpPort)});
  if (!startProgram(program, binary, args, extraEnv)) return false;
  if (!connectWithin(program, client, port, 60)) {
    ADD_FAILURE() << "no server on port " << port << "; stderr: " << program->err;
    return false;
  }
  std::vector<uint8_t> ready;
  // The first message of kind 1 must arrive within 60 seconds.
  if (nextMessageOfKind(client, 1, &ready, 60)) return true;
  ADD_FAILURE() << "no ServerReady; stderr: " << program->err;
  return false;
}
