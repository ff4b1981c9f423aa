// Ending the process from any thread while R runs, starts or has not started
// yet: R's session directory goes with the process, as q() removes it.
#pragma once

// R's thread calls this right before setup_Rmainloop, which begins by making
// R's session directory. Blocks for good when another thread is already
// ending the process, so that R makes no directory that nobody removes.
void markRSettingUp();

// Flushes standard output and error, removes R's session directory once R
// has made it, and ends the process with status, without running static
// destructors: other threads, R's among them, may still be running. Any
// thread may call it, R's thread only before markRSettingUp (it would wait
// for itself); a second caller waits for the first to end the process.
[[noreturn]] void endProcess(int status);
