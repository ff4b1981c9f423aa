// R's console read callback: closes the cycle of the input R just ran,
// shows the prompt, serves queued requests until a client's input arrives
// and hands that input to R, or lets R act on a break that ends the read.
// The only consumer of the command queue.
#include <Rinternals.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/command_queue.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/rfront.h"
#include "platform/user_break.h"
#include "rhost/callbacks.h"
#include "rhost/console_reads.h"
#include "rhost/evaluate.h"
#include "rhost/host_state.h"
#include "rhost/input_pieces.h"
#include "rhost/utf8_native.h"
#include "server/senders.h"

static const char kHelpStart[] = "suppressMessages(tools::startDynamicHelp())";
static const char kGlobalEnv[] = "R_GlobalEnv";

// What is left of an input, from pendingAt on: the lines after the one R
// read last, or the rest of a line too long for R's buffer. R's thread
// only. It is handed over at R's next calls, before anything else is
// served; pendingAt advances, so that each byte is copied once.
static std::string pendingInput;
static size_t pendingAt = 0;
// The command queue's interrupt count when that input was taken.
static uint64_t interruptsAtInput = 0;

static bool inputPending() { return pendingAt < pendingInput.size(); }

static void clearPendingInput() {
  std::string().swap(pendingInput);
  pendingAt = 0;
}

// Whether R's next read takes the rest of the input. An interrupt since the
// input was taken drops that rest, as it drops the inputs still queued and
// as R's terminal drops typed-ahead lines, also when R finished the line
// it was on, as after a program that the interrupt ended.
static bool restPending() {
  if (inputPending() && commandQueueInterrupts() != interruptsAtInput) clearPendingInput();
  return inputPending();
}

