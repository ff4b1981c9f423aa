// The processes that descend from Tarn: the programs R started (system(),
// an editor, a pipe) and whatever those started in turn. On Windows R's own
// wait for a child program ends it on a user break; on Linux the break must
// be passed on to them, as a terminal passes Ctrl-C to its foreground
// process group. Tarn's process group is never signalled as a whole: the
// program that started Tarn may share it.
#pragma once

// Sends signal to every process that descends from this one and still is
// the process it was when the process table was read. Needs pidfds (Linux
// 5.3 or later). Safe from any thread; reads /proc, so call it without
// holding a lock.
void descendantsSignal(int signal);
