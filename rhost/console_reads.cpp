#include "rhost/console_reads.h"

#include <Rinternals.h>

#include <cstring>

static ConsoleReadMark readsSoFar;

struct PromptLook {
  const char* prompt;
  bool plainTopLevel;
};

// R shows its "prompt" option only at the top level with nothing
// unfinished; a continuation shows "continue", a browser "Browse[n]> ".
static void lookAtPrompt(void* data) {  // may jump: keep locals free of destructors
  auto* look = static_cast<PromptLook*>(data);
  SEXP option = Rf_GetOption1(Rf_install("prompt"));
  look->plainTopLevel = TYPEOF(option) == STRSXP && XLENGTH(option) > 0 &&
                        std::strcmp(CHAR(STRING_ELT(option, 0)), look->prompt) == 0;
}

bool breakEndsRead(const char* prompt, int history) {
  if (history == 0) return true;
  PromptLook look{prompt, false};
  R_ToplevelExec(lookAtPrompt, &look);
  return !look.plainTopLevel;
}

void noteConsoleRead(int history) {
  readsSoFar.reads++;
  if (history != 0) readsSoFar.loopReads++;
}

ConsoleReadMark markConsoleReads() { return readsSoFar; }

NestedReads nestedReadsSince(const ConsoleReadMark& mark) {
  if (readsSoFar.loopReads != mark.loopReads) return NestedReads::ConsoleLoop;
  if (readsSoFar.reads != mark.reads) return NestedReads::Lines;
  return NestedReads::None;
}
