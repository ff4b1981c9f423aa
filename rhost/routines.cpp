// The registered routines. Building a message calls into R, which may raise
// an error (a string that does not translate, memory); such an error reaches
// the R caller through R_UnwindProtect once the message under construction
// has been freed. A message that outgrows the memory available is not sent.
#include "rhost/routines.h"

#include <string>

#include "rhost/encode.h"
#include "rhost/host_state.h"
#include "server/broadcast.h"
#include "server/senders.h"

namespace {

// Thrown by the unwind cleaner; caught in runRoutine only.
struct RUnwind {};

// One routine's work: fills the message from its arguments and says
// whether there is anything to send. Runs under R_UnwindProtect.
using Fill = bool (*)(MessageBuffer* out, SEXP first, SEXP second);

struct RoutineStep {
  Fill fill;
  SEXP first;
  SEXP second;
  MessageBuffer* out;
  bool send;
};

}  // namespace

// The values the routines send carry no name. A constant, so that a jump
// out of the encoder leaves no temporary behind.
static const std::string kNoName;

static SEXP runFill(void* p) {  // may jump: keep locals free of destructors
  auto* step = static_cast<RoutineStep*>(p);
  try {
    step->send = step->fill(step->out, step->first, step->second);
  } catch (...) {
    // Out of memory: nothing to send. No exception crosses R's frames.
  }
  return R_NilValue;
}

static void throwOnJump(void*, Rboolean jump) {
  if (jump) throw RUnwind();
}

// Runs fill and broadcasts what it built. An R error inside fill continues
// to the R caller from this frame once the buffer is gone.
static SEXP runRoutine(Fill fill, SEXP first, SEXP second) {
  SEXP cont = PROTECT(R_MakeUnwindCont());
  bool jumped = false;
  hostState.routineRunning = true;
  try {
    MessageBuffer out;
    RoutineStep step{fill, first, second, &out, false};
    R_UnwindProtect(runFill, &step, throwOnJump, nullptr, cont);
    if (step.send) broadcast(out);
  } catch (const RUnwind&) {
    jumped = true;
  } catch (...) {
    // Out of memory in Tarn's own code: nothing is sent.
  }
  hostState.routineRunning = false;
  if (jumped) R_ContinueUnwind(cont);
  UNPROTECT(1);
  return R_NilValue;
}

// The first element of a character vector, or null when there is none.
static SEXP firstString(SEXP vector) {
  if (TYPEOF(vector) != STRSXP || XLENGTH(vector) < 1) return nullptr;
  return STRING_ELT(vector, 0);
}

static bool fillCommand(MessageBuffer* out, SEXP x, SEXP) {
  out->writeByte(12);
  writeValue(out, x, kNoName, false, true);
  return true;
}

static bool fillView(MessageBuffer* out, SEXP name, SEXP x) {
  SEXP e = firstString(name);
  if (e == nullptr || e == R_NaString) return false;
  const char* n = Rf_translateCharUTF8(e);
  out->writeByte(11);
  out->writeString(n, std::char_traits<char>::length(n));
  out->writeByte(valueTypeCode(x));
  return true;
}

// No NA test: R's missing string goes out as the text R gives for it.
static bool fillGraph(MessageBuffer* out, SEXP name, SEXP x) {
  SEXP e = firstString(name);
  const char* n = e == nullptr ? "" : Rf_translateCharUTF8(e);
  out->writeByte(13);
  out->writeString(n, std::char_traits<char>::length(n));
  writeValue(out, x, kNoName, false, true);
  return true;
}

SEXP routineCommand(SEXP x) { return runRoutine(fillCommand, x, R_NilValue); }
SEXP routineView(SEXP name, SEXP x) { return runRoutine(fillView, name, x); }
SEXP routineGraph(SEXP name, SEXP x) { return runRoutine(fillGraph, name, x); }

SEXP routineBrowser(SEXP url) {
  SEXP e = firstString(url);
  if (e == nullptr || e == R_NaString) return R_NilValue;
  const char* u = Rf_translateCharUTF8(e);  // may raise an R error: no C++ object alive yet
  try {
    sendBrowse(u);
  } catch (...) {
    // Out of memory: the URL is not sent.
  }
  return R_NilValue;
}
