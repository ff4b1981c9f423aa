// R's user break. On Windows a client thread stores 1 into R's UserBreak
// flag and R's event loop acts on it. On Linux R only notices an interrupt
// through its SIGINT handler, so the request becomes a SIGINT aimed at R's
// thread -- once R has installed that handler; before, a signal would end
// the process, so an early request is only recorded. R's wait for a program
// it started ends on a Windows user break; on Linux the interrupt is passed
// on to the programs themselves.
#pragma once

// Called on R's thread once R's signal handlers are in place.
void userBreakArm();

// Requests a break of what R runs. Safe from any thread.
void userBreakRaise();

// Passes an interrupt on to the programs R started, as Ctrl-C in R's
// terminal reaches them: each process descending from Tarn gets SIGINT.
// When R's thread still waits on the same child program that an earlier
// interrupt already reached while R waited on it, as on an editor that
// ignores SIGINT, that program and its descendants also get SIGTERM, as
// closing the terminal would send. A program R does not wait on (a pipe,
// cluster workers) only ever gets SIGINT. Like the break itself, it waits
// until R is armed: before, the request is only recorded. Call before
// userBreakRaise of the same interrupt, without holding a lock: it reads
// the process table. Safe from any thread.
void userBreakReachPrograms();

// Forgets a break that arrived while R was idle, so that it does not break
// the next input: the request, and the interrupt R's handler left pending.
// Returns whether a break had been requested. R's thread only.
bool userBreakDiscard();

// Forgets the requests made so far but leaves an interrupt that R's handler
// caught pending: a request made while R ran code was aimed at that code,
// which R breaks at its next check. R's thread only.
void userBreakForgetRequests();

// Takes a break that waits for R: requested since the last forget, take or
// discard, or caught by R's handler and not yet acted on. Returns whether
// there was one; it is then forgotten. While R holds interrupts back it
// returns false and leaves them to R. R's thread only.
bool userBreakTake();

// Has R act on a break at once, as R's console does when it is interrupted
// while it reads a line: R runs the interrupt's handlers and long-jumps to
// its top level or to the innermost browser. It returns only if R holds
// interrupts back. Call only from a frame that owns nothing.
void userBreakActNow();
