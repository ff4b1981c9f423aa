// The console callbacks that startR hands to R. R calls them on its own
// thread; each catches every C++ exception before returning to R.
#pragma once

extern "C" {

// R's console read: takes the next client input from the command queue and
// serves the other queued requests while it waits. Returns 1; when a user
// break ends the read (R waits for the rest of an expression, or R code
// asked for a line), it long-jumps instead, as R's own console does.
int rReadConsole(const char* prompt, unsigned char* buffer, int length, int history);

// R's console output, to standard output. Type 1 (error and warning output)
// is red and marks the running input as failed; 2 (prompt) and 3 (echoed
// input) are blue; any other type is written plain.
void rWriteConsoleEx(const char* text, int length, int type);

// R's event callback: nothing to do.
void rCallBack(void);

// R's busy state, broadcast as ServerBusy: 1 when which is 1, else 0.
void rBusy(int which);

// R abandoned the rest of its console line (an error or an interrupt
// jumped to the top level): the rest of a long input is dropped too.
void rResetConsole(void);
}
