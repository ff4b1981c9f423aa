// Byte strings for the tests' expected and received messages, spelled out
// from the wire layout (big-endian numbers, strings behind a 4-byte length)
// independently of core/wire, so that no test checks the code against itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using ByteString = std::vector<uint8_t>;

inline ByteString bigEndian(uint64_t value, int width) {
  ByteString out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
  return out;
}

inline ByteString u64(uint64_t value) { return bigEndian(value, 8); }
inline ByteString i32(int32_t value) { return bigEndian(static_cast<uint32_t>(value), 4); }
inline ByteString i64(int64_t value) { return bigEndian(static_cast<uint64_t>(value), 8); }

inline ByteString operator+(ByteString a, const ByteString& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline ByteString cat(std::initializer_list<ByteString> parts) {
  ByteString all;
  for (const ByteString& part : parts) all = all + part;
  return all;
}

// A string field: its 4-byte length, then its bytes.
inline ByteString str(const std::string& text) {
  return i32(static_cast<int32_t>(text.size())) + ByteString(text.begin(), text.end());
}

inline uint64_t readBigEndian(const ByteString& p, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; i++) value = (value << 8) | p[at + i];
  return value;
}

// The string field that starts at offset at.
inline std::string readStr(const ByteString& p, size_t at) {
  size_t n = readBigEndian(p, at, 4);
  return std::string(p.begin() + at + 4, p.begin() + at + 4 + n);
}

// The string of a ServerEvaluationResult whose value is one string without
// attributes: kind, request id, type code section (2, 96), length section
// (9 + 8), data section (17 + 8), element type 5 and marker 0, then the
// string.
inline std::string resultString(const ByteString& m) {
  size_t id = readBigEndian(m, 1, 4);
  return readStr(m, 1 + 4 + id + 2 + 9 + 9 + 2);
}

inline double readDouble(const ByteString& p, size_t at) {
  uint64_t bits = readBigEndian(p, at, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
