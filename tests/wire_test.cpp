/*
 * Unit tests pin down the wire format. MessageBuffer appends fields most significant byte first,
 * and writes strings as a 4-byte length followed by raw bytes. FrameAssembler cuts a byte stream
 * into payloads, each preceded by a 4-byte big-endian length. MessageReader reads fields back in
 * order. Table rows each run on a fresh object under SCOPED_TRACE so a failure names its row.
 * Frame tests replay one stream at every chunk size and check that memory held follows the bytes
 * received rather than the announced length.
 */
#include "core/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/bytes.h"

using Bytes = std::vector<uint8_t>;

// Copies the buffer's contents into a vector so gtest can compare them and print the bytes when
// they differ.
static Bytes bytesOf(const MessageBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

// One table row: a write applied to an empty buffer and the exact bytes it must leave there.
struct WriteCase {
  const char* name;
  std::function<void(MessageBuffer*)> write;
  Bytes bytes;
};

TEST(MessageBuffer, WritesFieldsMostSignificantByteFirst) {
  // Doubles and floats must come out as their IEEE 754 bit patterns, sign bit first; -0.0 differs
  // from 0.0 only in that bit. Strings carry their length, so an embedded NUL is kept.
  const WriteCase cases[] = {
      {"byte 255", [](MessageBuffer* b) { b->writeByte(255); }, {0xFF}},
      {"int16 258", [](MessageBuffer* b) { b->writeInt16(258); }, {0x01, 0x02}},
      {"int16 -2", [](MessageBuffer* b) { b->writeInt16(static_cast<uint16_t>(-2)); },
       {0xFF, 0xFE}},
      {"int32 1", [](MessageBuffer* b) { b->writeInt32(1); }, {0, 0, 0, 1}},
      {"int32 -2", [](MessageBuffer* b) { b->writeInt32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"int32 lowest", [](MessageBuffer* b) { b->writeInt32(INT32_MIN); }, {0x80, 0, 0, 0}},
      {"int64 -1", [](MessageBuffer* b) { b->writeInt64(-1); }, Bytes(8, 0xFF)},
      {"uint64 max", [](MessageBuffer* b) { b->writeUInt64(UINT64_MAX); }, Bytes(8, 0xFF)},
      {"uint64 258", [](MessageBuffer* b) { b->writeUInt64(258); }, {0, 0, 0, 0, 0, 0, 1, 2}},
      {"double 1.0", [](MessageBuffer* b) { b->writeDouble(1.0); },
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"double -0.0", [](MessageBuffer* b) { b->writeDouble(-0.0); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"double -inf", [](MessageBuffer* b) { b->writeDouble(-INFINITY); },
       {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"float 1.0", [](MessageBuffer* b) { b->writeFloat(1.0f); }, {0x3F, 0x80, 0, 0}},
      {"empty string", [](MessageBuffer* b) { b->writeString(""); }, {0, 0, 0, 0}},
      {"abc", [](MessageBuffer* b) { b->writeString("abc"); }, {0, 0, 0, 3, 0x61, 0x62, 0x63}},
      {"string with NUL", [](MessageBuffer* b) { b->writeString(std::string("a\0b", 3)); },
       {0, 0, 0, 3, 0x61, 0x00, 0x62}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer per row keeps one row's bytes out of the next row's expectation.
    MessageBuffer b;
    c.write(&b);
    EXPECT_EQ(bytesOf(b), c.bytes);
  }
}

TEST(MessageBuffer, FieldsFollowOneAnother) {
  MessageBuffer b;
  b.writeByte(7);
  b.writeInt32(1);
  b.writeString("x");
  // 1 byte, 4 for the int32, 4 for the string's length and 1 for 'x' give 10.
  EXPECT_EQ(bytesOf(b), (Bytes{7, 0, 0, 0, 1, 0, 0, 0, 1, 'x'}));
  EXPECT_EQ(b.size(), 10u);
}

// Feeds the stream in chunks of the given size, as receives would deliver
// it; returns the payloads.
static std::vector<Bytes> assemble(const Bytes& stream, size_t chunk) {
  FrameAssembler assembler;
  std::vector<Bytes> frames;
  for (size_t start = 0; start < stream.size(); start += chunk) {
    size_t end = std::min(stream.size(), start + chunk);
    // feed can stop at a frame boundary and return fewer bytes than offered, so the chunk is fed
    // again from where it stopped until all of it is taken.
    for (size_t at = start; at < end;) {
      // complete is reset before each feed so a frame is reported once only.
      bool complete = false;
      at += assembler.feed(stream.data() + at, end - at, &complete);
      if (complete) frames.push_back(assembler.takePayload());
    }
  }
  return frames;
}

// A stream and the payloads it must yield, in order.
struct FrameCase {
  const char* name;
  Bytes stream;
  std::vector<Bytes> frames;
};

TEST(FrameAssembler, CutsStreamIntoFramesWhateverTheReceiveSizes) {
  const FrameCase cases[] = {
      {"zero prefix yields no frame", {0, 0, 0, 0, 0, 0, 0, 2, 1, 2}, {{1, 2}}},
      {"two frames back to back", {0, 0, 0, 1, 4, 0, 0, 0, 1, 5}, {{4}, {5}}},
      {"incomplete frame is not reported", {0, 0, 0, 3, 1, 2}, {}},
      {"prefix alone", {0, 0, 0}, {}},
  };
  for (const FrameCase& c : cases) {
    // Chunk sizes from 1 to the whole stream cover every way a receive can split a prefix or a
    // payload.
    for (size_t chunk = 1; chunk <= c.stream.size(); chunk++) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(assemble(c.stream, chunk), c.frames);
    }
  }
}

TEST(FrameAssembler, ReportsCompletionAtTheLastByteOnly) {
  FrameAssembler assembler;
  const Bytes stream = {0, 0, 0, 2, 9, 8};
  // The first five bytes (prefix and first payload byte) must each report incomplete; only the
  // sixth finishes the frame.
  for (size_t i = 0; i + 1 < stream.size(); i++) EXPECT_FALSE(assembler.push(stream[i]));
  EXPECT_TRUE(assembler.push(stream.back()));
  EXPECT_EQ(assembler.takePayload(), (Bytes{9, 8}));
}

// A large frame arrives over many receives; once taken, the assembler holds
// none of its memory and cuts the next frame from where the last one ended.
TEST(FrameAssembler, LargeFrameIsTakenWholeAndItsMemoryGivenBack) {
  Bytes payload(3 * 1024 * 1024);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7);
  // 0x00300000 is 48 × 65536 = 3,145,728, the payload's length, followed by a second frame of one
  // byte.
  Bytes stream = Bytes{0x00, 0x30, 0x00, 0x00} + payload + Bytes{0, 0, 0, 1, 42};
  FrameAssembler assembler;
  std::vector<Bytes> frames;
  for (size_t at = 0; at < stream.size();) {
    bool complete = false;
    at += assembler.feed(stream.data() + at, std::min<size_t>(8096, stream.size() - at),
                         &complete);
    if (!complete) continue;
    frames.push_back(assembler.takePayload());
    // Taking the payload must leave the assembler holding no capacity.
    EXPECT_EQ(assembler.bytes.capacity(), 0u);
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{payload, {42}}));
}

// A length announced but never sent costs no more than what arrives: the
// payload's room is at most its first 64 KB or twice the bytes taken, and
// the prefix alone takes none.
TEST(FrameAssembler, RoomFollowsWhatArrivedNotTheAnnouncedLength) {
  FrameAssembler assembler;
  // The largest positive int32 is announced, about 2 GB, but far less is ever sent.
  const Bytes prefix = {0x7F, 0xFF, 0xFF, 0xFF};
  bool complete = false;
  assembler.feed(prefix.data(), prefix.size(), &complete);
  // Reading the prefix alone must reserve nothing.
  EXPECT_EQ(assembler.bytes.capacity(), 0u);
  const Bytes receive(8096, 'c');
  for (int i = 0; i < 1000; i++) {
    SCOPED_TRACE(std::to_string(assembler.bytes.size()) + " bytes taken");
    ASSERT_EQ(assembler.feed(receive.data(), receive.size(), &complete), receive.size());
    // 1000 receives of 8096 bytes bring 8,096,000 bytes. Capacity stays within the larger of 64 KB
    // and twice that, and is never sized to the announced length.
    ASSERT_LE(assembler.bytes.capacity(),
              std::max<size_t>(64 * 1024, 2 * assembler.bytes.size()));
  }
  EXPECT_FALSE(complete);
  EXPECT_FALSE(assembler.stopped());
}

TEST(FrameAssembler, NegativePrefixMakesNoFrameAndIsReported) {
  FrameAssembler assembler;
  // A first byte of 0x80 sets the sign bit, so the length is negative and no frame starts.
  for (uint8_t byte : Bytes{0x80, 0, 0, 0}) EXPECT_FALSE(assembler.push(byte));
  EXPECT_TRUE(assembler.badPrefix());
  // Once the prefix is bad, later bytes are not taken as a new frame.
  for (uint8_t byte : Bytes{0, 0, 0, 1, 5}) EXPECT_FALSE(assembler.push(byte));
  EXPECT_TRUE(assembler.badPrefix());
  bool complete = true;
  const Bytes more = {0, 0, 0, 1, 5};
  // feed consumes nothing and reports incomplete after a bad prefix.
  EXPECT_EQ(assembler.feed(more.data(), more.size(), &complete), 0u);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(assembler.bytes.empty());
}

TEST(MessageReader, ReadsFieldsInOrder) {
  // Bytes split as 3; FF FF FF FE (-2); length 3 then 'a', NUL, 'b'; length 0. That is 16 bytes in
  // all.
  MessageReader r(Bytes{3, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 'a', 0, 'b', 0, 0, 0, 0});
  EXPECT_EQ(r.readByte(), 3);
  EXPECT_EQ(r.readInt32(), -2);
  EXPECT_EQ(r.readString(), std::string("a\0b", 3));
  EXPECT_EQ(r.readString(), "");
  EXPECT_EQ(r.position, 16u);
}

struct PastEndCase {
  const char* name;
  Bytes payload;
  std::function<void(MessageReader*)> read;
  // positionAfter shows whether a failed read consumed anything.
  uint64_t positionAfter;
  uint8_t nextByte;  // what readByte gives after the read under test
};

TEST(MessageReader, ReadsPastTheEndAsZeroOrEmpty) {
  // A short fixed-size read leaves the position unmoved. A string whose length fits but whose body
  // does not consumes the 4 length bytes and returns "". A length of FF FF FF FF is read as
  // unsigned, not as -1.
  const PastEndCase cases[] = {
      {"byte on exhausted reader", {},
       [](MessageReader* r) { EXPECT_EQ(r->readByte(), 0); }, 0, 0},
      {"int32 with 3 bytes left", {7, 8, 9},
       [](MessageReader* r) { EXPECT_EQ(r->readInt32(), 0); }, 0, 7},
      {"string longer than what is left", {0, 0, 0, 10, 1, 2, 3, 4, 5},
       [](MessageReader* r) { EXPECT_EQ(r->readString(), ""); }, 4, 1},
      {"string with under 4 bytes left", {0, 0, 1},
       [](MessageReader* r) { EXPECT_EQ(r->readString(), ""); }, 0, 0},
      {"string of length 0", {0, 0, 0, 0, 6},
       [](MessageReader* r) { EXPECT_EQ(r->readString(), ""); }, 4, 6},
      {"length FF FF FF FF is unsigned", {0xFF, 0xFF, 0xFF, 0xFF, 1},
       [](MessageReader* r) { EXPECT_EQ(r->readString(), ""); }, 4, 1},
  };
  for (const PastEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader r(c.payload);
    c.read(&r);
    EXPECT_EQ(r.position, c.positionAfter);
    EXPECT_EQ(r.readByte(), c.nextByte);
  }
}

TEST(MessageReader, KeepsGivingZeroOnceExhausted) {
  MessageReader r(Bytes{1});
  EXPECT_EQ(r.readByte(), 1);
  // Reads past the end give 0 and never move the position past the last byte.
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.readByte(), 0);
  EXPECT_EQ(r.position, 1u);
}
