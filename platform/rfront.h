// R's Windows front end, as Tarn uses it, and its Linux counterparts:
//  - get_R_HOME                        -> rfrontRHome
//  - R_DefParams/R_SetParams with the
//    console callback fields           -> rfrontSetParams (R's Unix start-up
//                                         and its ptr_R_ hooks)
//  - FlushConsoleInputBuffer           -> rfrontFlushConsoleInput
//  - R_ProcessEvents                   -> rfrontProcessEvents
//  - MultiByteToWideChar(CP_UTF8)      -> rfrontUtf8ToUtf16
//  - run_Rmainloop                     -> declared here: libR exports it,
//                                         its Unix headers do not declare it
// GA_initapp, readconsolecfg, getRUser, CharacterMode and EmitEmbeddedUTF8
// have no counterpart: R on Linux takes its console and home from the
// environment.
#pragma once

#include <cstddef>
#include <string>

extern "C" void run_Rmainloop(void);

// The R installation: R_HOME from the environment when set and not empty,
// else the installation the build found, else empty (none).
std::string rfrontRHome();

// The console callbacks R calls, each in the slot its name gives.
struct RFrontCallbacks {
  int (*readConsole)(const char* prompt, unsigned char* buffer, int length, int history);
  void (*writeConsoleEx)(const char* text, int length, int type);
  void (*processEvents)();  // the Windows CallBack slot
  void (*busy)(int which);
  void (*resetConsole)();  // R abandoned the rest of its line (error, interrupt)
};

// Starts R's Unix front end for the installation rhome with the settings
// Tarn gives on Windows: interactive, not quiet, not verbose, no workspace
// restored or saved. All console output goes to writeConsoleEx (error
// output with type 1), none to R's own files. The first step of R's
// start-up: setup_Rmainloop follows. R ends the process if it cannot start.
// clearNoEcho sets R_NoEcho to FALSE explicitly rather than leave R's default.
void rfrontSetParams(const std::string& rhome, const RFrontCallbacks& callbacks,
                     bool clearNoEcho);

// Discards input typed ahead on a terminal; nothing when standard input is
// no terminal.
void rfrontFlushConsoleInput();

// R's event processing. R on Linux serves its dynamic help server through
// input handlers that its own console read would poll; Tarn's read callback
// replaces that read, so the handlers with waiting input are run here too.
// May long-jump (R's time limits): call from a frame that owns nothing.
void rfrontProcessEvents();

// Decodes length bytes of UTF-8 into UTF-16 code units, a NUL included.
// Each maximal ill-formed subsequence becomes one U+FFFD, as Windows
// decodes it.
std::u16string rfrontUtf8ToUtf16(const char* text, size_t length);
