// What tarn32, the earlier build, prints and reserves differently from tarn.
#pragma once

#include <cstddef>

#if TARN32
#define TARN_TEXT(tarn, tarn32) tarn32
#else
#define TARN_TEXT(tarn, tarn32) tarn
#endif

// The main thread, in which R runs, gets this much stack.
static const size_t kMainStackBytes = size_t(TARN_TEXT(64, 2)) * 1024 * 1024;

static const char* const kStartingText = TARN_TEXT("Starting Tarn...", "Starting Tarn");
static const char* const kRHomeChecksText = TARN_TEXT("R_HOME Checks...", "R_HOME Checks");
static const char* const kInitMutexText = TARN_TEXT("Initialize Mutex...", "Initialize Mutex");
static const char* const kCreatingNetworkText =
    TARN_TEXT("Creating network object...", "Creating network object.");
static const char* const kStartingNetworkText =
    TARN_TEXT("Starting network thread...", "Starting network thread.");
static const char* const kStartingRText = TARN_TEXT("Starting R...", "Starting R.");
