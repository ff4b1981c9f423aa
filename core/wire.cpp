#include "core/wire.h"

#include <cstring>

static const uint64_t kLongestString = 4294967295u;
static const uint64_t kCutString = 4294967294u;

static void writeBigEndian(std::vector<uint8_t>* out, uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

void MessageBuffer::writeByte(uint8_t value) { bytes.push_back(value); }
void MessageBuffer::writeInt16(uint16_t value) { writeBigEndian(&bytes, value, 2); }
void MessageBuffer::writeInt32(int32_t value) {
  writeBigEndian(&bytes, static_cast<uint32_t>(value), 4);
}
void MessageBuffer::writeInt64(int64_t value) {
  writeBigEndian(&bytes, static_cast<uint64_t>(value), 8);
}
void MessageBuffer::writeUInt64(uint64_t value) { writeBigEndian(&bytes, value, 8); }

void MessageBuffer::writeFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeBigEndian(&bytes, bits, 4);
}

void MessageBuffer::writeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeBigEndian(&bytes, bits, 8);
}

void MessageBuffer::writeString(const char* text, size_t length) {
  uint64_t n = length <= kLongestString ? length : kCutString;
  writeBigEndian(&bytes, n, 4);
  bytes.insert(bytes.end(), text, text + n);
}

bool FrameAssembler::push(uint8_t byte) {
  if (badPrefix()) return false;
  bytes.push_back(byte);
  if (expectedLength == 0) {
    if (bytes.size() == 4) {
      uint32_t prefix = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                        (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
      expectedLength = static_cast<int32_t>(prefix);
      bytes.clear();
    }
    return false;
  }
  if (static_cast<int64_t>(bytes.size()) != expectedLength) return false;
  expectedLength = 0;
  return true;
}

uint8_t MessageReader::readByte() {
  if (position >= bytes.size()) return 0;
  return bytes[position++];
}

int32_t MessageReader::readInt32() {
  if (bytes.size() - position < 4) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) value = (value << 8) | bytes[position + i];
  position += 4;
  return static_cast<int32_t>(value);
}

std::string MessageReader::readString() {
  uint64_t n = static_cast<uint32_t>(readInt32());
  if (position + n > bytes.size()) return std::string();
  std::string text(reinterpret_cast<const char*>(bytes.data() + position), n);
  position += n;
  return text;
}
