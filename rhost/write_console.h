// Tarn's own lines on standard output, among R's console output.
#pragma once

// Prints line and a line end on standard output, in the red of R's error
// output. Unlike R's error output it leaves the running input's success as
// it is. Throws nothing, so that steps run under R may call it.
void printRedLine(const char* line);
