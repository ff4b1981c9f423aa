// What tarn32, the earlier build, does differently inside the R host. The
// values live in variant.cpp, the one file of this folder built per program.
#pragma once

// Whether evaluations and environment listings print their log lines.
extern const bool kLogEvaluations;

// The start-up script's statements that differ: tarn32 attaches no
// viewHelp and sets no colour option.
extern const char* const kAttachStatement;
extern const char* const kOptionsStatementEnd;  // what follows the help port

// tarn32 sets R_NoEcho to FALSE itself instead of leaving R's default.
extern const bool kClearNoEcho;

// tarn32 only: clears the fresh-entries flag and starts the notification
// batching thread, which runs until the process ends. Nothing in tarn.
void startBatching();
