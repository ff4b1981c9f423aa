// R's Windows front end, as Tarn uses it, and its Linux counterparts:
//  - get_R_HOME                        -> rfrontRHome
//  - R_DefParams/R_SetParams with the
//    console callback fields           -> rfrontSetParams (R's Unix start-up
//                                         and its ptr_R_ hooks)
//  - FlushConsoleInputBuffer           -> rfrontFlushConsoleInput
//  - R_ProcessEvents                   -> rfrontProcessEvents
//  - MultiByteToWideChar(CP_UTF8)      -> rfrontDecodeUtf8 (a character at
//                                         a time, as a code point)
//  - the same, then WideCharToMultiByte
//    back to CP_UTF8                   -> rfrontAppendWellFormedUtf8
//  - GetACP() == CP_UTF8               -> rfrontNativeIsUtf8
//  - wctomb                            -> rfrontCodePointToNative (wchar_t
//                                         holds a whole code point here)
//  - R_TempDir                         -> rfrontSessionDirectory
//  - run_Rmainloop                     -> declared here: libR exports it,
//                                         its Unix headers do not declare it
// GA_initapp, readconsolecfg, getRUser, CharacterMode and EmitEmbeddedUTF8
// have no counterpart: R on Linux takes its console and home from the
// environment, and also its documentation's place (r_directories.h), which
// R on Windows keeps under R_HOME.
#pragma once

#include <cstddef>
#include <cwchar>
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

// Starts R's Unix front end for the installation rhome (R_HOME, and its
// directories as rSetInstallationDirectories sets them) with the settings
// Tarn gives on Windows: interactive, not quiet, not verbose, no workspace
// restored or saved. All console output goes to writeConsoleEx (error
// output with type 1), none to R's own files. The first step of R's
// start-up: setup_Rmainloop follows. R ends the process if it cannot start.
// clearNoEcho sets R_NoEcho to FALSE explicitly rather than leave R's default.
void rfrontSetParams(const std::string& rhome, const RFrontCallbacks& callbacks,
                     bool clearNoEcho);

// R's session directory (what tempdir() gives), or empty until R has made
// it. Any thread may call it: R makes the directory early in
// setup_Rmainloop, before it runs any R code, and then publishes the path,
// complete, once.
std::string rfrontSessionDirectory();

// Discards input typed ahead on a terminal; nothing when standard input is
// no terminal.
void rfrontFlushConsoleInput();

// R's event processing. R on Linux serves its dynamic help server through
// input handlers that its own console read would poll; Tarn's read callback
// replaces that read, so the handlers with waiting input are run here too.
// May long-jump (R's time limits): call from a frame that owns nothing.
void rfrontProcessEvents();

// Decodes the character that starts text, of which length bytes (at least
// one) remain, into code point c and returns how many bytes it takes. A
// maximal ill-formed subsequence is one U+FFFD, as Windows decodes it; a NUL
// is a character like any other.
size_t rfrontDecodeUtf8(const char* text, size_t length, char32_t* c);

// Appends length bytes of UTF-8 to out unchanged, except that each maximal
// ill-formed subsequence becomes U+FFFD (EF BF BD), as rfrontDecodeUtf8
// decodes it. Takes no more memory than out's growth.
void rfrontAppendWellFormedUtf8(std::string* out, const char* text, size_t length);

// Whether the C library's current locale encodes text as UTF-8.
bool rfrontNativeIsUtf8();

// Writes the current locale's multibyte form of code point c to out (room
// for MB_LEN_MAX bytes) and returns its length, or -1 when the encoding
// cannot hold c. state carries the shift state from one call to the next;
// a text starts from a zeroed one.
int rfrontCodePointToNative(char32_t c, char* out, std::mbstate_t* state);