static int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static void sleepMilliseconds(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// R's event processing and R's writes may long-jump (R's time limits); the
// jump stops at R_ToplevelExec, short of this file's C++ frames.
static void processEventsStep(void*) { rfrontProcessEvents(); }
static void processEvents() { R_ToplevelExec(processEventsStep, nullptr); }

struct WriteStep {
  const char* text;
  int type;
};

static void writeStep(void* p) {
  auto* step = static_cast<WriteStep*>(p);
  rWriteConsoleEx(step->text, static_cast<int>(std::strlen(step->text)), step->type);
}

static void writeConsole(const char* text, int type) {
  WriteStep step{text, type};
  R_ToplevelExec(writeStep, &step);
}

static const int64_t kIdleWaitNanoseconds = 5000000;

enum class Take { None, Taken, Break };

// Under one hold of the lock: moves the front command out when its kind is
// the one wanted (an input, or anything but an input). The look for a
// request waits on an empty queue for up to 5 ms; an append ends the wait
// at once, and the next look takes what arrived. With breakable, a waiting
// break comes first: an interrupt drops the inputs queued before it under
// this lock and raises the break before its client queues anything more,
// so what the look sees after a break came after it.
static Take takeFront(bool wantInput, bool breakable, Command* out) {
  GlobalLockGuard guard;
  if (breakable && userBreakTake()) return Take::Break;
  if (commandQueueEmpty()) {
    if (!wantInput) commandQueueWait(kIdleWaitNanoseconds);
    return Take::None;
  }
  if ((commandQueueFront().kind == "input") != wantInput) return Take::None;
  *out = commandQueueTakeFront();
  if (wantInput) interruptsAtInput = commandQueueInterrupts();
  return Take::Taken;
}

static void serve(Command command) {
  if (command.kind == "env") {
    sendEnvironmentListing(kGlobalEnv);
  } else if (command.kind == "expr" || command.kind == "excerpt") {
    // The client's text is dropped as soon as it is converted.
    std::string code = utf8ToNative(std::exchange(command.code, std::string()));
    evaluateForClient(command.text, code, command.kind == "excerpt");
  }
}

// The read R asked for: its prompt, kept as a copy because R may reuse the
// prompt's storage while a request runs, and what ends it besides an input.
struct ConsoleRead {
  std::string prompt;
  bool consoleLoop;  // R's console loop or a browser, not a line for R code
  bool breakable;    // a user break ends it
};

enum class WaitEnd {
  Input,     // a client's input was taken from the queue
  Break,     // a user break ends the read
  LoopLeft,  // a console loop ran in a request and left its line in R's buffer
  Rest,      // a line read in a request left the rest of its input pending
};

static void showPrompt(const ConsoleRead& read);

// Serves queued requests one per turn, in queue order, until an input is
// at the front, which it moves into input; or until a break ends the read,
// a request ran a console loop under this one, or a line read in a request
// left the rest of its input for R's next reads.
static WaitEnd waitForInput(const ConsoleRead& read, Command* input) {
  userBreakForgetRequests();
  bool iterated = false;
  for (;;) {
    Take look = takeFront(true, read.breakable, input);
    if (look == Take::Break) return WaitEnd::Break;
    if (look == Take::Taken) {
      // A break requested while R was idle has nothing to break; left
      // pending, it would break this input.
      userBreakDiscard();
      if (!iterated) processEvents();
      return WaitEnd::Input;
    }
    iterated = true;
    // Before R's event processing, which would act on the break itself.
    if (!read.breakable) userBreakDiscard();
    processEvents();
    Command command;
    look = takeFront(false, read.breakable, &command);
    if (look == Take::Break) return WaitEnd::Break;
    if (look != Take::Taken) continue;
    ConsoleReadMark mark = markConsoleReads();
    serve(std::move(command));
    printPendingWarnings();
    userBreakForgetRequests();
    NestedReads nested = nestedReadsSince(mark);
    if (nested == NestedReads::ConsoleLoop && read.consoleLoop) return WaitEnd::LoopLeft;
    if (restPending()) return WaitEnd::Rest;
    // The clients last saw the prompt of a read that has ended.
    if (nested != NestedReads::None) showPrompt(read);
  }
}

static void reportFinishedInput() {
  if (!hostState.inputRunning) return;
  hostState.inputRunning = false;
  int64_t elapsed = (steadyNanoseconds() - hostState.inputStart) / 1000;
  sendInputFinished(hostState.runningClientId, hostState.errorSeen,
                    static_cast<double>(elapsed));
}

static void becomeReady() {
  processEvents();
  sleepMilliseconds(1);
  processEvents();
  sleepMilliseconds(1);
  hostState.ready = true;
  sendReady();
  evaluateSilently(kHelpStart);
}

// The text up to its first line end, that included.
static std::string_view firstLine(std::string_view text) {
  size_t end = text.find('\n');
  return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

// Copies the next piece of pendingInput into R's buffer, echoes and logs
// it. Every read gets at most one line, as from R's terminal: R keeps what
// follows that line in a buffer of its own, which it drops when an error,
// a browser command or a menu makes it abandon its line, and which a later,
// unrelated line read (history 0: readline, menu, scan, readLines(stdin()))
// would take. The piece is followed by two NULs: R steps past the first,
// and the second makes it ask for more instead of reading on into what an
// earlier line left in its buffer. prompt and history are the ones R
// passed.
static void handNextPiece(const char* prompt, int history, unsigned char* buffer,
                          int length) {
  size_t capacity = length > 2 ? static_cast<size_t>(length) - 2 : 0;
  std::string_view line = firstLine(std::string_view(pendingInput).substr(pendingAt));
  bool endsInput;
  size_t n = nextPieceLength(line, capacity, &endsInput);
  // Blanks fill R's whole buffer. Between two statements R's console loop
  // ignores them, and handed alone they would end its input; a line read
  // gets its blanks as sent.
  if (history != 0 && endsInput && !isContinuationPrompt(prompt)) {
    do {
      pendingAt += n;
      line.remove_prefix(n);
      n = nextPieceLength(line, capacity, &endsInput);
    } while (endsInput);
  }
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  buffer[n + 1] = '\0';
  pendingAt += n;
  if (!inputPending()) clearPendingInput();
  const char* piece = reinterpret_cast<const char*>(buffer);
  if (!hostState.velaMode) writeConsole(piece, 3);
  logMessage("New input:", 3);
  logMessage(piece, 3);
}

// Closes the cycle of the input that ran and shows the read's prompt.
static void showPrompt(const ConsoleRead& read) {
  if (!hostState.velaMode) sendWorkingDirectoryIfChanged();
  reportFinishedInput();
  // A user's profile may read lines inside R's set-up, before Tarn has
  // configured R: those reads are answered, but R is not ready until a read
  // comes after the configuration, nor is its help server started.
  if (!hostState.ready && hostState.configured) becomeReady();
  if (!hostState.velaMode) sendEnvironmentListing(kGlobalEnv);
  printPendingWarnings();
  writeConsole(read.prompt.c_str(), 2);
  sendPromptIfChanged(read.prompt);
}

// A blank line: R's console loop parses it as an empty statement, which
// clears R's console buffer; unlike an empty line it does not end a
// browser. No client sent it, so it is neither echoed nor reported.
static void handBlankLine(unsigned char* buffer) { std::memcpy(buffer, " \n\0", 4); }

// Returns whether a user break ended the read.
static bool readNextInput(const char* prompt, unsigned char* buffer, int length,
                          int history) {
  ConsoleRead read{prompt, history != 0, breakEndsRead(prompt, history)};
  showPrompt(read);

  Command input;
  WaitEnd end = waitForInput(read, &input);
  if (end == WaitEnd::Rest) {
    handNextPiece(prompt, history, buffer, length);
    return false;
  }
  if (end != WaitEnd::Input) {
    handBlankLine(buffer);
    return end == WaitEnd::Break;
  }
  pendingInput = utf8ToNative(std::exchange(input.text, std::string()));
  pendingAt = 0;
  // R would take such a text as the end of its input and end its loop; with
  // a line end it runs what comes before and waits at its prompt.
  if (endsRInput(pendingInput)) pendingInput += '\n';
  handNextPiece(prompt, history, buffer, length);

  sendInputStarted(input.clientId);
  hostState.inputRunning = true;
  hostState.errorSeen = false;
  hostState.runningClientId = input.clientId;
  hostState.inputStart = steadyNanoseconds();
  return false;
}

// R passes a buffer of 4,096 bytes; the lines after the first, and the
// rest of a longer line, go to R at its next calls, as one input: no end,
// start or prompt in between.
// Returns whether a user break ended the read.
static bool readConsole(const char* prompt, unsigned char* buffer, int length, int history) {
  try {
    if (!restPending()) return readNextInput(prompt, buffer, length, history);
    handNextPiece(prompt, history, buffer, length);
  } catch (...) {
    // Out of memory: R gets an empty line and shows its prompt again.
    clearPendingInput();
    std::memcpy(buffer, "\n\0", 3);
  }
  return false;
}

// R acts on a break here, where no C++ object is left to destroy: the jump
// drops the unfinished text or the line R code waits for, as Ctrl-C does
// in R's own console.
int rReadConsole(const char* prompt, unsigned char* buffer, int length, int history) {
  noteConsoleRead(history);
  if (readConsole(prompt, buffer, length, history)) userBreakActNow();
  return 1;
}

// An error makes R abandon the line it was on, as in R's terminal: the
// lines after it run. Of a line too long for R's buffer, the pieces not yet
// read go with it. R also reports errors that a routine's own guards
// catch; those leave the line running.
void rResetConsole(void) {
  bool midLine = inputPending() && pendingAt > 0 && pendingInput[pendingAt - 1] != '\n';
  if (hostState.routineRunning || !midLine) return;
  pendingAt += firstLine(std::string_view(pendingInput).substr(pendingAt)).size();
  if (!inputPending()) clearPendingInput();
}
