// The byte layer of the protocol. Every multi-byte field is most significant
// byte first; floats travel as their IEEE 754 bits. A string is a 4-byte
// length and that many bytes, no terminator. A client frame is a 4-byte
// signed length and that many payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One outgoing message under construction; only ever appended to.
struct MessageBuffer {
  std::vector<uint8_t> bytes;

  void writeByte(uint8_t value);
  void writeInt16(uint16_t value);
  void writeInt32(int32_t value);
  void writeInt64(int64_t value);
  void writeUInt64(uint64_t value);
  void writeFloat(float value);
  void writeDouble(double value);
  // Strings longer than 4,294,967,295 bytes are cut to 4,294,967,294.
  void writeString(const char* text, size_t length);
  void writeString(const std::string& text) { writeString(text.data(), text.size()); }
  uint64_t size() const { return bytes.size(); }
  const uint8_t* data() const { return bytes.data(); }
};

// Cuts one connection's byte stream into frames, one byte at a time.
struct FrameAssembler {
  int64_t expectedLength = 0;  // 0 while waiting for a prefix
  std::vector<uint8_t> bytes;

  // True exactly when this byte completes a payload; the caller then takes
  // copyPayload and calls clear before pushing the next byte. A prefix of 0
  // announces no frame. A negative prefix makes no frame at all: push then
  // returns false for good and badPrefix reports it, so that the connection
  // can be ended.
  bool push(uint8_t byte);
  bool badPrefix() const { return expectedLength < 0; }
  std::vector<uint8_t> copyPayload() const { return bytes; }
  void clear() { bytes.clear(); }
};

// A read cursor over its own copy of one frame's payload. Reading past the
// end is no error: a byte or 32-bit value reads as 0 and a string as empty,
// and the position stays where it was.
struct MessageReader {
  uint64_t position = 0;
  std::vector<uint8_t> bytes;

  explicit MessageReader(std::vector<uint8_t> payload) : bytes(std::move(payload)) {}
  uint8_t readByte();
  int32_t readInt32();
  std::string readString();
};
