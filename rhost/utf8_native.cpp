#include "rhost/utf8_native.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rfront.h"

// Text is decoded a piece at a time, so that the UTF-16 form of a long
// input never exists whole beside it.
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

static void appendNative(std::string* out, const std::u16string& units) {
  char scratch[MB_LEN_MAX];
  for (char16_t unit : units) {
    int n = std::wctomb(scratch, static_cast<wchar_t>(unit));
    if (n < 0) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(unit));
      out->append(escape);
    } else {
      out->append(scratch, static_cast<size_t>(n));
    }
  }
}

std::string utf8ToNative(const std::string& text) {
  const char* bytes = text.c_str();
  size_t length = std::strlen(bytes);  // the text ends at its first NUL
  std::string out;
  out.reserve(length);
  std::wctomb(nullptr, 0);  // start from the initial shift state
  for (size_t at = 0; at < length;) {
    size_t end = pieceEnd(bytes, at, length);
    appendNative(&out, rfrontUtf8ToUtf16(bytes + at, end - at));
    at = end;
  }
  return out;
}
