// Evaluation of code inside base::try for start-up and for the clients, and
// the listing of R's global environment. Every R call runs behind
// R_ToplevelExec, so an R error or a user break never unwinds the frames
// here that own strings and buffers; each step that R runs catches what the
// buffers throw when memory runs out.
#include "rhost/evaluate.h"

#include <Rinternals.h>
#include <R_ext/Parse.h>

#include <vector>

#include "core/log.h"
#include "rhost/encode.h"
#include "rhost/variant.h"
#include "rhost/write_console.h"
#include "server/broadcast.h"

static const uint8_t kEvaluationResultKind = 9;
static const uint8_t kEnvironmentListingKind = 10;
static const int32_t kLogLevel = 3;

static const std::string kNoName;

static const char kListingTooLargeLine[] =
    "Environment listing too large for the memory available: not sent";

static void logEvaluation(const char* title, const std::string& code) {
  if (!kLogEvaluations) return;
  logMessage(title, kLogLevel);
  logMessage(code, kLogLevel);
}

struct EvaluationStep {
  const char* code;     // the client's code, as R's native text
  MessageBuffer* out;   // receives the encoded value; null to drop it
  bool excerpt;
  bool evaluated;       // the code parsed and R returned a value
};

// The call base::try(expression, TRUE), built around the parsed expression
// rather than around the text, so that a trailing comment or ';' in the
// text cannot swallow or break the rest of the call.
static SEXP tryCall(SEXP expression) {
  SEXP tryFunction =
      PROTECT(Rf_lang3(Rf_install("::"), Rf_install("base"), Rf_install("try")));
  SEXP silent = PROTECT(Rf_ScalarLogical(TRUE));
  SEXP call = Rf_lang3(tryFunction, expression, silent);
  UNPROTECT(2);
  return call;
}

// Parses the code, which must hold at most one expression, and evaluates it
// inside base::try in the global environment. Code without an expression
// (blank, or only comments) leaves try's argument missing, as the text
// "base::try(, TRUE)" does. R_tryEval stops a jump out of the code itself
// (a user break, an abort); the parser can still raise an error, which the
// caller's R_ToplevelExec stops.
static void parseAndEvaluate(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<EvaluationStep*>(data);
  SEXP text = PROTECT(Rf_mkString(step->code));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK || TYPEOF(parsed) != EXPRSXP || LENGTH(parsed) > 1) {
    UNPROTECT(2);
    return;
  }
  SEXP expression = LENGTH(parsed) == 1 ? VECTOR_ELT(parsed, 0) : R_MissingArg;
  SEXP call = PROTECT(tryCall(expression));
  int failed = 0;
  SEXP value = R_tryEval(call, R_GlobalEnv, &failed);
  if (failed) {
    UNPROTECT(3);
    return;
  }
  PROTECT(value);
  try {
    if (step->out) writeValue(step->out, value, kNoName, step->excerpt, true);
    step->evaluated = true;
  } catch (...) {
    // Out of memory before the value's encoding began: nothing to send.
  }
  UNPROTECT(4);
}

// Returns whether the code parsed and yielded a value, which then was
// encoded into out unless out is null.
static bool evaluateInTry(const std::string& code, MessageBuffer* out, bool excerpt) {
  EvaluationStep step{code.c_str(), out, excerpt, false};
  return R_ToplevelExec(parseAndEvaluate, &step) && step.evaluated;
}

void evaluateSilently(const std::string& code) {
  logEvaluation("Executing expression:", code);
  evaluateInTry(code, nullptr, false);
}

void evaluateForClient(const std::string& requestId, const std::string& code, bool excerpt) {
  logEvaluation("Executing network expression:", code);
  MessageBuffer message;
  message.writeByte(kEvaluationResultKind);
  message.writeString(requestId);
  if (evaluateInTry(code, &message, excerpt)) broadcast(message);
}

static void printWarningsStep(void*) {  // may jump: keep locals free of destructors
  SEXP call = PROTECT(
      Rf_lang2(Rf_install(".Internal"), Rf_lang1(Rf_install("printDeferredWarnings"))));
  int failed = 0;
  R_tryEval(call, R_BaseEnv, &failed);
  UNPROTECT(1);
}

void printPendingWarnings() { R_ToplevelExec(printWarningsStep, nullptr); }

