#include "rhost/console_reads.h"

#include <Rinternals.h>

#include <cstring>

static ConsoleReadMark readsSoFar;

struct PromptLook {
  const char* prompt;
  bool isPrompt;    // the text of R's "prompt" option
  bool isContinue;  // the text of R's "continue" option
};

static bool optionIs(const char* name, const char* prompt) {
  SEXP option = Rf_GetOption1(Rf_install(name));
  return TYPEOF(option) == STRSXP && XLENGTH(option) > 0 &&
         std::strcmp(Rf_translateChar(STRING_ELT(option, 0)), prompt) == 0;
}

static void lookAtPrompt(void* data) {  // may jump: keep locals free of destructors
  auto* look = static_cast<PromptLook*>(data);
  look->isPrompt = optionIs("prompt", look->prompt);
  look->isContinue = optionIs("continue", look->prompt);
}

// Compares prompt with R's options. R shows its "prompt" option only at the
// top level with nothing unfinished, its "continue" option while it holds an
// unfinished expression, and "Browse[n]> " in a browser. When both options
// have the same text, the prompt alone does not tell the two apart.
static PromptLook lookAt(const char* prompt) {
  PromptLook look{prompt, false, false};
  R_ToplevelExec(lookAtPrompt, &look);
  return look;
}

// A break at R's top level only shows the prompt again, so where the prompt
// may be either, the break is acted on: it drops what may be unfinished.
bool breakEndsRead(const char* prompt, int history) {
  if (history == 0) return true;
  PromptLook look = lookAt(prompt);
  return !look.isPrompt || look.isContinue;
}

bool isContinuationPrompt(const char* prompt) {
  PromptLook look = lookAt(prompt);
  return look.isContinue && !look.isPrompt;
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
