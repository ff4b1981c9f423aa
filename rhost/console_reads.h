// What the read callback knows of the console read R asks for: whether a
// user break ends it, and whether R read the console again while the
// callback served a request (a browser, readline or menu that the
// request's code ran). R's thread only.
#pragma once

#include <cstdint>

// Whether a break ends the read, as Ctrl-C does in R's own console: true
// for a line that R code asked for (readline, menu, scan: history flag 0)
// and for a console loop that is not at R's plain top-level prompt (an
// unfinished expression, a browser), also when R's top-level and
// continuation prompts look alike. prompt is the one R passed.
bool breakEndsRead(const char* prompt, int history);

// True when prompt is R's continuation prompt and not also its top-level
// one: R surely holds an unfinished expression.
bool isContinuationPrompt(const char* prompt);

// Counts one call of the read callback; history is the flag R passed.
void noteConsoleRead(int history);

// The count of reads so far, to compare with after serving a request.
struct ConsoleReadMark {
  uint64_t reads = 0;
  uint64_t loopReads = 0;  // those of a console loop (history flag 1)
};
ConsoleReadMark markConsoleReads();

enum class NestedReads {
  None,
  Lines,        // only lines that R code asked for
  ConsoleLoop,  // a console loop ran: R's console buffer holds its last line
};
NestedReads nestedReadsSince(const ConsoleReadMark& mark);
