// The text of a string marked "bytes", as R prints it: ASCII bytes as they
// are, every other byte as \x and two lowercase hex digits. R refuses to
// translate such a string, so the encoder sends this text instead.
#include "rhost/encode.h"

static const char kHexDigits[] = "0123456789abcdef";
static const size_t kEscapeBytes = 4;  // \xhh

// A string field holds at most this many bytes; a longer text, which only
// the escapes can make, is cut as MessageBuffer::writeString cuts one.
static const size_t kLongestText = 4294967295u;
static const size_t kCutText = 4294967294u;

static bool isAscii(unsigned char c) { return c < 0x80; }

static size_t bytesTextLength(const char* bytes) {
  size_t length = 0;
  for (const char* p = bytes; *p != '\0'; p++)
    length += isAscii(static_cast<unsigned char>(*p)) ? 1 : kEscapeBytes;
  return length;
}

// Writes the first length bytes of the text (no more than its length).
static void putBytesText(char* out, const char* bytes, size_t length) {
  size_t at = 0;
  for (const char* p = bytes; *p != '\0' && at < length; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (isAscii(c)) {
      out[at++] = static_cast<char>(c);
      continue;
    }
    const char escape[kEscapeBytes] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
    for (size_t i = 0; i < kEscapeBytes && at < length; i++) out[at++] = escape[i];
  }
}

void writeBytesText(MessageBuffer* buffer, const char* bytes, size_t most) {
  size_t length = bytesTextLength(bytes);
  if (length > most) length = most;
  if (length > kLongestText) length = kCutText;
  uint8_t* p = buffer->append(4 + static_cast<uint64_t>(length));
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(length >> (8 * (3 - i)));
  putBytesText(reinterpret_cast<char*>(p + 4), bytes, length);
}

void appendBytesText(std::string* out, const char* bytes) {
  size_t start = out->size();
  out->resize(start + bytesTextLength(bytes));
  putBytesText(&(*out)[start], bytes, out->size() - start);
}
