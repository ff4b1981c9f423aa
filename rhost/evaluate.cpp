// Evaluation of code inside base::try for start-up and for the clients, and
// the listing of R's global environment. Every R call runs behind
// R_ToplevelExec, so an R error or a user break never unwinds the frames
// here that own strings and buffers.
#include "rhost/evaluate.h"

#include <Rinternals.h>
#include <R_ext/Parse.h>

#include <memory>
#include <vector>

#include "core/log.h"
#include "rhost/encode.h"
#include "rhost/variant.h"
#include "server/broadcast.h"

static const uint8_t kEvaluationResultKind = 9;
static const uint8_t kEnvironmentListingKind = 10;
static const int32_t kLogLevel = 3;

static const std::string kNoName;

static void logEvaluation(const char* title, const std::string& code) {
  if (!kLogEvaluations) return;
  logMessage(title, kLogLevel);
  logMessage(code, kLogLevel);
}

struct EvaluationStep {
  const char* text;     // the wrapped code
  MessageBuffer* out;   // receives the encoded value; null to drop it
  bool excerpt;
  bool evaluated;       // the code parsed and R returned a value
};

// Parses the text as exactly one expression and evaluates it in the global
// environment. R_tryEval stops a jump out of the code itself (a user break,
// an abort); the parser can still raise an error, which the caller's
// R_ToplevelExec stops.
static void parseAndEvaluate(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<EvaluationStep*>(data);
  SEXP text = PROTECT(Rf_mkString(step->text));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, 1, &status, R_NilValue));
  if (status != PARSE_OK || TYPEOF(parsed) != EXPRSXP || LENGTH(parsed) != 1) {
    UNPROTECT(2);
    return;
  }
  int failed = 0;
  SEXP value = R_tryEval(VECTOR_ELT(parsed, 0), R_GlobalEnv, &failed);
  if (failed) {
    UNPROTECT(2);
    return;
  }
  PROTECT(value);
  if (step->out) writeValue(step->out, value, kNoName, step->excerpt, true);
  step->evaluated = true;
  UNPROTECT(3);
}

// Returns whether the code parsed and yielded a value, which then was
// encoded into out unless out is null.
static bool evaluateInTry(const std::string& code, MessageBuffer* out, bool excerpt) {
  std::string wrapped = "base::try(" + code + ", TRUE)";
  EvaluationStep step{wrapped.c_str(), out, excerpt, false};
  return R_ToplevelExec(parseAndEvaluate, &step) && step.evaluated;
}

void evaluateSilently(const std::string& code) {
  logEvaluation("Executing expression:", code);
  evaluateInTry(code, nullptr, false);
}

void evaluateForClient(const std::string& requestId, const std::string& code, bool excerpt) {
  logEvaluation("Executing network expression:", code);
  auto message = std::make_unique<MessageBuffer>();
  message->writeByte(kEvaluationResultKind);
  message->writeString(requestId);
  if (evaluateInTry(code, message.get(), excerpt)) broadcast(message.release());
}

static void printWarningsStep(void*) {  // may jump: keep locals free of destructors
  SEXP call = PROTECT(
      Rf_lang2(Rf_install(".Internal"), Rf_lang1(Rf_install("printDeferredWarnings"))));
  int failed = 0;
  R_tryEval(call, R_BaseEnv, &failed);
  UNPROTECT(1);
}

void printPendingWarnings() { R_ToplevelExec(printWarningsStep, nullptr); }

static void listGlobalNames(void* data) {  // may jump: keep locals free of destructors
  SEXP names = R_lsInternal(R_GlobalEnv, TRUE);
  R_PreserveObject(names);
  *static_cast<SEXP*>(data) = names;
}

// The names of all variables of the global environment, dot-names included,
// in the order R lists them.
static std::vector<std::string> globalVariableNames() {
  SEXP names = R_NilValue;
  if (!R_ToplevelExec(listGlobalNames, &names)) return {};
  std::vector<std::string> strings = stringVector(names);
  R_ReleaseObject(names);
  return strings;
}

struct VariableStep {
  const std::string* name;
  MessageBuffer* out;
  bool written;
};

// A promise is encoded as it is, unforced; an active binding runs its
// function, which may fail.
static void writeVariable(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<VariableStep*>(data);
  SEXP value = PROTECT(Rf_findVar(Rf_install(step->name->c_str()), R_GlobalEnv));
  writeValue(step->out, value, *step->name, true, false);
  step->written = true;
  UNPROTECT(1);
}

void sendEnvironmentListing(const std::string& environmentName) {
  if (kLogEvaluations) logMessage("Listing environment.", kLogLevel);
  std::vector<std::string> names = globalVariableNames();
  auto message = std::make_unique<MessageBuffer>();
  message->writeByte(kEnvironmentListingKind);
  message->writeString(environmentName);
  message->writeUInt64(names.size());
  for (const std::string& name : names) {
    VariableStep step{&name, message.get(), false};
    if (R_ToplevelExec(writeVariable, &step) && step.written) continue;
    // The lookup failed: the variable is listed by name, without a value.
    writeValue(message.get(), R_NilValue, name, true, false);
  }
  broadcast(message.release());
}
