// R's console loop copies its buffer up to each ';' or line end and parses
// what it gathered; at the buffer's end it parses the rest as if the input
// ended there. Blanks alone then read as the end of the input, and a
// character or escape cut short is an error of R's lexer.
#include "rhost/input_pieces.h"

#include <cwchar>
#include <cwctype>

namespace {

// What a left-to-right pass knows at a character boundary.
struct Scan {
  size_t escapeEnd = 0;   // a cut before this falls inside a backslash escape
  bool restEmpty = true;  // nothing since the last ';' or line end
  bool restBlank = true;  // only blanks since then
};

}  // namespace

// Bytes of the character at `at`; a byte that starts no character counts
// alone, and a character cut short by the text's end runs to that end.
static size_t charLength(std::string_view text, size_t at) {
  std::mbstate_t state{};
  size_t n = std::mbrlen(text.data() + at, text.size() - at, &state);
  if (n == static_cast<size_t>(-2)) return text.size() - at;
  if (n == 0 || n == static_cast<size_t>(-1)) return 1;
  return n;
}

// The blanks R's lexer skips: three bytes, and in a multibyte locale the
// wider characters of the locale's blank class.
static bool isBlank(std::string_view text, size_t at, size_t length) {
  char c = text[at];
  if (length == 1) return c == ' ' || c == '\t' || c == '\f';
  wchar_t wide = 0;
  std::mbstate_t state{};
  if (std::mbrtowc(&wide, text.data() + at, length, &state) != length) return false;
  return std::iswblank(static_cast<wint_t>(wide));
}

static bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

static size_t digitsEnd(std::string_view text, size_t at, size_t most, bool (*isDigit)(char)) {
  while (most > 0 && at < text.size() && isDigit(text[at])) {
    at++;
    most--;
  }
  return at;
}

// End of the escape whose backslash is at `at`, as R's lexer reads it in a
// string: \x with two hex digits, \u{...} with four, \U{...} with eight,
// three octal digits, or one character.
static size_t escapeEnd(std::string_view text, size_t at) {
  size_t p = at + 1;
  if (p >= text.size()) return p;
  char kind = text[p];
  p += charLength(text, p);
  if (isOctalDigit(kind)) return digitsEnd(text, p, 2, isOctalDigit);
  if (kind == 'x') return digitsEnd(text, p, 2, isHexDigit);
  if (kind != 'u' && kind != 'U') return p;
  bool braced = p < text.size() && text[p] == '{';
  if (braced) p++;
  p = digitsEnd(text, p, kind == 'u' ? 4 : 8, isHexDigit);
  if (braced && p < text.size() && text[p] == '}') p++;
  return p;
}

static void scanChar(std::string_view text, size_t at, size_t length, Scan* scan) {
  char c = text[at];
  if (length == 1 && (c == ';' || c == '\n')) {
    scan->restEmpty = true;
    scan->restBlank = true;
  } else {
    scan->restEmpty = false;
    if (!isBlank(text, at, length)) scan->restBlank = false;
  }
  if (length == 1 && c == '\\' && at >= scan->escapeEnd) scan->escapeEnd = escapeEnd(text, at);
}

static bool restEndsInput(const Scan& scan) { return !scan.restEmpty && scan.restBlank; }

// Only what follows the last ';' or line end counts. Neither byte is part of
// a multibyte character in any encoding a locale uses, so the search for
// them needs no decoding.
bool endsRInput(std::string_view text) {
  if (text.empty()) return true;
  size_t last = text.find_last_of(";\n");
  size_t at = last == std::string_view::npos ? 0 : last + 1;
  Scan scan;
  while (at < text.size()) {
    size_t length = charLength(text, at);
    scanChar(text, at, length, &scan);
    at += length;
  }
  return restEndsInput(scan);
}

// Cuts are tried at every character boundary up to capacity.
size_t nextPieceLength(std::string_view text, size_t capacity, bool* endsInput) {
  *endsInput = false;
  if (text.size() <= capacity) return text.size();
  size_t afterLineEnd = 0, sound = 0, onlyBlanks = 0, at = 0;
  Scan scan;
  for (;;) {
    size_t length = charLength(text, at);
    if (at + length > capacity) break;
    scanChar(text, at, length, &scan);
    at += length;
    bool bareLineEndLeft = text.size() - at == 1 && text[at] == '\n';
    if (at < scan.escapeEnd || bareLineEndLeft) continue;
    if (restEndsInput(scan)) {
      onlyBlanks = at;
      continue;
    }
    sound = at;
    if (text[at - 1] == '\n') afterLineEnd = at;
  }
  if (afterLineEnd > 0) return afterLineEnd;
  if (sound > 0) return sound;
  if (onlyBlanks > 0) {
    *endsInput = true;
    return onlyBlanks;
  }
  *endsInput = restEndsInput(scan);
  return at;
}
