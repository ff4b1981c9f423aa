#include "rhost/utf8_native.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/rfront.h"

// Outside a UTF-8 locale text is decoded a piece at a time, so that the
// UTF-16 form of a long input never exists whole beside it.
static const size_t kPieceBytes = 64 * 1024;

static bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where the piece starting at `at` may end without cutting a sequence in
// two: before the last byte, at most three back, that cannot continue one.
// Three continuation bytes in a row already end any sequence before them.
static size_t pieceEnd(const char* text, size_t at, size_t length) {
  size_t end = at + kPieceBytes;
  if (end >= length) return length;
  for (size_t back = 0; back <= 3; back++)
    if (!isContinuationByte(text[end - back])) return end - back;
  return end;
}

static bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

static void appendEscape(std::string* out, char16_t unit) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(unit));
  out->append(escape);
}

// Converts each character whole, a surrogate pair as one code point; a
// character that the locale cannot hold is escaped unit by unit. A piece
// never splits a pair, as it never splits a UTF-8 sequence.
static void appendNative(std::string* out, const std::u16string& units, std::mbstate_t* state) {
  char scratch[MB_LEN_MAX];
  for (size_t i = 0; i < units.size(); i++) {
    bool pair = isHighSurrogate(units[i]) && i + 1 < units.size() && isLowSurrogate(units[i + 1]);
    char32_t c = pair ? 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00)
                      : units[i];
    int n = rfrontCodePointToNative(c, scratch, state);
    if (n >= 0) {
      out->append(scratch, static_cast<size_t>(n));
    } else {
      appendEscape(out, units[i]);
      if (pair) appendEscape(out, units[i + 1]);
    }
    if (pair) i++;
  }
}

std::string utf8ToNative(const std::string& text) {
  const char* bytes = text.c_str();
  size_t length = std::strlen(bytes);  // the text ends at its first NUL
  std::string out;
  out.reserve(length);
  if (rfrontNativeIsUtf8()) {
    rfrontAppendWellFormedUtf8(&out, bytes, length);
    return out;
  }
  std::mbstate_t state{};
  for (size_t at = 0; at < length;) {
    size_t end = pieceEnd(bytes, at, length);
    appendNative(&out, rfrontUtf8ToUtf16(bytes + at, end - at), &state);
    at = end;
  }
  return out;
}
