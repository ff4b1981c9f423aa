#include "platform/rfront.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#define R_INTERFACE_PTRS
#include <R.h>
#include <R_ext/RStartup.h>
#include <R_ext/eventloop.h>
#include <Rembedded.h>
#include <Rinterface.h>

#include "platform/r_directories.h"

std::string rfrontRHome() {
  const char* fromEnvironment = std::getenv("R_HOME");
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  return TARN_BUILD_R_HOME;
}

void rfrontSetParams(const std::string& rhome, const RFrontCallbacks& callbacks,
                     bool clearNoEcho) {
  // R's Unix start-up reads the installation from the environment, and R
  // its shared files, documentation and headers, as R's start script sets them.
  setenv("R_HOME", rhome.c_str(), 1);
  rSetInstallationDirectories(rhome);
  // --no-readline keeps R off the terminal and its history file;
  // --interactive comes last because R stops reading options there.
  char* argv[] = {const_cast<char*>("tarn"), const_cast<char*>("--no-readline"),
                  const_cast<char*>("--no-save"), const_cast<char*>("--no-restore"),
                  const_cast<char*>("--interactive")};
  Rf_initialize_R(5, argv);

  structRstart params;
  R_DefParams(&params);
  params.R_Quiet = FALSE;
  params.R_Interactive = TRUE;
  params.R_Verbose = FALSE;
  params.RestoreAction = SA_NORESTORE;
  params.SaveAction = SA_NOSAVE;
  if (clearNoEcho) params.R_NoEcho = FALSE;
  R_SetParams(&params);

  R_Outputfile = nullptr;
  R_Consolefile = nullptr;
  ptr_R_ReadConsole = callbacks.readConsole;
  ptr_R_WriteConsole = nullptr;
  ptr_R_WriteConsoleEx = callbacks.writeConsoleEx;
  ptr_R_ProcessEvents = callbacks.processEvents;
  ptr_R_Busy = callbacks.busy;
  ptr_R_ResetConsole = callbacks.resetConsole;
}

// R publishes the path on its own thread with plain stores: mkdtemp writes
// the text, setenv (which takes and releases the C library's environment
// lock) follows, and only then does R store the pointer. The lock's release
// orders the text before the pointer; the acquiring load pairs with it.
// ThreadSanitizer cannot see that order inside uninstrumented R, so this
// copy is kept out of its instrumentation, and made without the string calls
// it intercepts.
__attribute__((no_sanitize("thread"))) std::string rfrontSessionDirectory() {
  const char* path = __atomic_load_n(&R_TempDir, __ATOMIC_ACQUIRE);
  std::string copy;
  if (path == nullptr) return copy;
  for (const volatile char* c = path; *c != '\0'; c++) copy.push_back(*c);
  return copy;
}

void rfrontFlushConsoleInput() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

void rfrontProcessEvents() {
  R_ProcessEvents();
  R_runHandlers(R_InputHandlers, R_checkActivity(0, 1));
}

// For a lead byte, the sequence length and the range of the second byte
// that keep the sequence well formed (no overlong forms, no surrogates,
// nothing above U+10FFFF); 0 for a byte that cannot begin a sequence.
static int sequenceLength(uint8_t lead, uint8_t* low, uint8_t* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

static const uint32_t kIllFormed = UINT32_MAX;

// Decodes the sequence of non-ASCII lead byte at p, which ends before end:
// returns how many bytes it takes and sets *c to its code point, or to
// kIllFormed for one maximal ill-formed part (a short or broken sequence).
static size_t decodeSequence(const uint8_t* p, const uint8_t* end, uint32_t* c) {
  uint8_t low, high;
  int n = sequenceLength(*p, &low, &high);
  if (n == 0) {
    *c = kIllFormed;
    return 1;
  }
  uint32_t value = n == 2 ? (*p & 0x1F) : n == 3 ? (*p & 0x0F) : (*p & 0x07);
  int i = 1;
  for (; i < n && p + i < end; i++) {
    uint8_t b = p[i];
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) break;
    value = (value << 6) | (b & 0x3F);
  }
  *c = i == n ? value : kIllFormed;
  return static_cast<size_t>(i);
}

size_t rfrontDecodeUtf8(const char* text, size_t length, char32_t* c) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  if (*p < 0x80) {
    *c = *p;
    return 1;
  }
  uint32_t value;
  size_t n = decodeSequence(p, p + length, &value);
  *c = value == kIllFormed ? 0xFFFD : value;
  return n;
}

void rfrontAppendWellFormedUtf8(std::string* out, const char* text, size_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  const uint8_t* kept = p;  // the start of the well-formed bytes not yet appended
  while (p < end) {
    if (*p < 0x80) {
      p++;
      continue;
    }
    uint32_t c;
    size_t n = decodeSequence(p, end, &c);
    if (c == kIllFormed) {
      out->append(reinterpret_cast<const char*>(kept), static_cast<size_t>(p - kept));
      out->append("\xEF\xBF\xBD");
      kept = p + n;
    }
    p += n;
  }
  out->append(reinterpret_cast<const char*>(kept), static_cast<size_t>(end - kept));
}

bool rfrontNativeIsUtf8() {
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

int rfrontCodePointToNative(char32_t c, char* out, std::mbstate_t* state) {
  size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(n);
}