// Sorting the variable names by R's collation dominates a listing; most
// listings find the names of the one before, or few more. So a candidate
// order is built from the last sorted names and taken when it is in strictly
// increasing order under the collation now in force: no other order is then
// sorted, and R's own sort would give the same. Otherwise R sorts.

// The names of the last listing as R sorted them, and the order in which the
// global frame held them then. Preserved from R's collector; R's thread only.
static SEXP lastSortedNames = nullptr;
static SEXP lastFrameNames = nullptr;

// Each new name costs a binary search and a shift of the names after it;
// beyond this many, R's own sort is left to order them.
static const R_xlen_t kMostPlacedNames = 64;

static bool sameStrings(SEXP a, SEXP b) {
  R_xlen_t count = Rf_xlength(a);
  if (Rf_xlength(b) != count) return false;
  for (R_xlen_t i = 0; i < count; i++)
    if (STRING_ELT(a, i) != STRING_ELT(b, i)) return false;  // R keeps one copy of a string
  return true;
}

// Whether a collates strictly before b: R's own order test, run on the pair.
static bool collatesBefore(SEXP pair, SEXP a, SEXP b) {
  SET_STRING_ELT(pair, 0, a);
  SET_STRING_ELT(pair, 1, b);
  return !Rf_isUnsorted(pair, TRUE);
}

// The last sorted names that the frame still holds, in their order, with the
// frame's new names put in place by binary search; R_NilValue when more
// than kMostPlacedNames are new.
static SEXP placeNewNames(SEXP frameNames) {
  SEXP kept = PROTECT(Rf_match(frameNames, lastSortedNames, 0));  // 0: gone from the frame
  SEXP known = PROTECT(Rf_match(lastSortedNames, frameNames, 0));  // 0: new in the frame
  R_xlen_t count = Rf_xlength(frameNames);
  R_xlen_t fresh = 0;
  for (R_xlen_t i = 0; i < count; i++) fresh += INTEGER(known)[i] == 0;
  if (fresh > kMostPlacedNames) {
    UNPROTECT(2);
    return R_NilValue;
  }
  SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
  SEXP pair = PROTECT(Rf_allocVector(STRSXP, 2));
  R_xlen_t placed = 0;
  for (R_xlen_t i = 0; i < Rf_xlength(lastSortedNames); i++)
    if (INTEGER(kept)[i] != 0) SET_STRING_ELT(names, placed++, STRING_ELT(lastSortedNames, i));
  for (R_xlen_t i = 0; i < count; i++) {
    if (INTEGER(known)[i] != 0) continue;
    SEXP name = STRING_ELT(frameNames, i);
    R_xlen_t low = 0, high = placed;  // the first name that collates after it
    while (low < high) {
      R_xlen_t middle = low + (high - low) / 2;
      if (collatesBefore(pair, name, STRING_ELT(names, middle)))
        high = middle;
      else
        low = middle + 1;
    }
    for (R_xlen_t j = placed; j > low; j--) SET_STRING_ELT(names, j, STRING_ELT(names, j - 1));
    SET_STRING_ELT(names, low, name);
    placed++;
  }
  UNPROTECT(4);
  return names;
}

static void rememberNames(SEXP frameNames, SEXP sortedNames) {
  R_PreserveObject(sortedNames);
  R_PreserveObject(frameNames);
  if (lastSortedNames != nullptr) {
    R_ReleaseObject(lastSortedNames);
    R_ReleaseObject(lastFrameNames);
  }
  lastSortedNames = sortedNames;
  lastFrameNames = frameNames;
}

// The names R_lsInternal gives, all of them, sorted by R's collation.
static void listGlobalNames(void* data) {  // may jump: keep locals free of destructors
  SEXP frameNames = PROTECT(R_lsInternal3(R_GlobalEnv, TRUE, FALSE));
  SEXP sorted = R_NilValue;
  if (lastSortedNames != nullptr)
    sorted = sameStrings(frameNames, lastFrameNames) ? lastSortedNames
                                                      : placeNewNames(frameNames);
  PROTECT(sorted);
  if (sorted == R_NilValue || Rf_isUnsorted(sorted, TRUE))
    sorted = R_lsInternal3(R_GlobalEnv, TRUE, TRUE);
  PROTECT(sorted);
  if (sorted != lastSortedNames) rememberNames(frameNames, sorted);
  R_PreserveObject(sorted);  // the listing's own hold, whatever R runs meanwhile
  UNPROTECT(3);
  *static_cast<SEXP*>(data) = sorted;
}

