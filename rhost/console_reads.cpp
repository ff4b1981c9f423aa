#include "rhost/console_reads.h"

#include <Rinternals.h>

#include <cstring>

static ConsoleReadMark readsSoFar;

struct PromptLook {
  const char* prompt;
  const char* option;
  bool shown;
};

static void lookAtPrompt(void* data) {  // may jump: keep locals free of destructors
  auto* look = static_cast<PromptLook*>(data);
  SEXP option = Rf_GetOption1(Rf_install(look->option));
  look->shown = TYPEOF(option) == STRSXP && XLENGTH(option) > 0 &&
                std::strcmp(Rf_translateChar(STRING_ELT(option, 0)), look->prompt) == 0;
}

// Whether prompt is the text of R's option of that name. R shows its
// "prompt" option only at the top level with nothing unfinished, its
// "continue" option while it holds an unfinished expression, and
// "Browse[n]> " in a browser.
static bool promptIsOption(const char* prompt, const char* option) {
  PromptLook look{prompt, option, false};
  R_ToplevelExec(lookAtPrompt, &look);
  return look.shown;
}

bool breakEndsRead(const char* prompt, int history) {
  return history == 0 || !promptIsOption(prompt, "prompt");
}

bool isContinuationPrompt(const char* prompt) { return promptIsOption(prompt, "continue"); }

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
