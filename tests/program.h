// Runs a real Tarn binary as a child process for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Program {
  pid_t pid = -1;
  int stdoutPipe = -1;
  int stderrPipe = -1;
  std::string out;  // standard output read so far
  std::string err;  // standard error read so far
  // When above 0, set before startProgram: the child's limit on open
  // descriptors (RLIMIT_NOFILE), set before it runs the binary.
  long openFileLimit = 0;
  // Set before startProgram: the standard streams (0, 1, 2) that the child
  // runs the binary without, as a program that starts helpers with their
  // streams closed does.
  std::vector<int> closedStreams;
  // Set before startProgram: the child's standard output starts out full
  // (of zero bytes), so that its writes wait until the test reads them.
  bool holdOutput = false;
  // When set before startProgram: standard input is a pipe whose writing
  // end (inputPipe) the test holds open and never writes to, as an IDE may
  // give; otherwise /dev/null.
  bool holdStandardInput = false;
  int inputPipe = -1;
  // When above 0, the same for the child's address space in bytes
  // (RLIMIT_AS), as on a small machine or in a container.
  long addressSpaceLimit = 0;
  ~Program();  // kills the child if it still runs
};

// Starts binary with args, standard input from /dev/null, after killing
// the child that program ran before and dropping its output. extraEnv holds
// "NAME=value" entries to add; unsetEnv names variables to remove.
bool startProgram(Program* program, const std::string& binary,
                  const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {},
                  const std::vector<std::string>& unsetEnv = {});

// Reads standard output until it contains needle. False on timeout or exit.
bool waitForOutput(Program* program, const std::string& needle,
                   double timeoutSeconds = 20);

// The same for standard error.
bool waitForErrorOutput(Program* program, const std::string& needle,
                        double timeoutSeconds = 20);

// Waits for the child to exit, reading its output. Returns its exit status
// (0 to 255), or -1 when it had to be killed after timeoutSeconds or died
// from a signal.
int waitForExit(Program* program, double timeoutSeconds = 20);

void killProgram(Program* program);

// The processes other than except whose environment, as they were started,
// holds entry ("NAME=value"). A program started with a unique entry hands it
// to every process it starts, so these are what it left running, wherever
// they were reparented.
std::vector<pid_t> processesWithEnvironment(const std::string& entry, pid_t except);

struct TestClient;

// The two programs, each with the name the tests report it under.
struct TarnBinary {
  const char* name;
  const char* path;
};
extern const TarnBinary kTarnBinaries[2];

struct TarnPorts {
  int tcp = 0;   // -p
  int help = 0;  // -h
};

// Starts binary with args plus -p and -h on free ports (told in ports when
// not null), connects client and waits for ServerReady (generous cap: R
// starts in this time). Returns false, with the reason in the test's
// failure output, otherwise.
bool startConnected(Program* program, TestClient* client, const std::string& binary,
                    std::vector<std::string> args,
                    const std::vector<std::string>& extraEnv = {},
                    TarnPorts* ports = nullptr);

// Connects client to port, which program serves, retrying until it is
// accepted. False when program ends or timeoutSeconds pass first.
bool connectWithin(Program* program, TestClient* client, int port, double timeoutSeconds);

// An openFileLimit that leaves the program few spare descriptors. R will not
// start below 167: it keeps 60% of them for the libraries it may load and
// wants room for 100.
const long kFewDescriptors = 200;

// Opens connections to port one at a time, each awaiting its greeting, until
// program stops taking them and says it waits for room; the last one then
// waits in the backlog. Every socket is left open in held. False when
// program took limit connections or stayed silent for 60 s.
bool exhaustDescriptors(Program* program, int port, long limit, std::vector<int>* held);