// The names of all variables of the global environment, dot-names included,
// in the order R lists them: in *nativeNames as R holds them, preserved from
// R's collector until the caller releases them (R_NilValue when R could not
// list them), and as the result in UTF-8.
static std::vector<std::string> globalVariableNames(SEXP* nativeNames) {
  *nativeNames = R_NilValue;
  if (!R_ToplevelExec(listGlobalNames, nativeNames)) return {};
  return stringVector(*nativeNames);
}

struct ListingStep {
  SEXP nativeNames;                        // what each variable is looked up by
  const std::vector<std::string>* names;   // what it is listed under
  MessageBuffer* out;
  size_t next;             // the variable being written
  uint64_t variableStart;  // where its encoding begins
  bool tooLarge;           // the listing outgrew the memory available
};

// Whether the global frame holds symbol as an active binding
// (makeActiveBinding), whose value only its function gives.
static bool isActiveGlobalBinding(SEXP symbol) {
  return R_existsVarInFrame(R_GlobalEnv, symbol) && R_BindingIsActive(symbol, R_GlobalEnv);
}

// Lists a variable by name in the fallback form. Returns 0, or
// kValueTooLarge when the buffer cannot grow.
static int writeNameOnly(MessageBuffer* out, const std::string& name) {
  try {
    writeValueFallback(out, name);
  } catch (...) {
    return kValueTooLarge;
  }
  return 0;
}

// Writes the variables from step->next on. Each is found by its name as R
// lists it, as R's get finds it: outside a UTF-8 locale the UTF-8 form of
// the name spells another symbol, maybe another variable's. A promise is
// encoded as it is, unforced. An active binding is listed by name alone:
// reading it would run its function, user code that may read the console,
// enter the browser, fail or take its time at every prompt.
static void writeVariables(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<ListingStep*>(data);
  for (; step->next < step->names->size(); step->next++) {
    const std::string& name = (*step->names)[step->next];
    step->variableStart = step->out->size();
    SEXP symbol = Rf_installTrChar(STRING_ELT(step->nativeNames, step->next));
    int rc;
    if (isActiveGlobalBinding(symbol)) {
      rc = writeNameOnly(step->out, name);
    } else {
      SEXP value = PROTECT(Rf_findVar(symbol, R_GlobalEnv));
      rc = writeValueUnguarded(step->out, value, name, true, false);
      UNPROTECT(1);
    }
    if (rc == kValueTooLarge) {
      step->tooLarge = true;
      return;
    }
  }
}

// Builds the listing into message, filling *nativeNames as
// globalVariableNames does. Returns false when the listing outgrew the
// memory available inside R's steps; outside them std::bad_alloc says so.
static bool buildListing(const std::string& environmentName, SEXP* nativeNames,
                         MessageBuffer* message) {
  std::vector<std::string> names = globalVariableNames(nativeNames);
  message->writeByte(kEnvironmentListingKind);
  message->writeString(environmentName);
  message->writeUInt64(names.size());
  // One R context for the whole listing. A variable that R fails on is
  // listed by name without a value, and the listing goes on after it.
  ListingStep step{*nativeNames, &names, message, 0, 0, false};
  while (!R_ToplevelExec(writeVariables, &step)) {
    message->truncate(step.variableStart);
    writeValueFallback(message, names[step.next]);
    step.next++;
  }
  return !step.tooLarge;
}

void sendEnvironmentListing(const std::string& environmentName) {
  if (kLogEvaluations) logMessage("Listing environment.", kLogLevel);
  SEXP nativeNames = R_NilValue;
  bool sent = false;
  try {
    MessageBuffer message;
    if (buildListing(environmentName, &nativeNames, &message)) {
      broadcast(message);
      sent = true;
    }
  } catch (...) {
    // Out of memory outside R's steps: the listing is left out as well.
  }
  if (nativeNames != R_NilValue) R_ReleaseObject(nativeNames);
  if (!sent) printRedLine(kListingTooLargeLine);
}
