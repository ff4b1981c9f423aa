#include "rhost/utf8_native.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/rfront.h"

// Writes the escape of one UTF-16 unit, "\u{hex}", which R's parser reads
// back inside string literals.
static void appendUnitEscape(std::string* out, uint32_t unit) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(unit));
  out->append(escape);
}

// A character the locale cannot hold, as the escapes of its UTF-16 units:
// a character beyond the BMP as its two surrogates, which R joins.
static void appendEscape(std::string* out, char32_t c) {
  if (c < 0x10000) {
    appendUnitEscape(out, c);
    return;
  }
  c -= 0x10000;
  appendUnitEscape(out, 0xD800 + (c >> 10));
  appendUnitEscape(out, 0xDC00 + (c & 0x3FF));
}

static bool isCrBeforeLineEnd(const char* p, const char* end) {
  return p + 1 < end && p[0] == '\r' && p[1] == '\n';
}

// Appends the well-formed UTF-8 of bytes up to end, each CR LF as its LF.
// A CR is no part of a multibyte sequence, so the runs between them convert
// as the whole would.
static void appendUtf8DroppingCr(std::string* out, const char* bytes, const char* end) {
  for (;;) {
    const void* cr = std::memchr(bytes, '\r', static_cast<size_t>(end - bytes));
    const char* runEnd = cr == nullptr ? end : static_cast<const char*>(cr);
    rfrontAppendWellFormedUtf8(out, bytes, static_cast<size_t>(runEnd - bytes));
    if (runEnd == end) return;
    if (!isCrBeforeLineEnd(runEnd, end)) out->push_back('\r');
    bytes = runEnd + 1;
  }
}

// A CR right before a line end is dropped: text from Windows ends its lines
// with CR LF, which R's parser does not read as a line end.
std::string utf8ToNative(const std::string& text) {
  const char* bytes = text.c_str();
  size_t length = std::strlen(bytes);  // the text ends at its first NUL
  std::string out;
  out.reserve(length);
  if (rfrontNativeIsUtf8()) {
    appendUtf8DroppingCr(&out, bytes, bytes + length);
    return out;
  }
  std::mbstate_t state{};
  char scratch[MB_LEN_MAX];
  for (size_t at = 0; at < length;) {
    if (isCrBeforeLineEnd(bytes + at, bytes + length)) {
      at++;
      continue;
    }
    char32_t c;
    at += rfrontDecodeUtf8(bytes + at, length - at, &c);
    int n = rfrontCodePointToNative(c, scratch, &state);
    if (n >= 0)
      out.append(scratch, static_cast<size_t>(n));
    else
      appendEscape(&out, c);
  }
  return out;
}
