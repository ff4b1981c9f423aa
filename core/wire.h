// The byte layer of the protocol. Every multi-byte field is most significant
// byte first; floats travel as their IEEE 754 bits. A string is a 4-byte
// length and that many bytes, no terminator. A client frame is a 4-byte
// signed length and that many payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One outgoing message under construction; only ever appended to. Growing
// leaves the new room unfilled, so each byte is written once, by the writer
// that appends it.
struct MessageBuffer {
  std::unique_ptr<uint8_t[]> bytes;  // room bytes, the first used of them written
  uint64_t used = 0;
  uint64_t room = 0;

  void writeByte(uint8_t value) { *append(1) = value; }
  void writeInt16(uint16_t value);
  void writeInt32(int32_t value);
  void writeInt64(int64_t value);
  void writeUInt64(uint64_t value);
  void writeFloat(float value);
  void writeDouble(double value);
  // Strings longer than 4,294,967,295 bytes are cut to 4,294,967,294.
  void writeString(const char* text, size_t length);
  void writeString(const std::string& text) { writeString(text.data(), text.size()); }
  uint64_t size() const { return used; }
  const uint8_t* data() const { return bytes.get(); }
  // Room for extra more bytes, so that appending them moves nothing already
  // written; growing makes room for twice what is needed.
  void reserve(uint64_t extra) {
    if (extra > room - used) grow(extra);
  }
  // Appends extra unfilled bytes for the caller to fill in place; the
  // pointer holds until the next append.
  uint8_t* append(uint64_t extra) {
    reserve(extra);
    uint8_t* at = bytes.get() + used;
    used += extra;
    return at;
  }
  // Drops the bytes from offset size on (size no more than size()).
  void truncate(uint64_t size) { used = size; }
  // Moves the bytes written into room for twice what extra more need.
  void grow(uint64_t extra);
};

// Cuts one connection's byte stream into frames. A payload's room grows
// with what has arrived, so a length announced but never sent costs no
// more than twice the bytes that came.
struct FrameAssembler {
  int64_t expectedLength = 0;  // 0 while waiting for a prefix
  uint32_t prefix = 0;         // the prefix bytes taken so far, shifted in
  int prefixBytes = 0;
  bool outOfMemory = false;    // the payload under way could not grow
  std::vector<uint8_t> bytes;  // the payload under way, without its prefix

  // Takes bytes from data, at most up to the end of the frame under way, and
  // returns how many it took. *complete tells whether the last byte taken
  // completed a payload; the caller then takes it with takePayload before
  // feeding the rest. A prefix of 0 announces no frame. A negative prefix
  // makes no frame at all: nothing more is taken and badPrefix reports it,
  // so that the connection can be ended. Likewise when the memory available
  // cannot hold the payload's next bytes: outOfMemory is set, and bytes and
  // expectedLength keep what had arrived and what was announced.
  size_t feed(const uint8_t* data, size_t length, bool* complete);
  // One byte at a time: true exactly when this byte completes a payload.
  bool push(uint8_t byte);
  bool badPrefix() const { return expectedLength < 0; }
  // Whether feed takes no more bytes, for either reason above.
  bool stopped() const { return badPrefix() || outOfMemory; }
  // Moves the completed payload out; the assembler keeps none of its memory.
  std::vector<uint8_t> takePayload();
};

// A read cursor over one frame's payload, which it owns. Reading past the
// end is no error: a byte or 32-bit value reads as 0 and leaves the position
// where it was; a string reads as empty and leaves it just after its length
// field, when there was one.
struct MessageReader {
  uint64_t position = 0;
  std::vector<uint8_t> bytes;

  explicit MessageReader(std::vector<uint8_t> payload) : bytes(std::move(payload)) {}
  uint8_t readByte();
  int32_t readInt32();
  std::string readString();
};
