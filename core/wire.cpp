#include "core/wire.h"

#include <algorithm>
#include <cstring>
#include <new>

static const uint64_t kLongestString = 4294967295u;
static const uint64_t kCutString = 4294967294u;

static const uint64_t kFirstRoom = 64;

// Twice what is needed, so that a message that has just taken in one large
// block still has room for the bytes that close it. The system gives memory
// to a large block only where it is written.
void MessageBuffer::grow(uint64_t extra) {
  uint64_t grown = std::max(2 * (used + extra), kFirstRoom);
  std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);  // left unfilled
  if (used > 0) std::memcpy(larger.get(), bytes.get(), used);
  bytes = std::move(larger);
  room = grown;
}

template <int Width>
static void writeBigEndian(MessageBuffer* out, uint64_t value) {
  uint8_t* p = out->append(Width);
  for (int i = 0; i < Width; i++) p[i] = static_cast<uint8_t>(value >> (8 * (Width - 1 - i)));
}

void MessageBuffer::writeInt16(uint16_t value) { writeBigEndian<2>(this, value); }
void MessageBuffer::writeInt32(int32_t value) {
  writeBigEndian<4>(this, static_cast<uint32_t>(value));
}
void MessageBuffer::writeInt64(int64_t value) {
  writeBigEndian<8>(this, static_cast<uint64_t>(value));
}
void MessageBuffer::writeUInt64(uint64_t value) { writeBigEndian<8>(this, value); }

void MessageBuffer::writeFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeBigEndian<4>(this, bits);
}

void MessageBuffer::writeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeBigEndian<8>(this, bits);
}

void MessageBuffer::writeString(const char* text, size_t length) {
  uint64_t n = length <= kLongestString ? length : kCutString;
  reserve(4 + n);
  writeBigEndian<4>(this, n);
  if (n > 0) std::memcpy(append(n), text, n);
}

// A payload's first room holds this much, or its whole length when that is
// less; each later room doubles the last, up to the announced length.
static const size_t kFirstPayloadRoom = 64 * 1024;

// Makes room in bytes for needed payload bytes of a frame of length
// announced. Returns false, with bytes as they were, when the memory
// available cannot hold the larger room.
static bool makePayloadRoom(std::vector<uint8_t>* bytes, size_t needed, size_t announced) {
  if (needed <= bytes->capacity()) return true;
  size_t room = std::min(std::max({needed, 2 * bytes->capacity(), kFirstPayloadRoom}), announced);
  try {
    bytes->reserve(room);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t FrameAssembler::feed(const uint8_t* data, size_t length, bool* complete) {
  *complete = false;
  size_t taken = 0;
  while (taken < length && !stopped()) {
    if (expectedLength == 0) {
      prefix = (prefix << 8) | data[taken++];
      if (++prefixBytes < 4) continue;
      expectedLength = static_cast<int32_t>(prefix);
      prefix = 0;
      prefixBytes = 0;
      continue;
    }
    size_t announced = static_cast<size_t>(expectedLength);
    size_t wanted = announced - bytes.size();
    size_t n = std::min(wanted, length - taken);
    if (!makePayloadRoom(&bytes, bytes.size() + n, announced)) {
      outOfMemory = true;
      break;
    }
    bytes.insert(bytes.end(), data + taken, data + taken + n);
    taken += n;
    if (n == wanted) {
      expectedLength = 0;
      *complete = true;
      break;
    }
  }
  return taken;
}

bool FrameAssembler::push(uint8_t byte) {
  bool complete = false;
  feed(&byte, 1, &complete);
  return complete;
}

std::vector<uint8_t> FrameAssembler::takePayload() {
  std::vector<uint8_t> payload;
  payload.swap(bytes);
  return payload;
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
