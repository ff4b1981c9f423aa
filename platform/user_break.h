// R's user break. On Windows a client thread stores 1 into R's UserBreak
// flag and R's event loop acts on it. On Linux R only notices an interrupt
// through its SIGINT handler, so the request becomes a SIGINT aimed at R's
// thread -- once R has installed that handler; before, a signal would end
// the process, so an early request is only recorded.
#pragma once

// Called on R's thread once R's signal handlers are in place.
void userBreakArm();

// Requests a break of what R runs. Safe from any thread.
void userBreakRaise();

// Forgets a break that arrived while R was idle, so that it does not break
// the next input: the request, and the interrupt R's handler left pending.
// Returns whether a break had been requested. R's thread only.
bool userBreakDiscard();
