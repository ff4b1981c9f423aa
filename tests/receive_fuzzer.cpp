// libFuzzer target for the receive path: a client's byte stream cut into
// frames by FrameAssembler, each payload read and dispatched into the
// CommandQueue as a client thread does. Input layout: one byte n (low four
// bits), then n piece lengths (each byte plus one), then the stream, which
// arrives in pieces of those lengths, used in turn. Whatever the pieces, the
// same frames and commands must come out as when the stream arrives at once
// or one byte at a time, and as a plain reading of the frame layout gives;
// and a payload's room never runs far ahead of the bytes that arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/command_queue.h"
#include "core/threads.h"
#include "core/wire.h"
#include "platform/user_break.h"
#include "server/dispatch.h"

using Payload = std::vector<uint8_t>;

struct Outcome {
  std::vector<Payload> payloads;
  std::vector<Command> commands;
  bool breakRequested = false;
};

static void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "receive_fuzzer: %s\n", what);
  std::abort();
}

// The frames of stream read straight from the layout: a 4-byte big-endian
// signed length, then the payload; 0 announces nothing, a negative length
// ends the stream, an unfinished frame is not delivered.
static std::vector<Payload> framesOf(const uint8_t* stream, size_t size) {
  std::vector<Payload> frames;
  size_t at = 0;
  while (size - at >= 4) {
    uint32_t bits = (uint32_t(stream[at]) << 24) | (uint32_t(stream[at + 1]) << 16) |
                    (uint32_t(stream[at + 2]) << 8) | uint32_t(stream[at + 3]);
    int32_t length = static_cast<int32_t>(bits);
    at += 4;
    if (length < 0 || static_cast<size_t>(length) > size - at) break;
    if (length > 0) frames.emplace_back(stream + at, stream + at + length);
    at += static_cast<size_t>(length);
  }
  return frames;
}

enum Field { kByte, kInt32, kString };

// The fields dispatchClientMessage reads after the kind byte, by kind.
static std::vector<Field> fieldsOf(uint8_t kind) {
  switch (kind) {
    case 1: return {kInt32, kString};
    case 2: return {kString};
    case 3: return {kByte, kString, kString};
    default: return {};
  }
}

// Reads payload as dispatch does; no read may move past its end.
static void walkPayload(const Payload& payload) {
  MessageReader reader(payload);
  uint8_t kind = reader.readByte();
  check(reader.position <= reader.bytes.size(), "the kind read left the payload");
  for (Field field : fieldsOf(kind)) {
    if (field == kByte) reader.readByte();
    if (field == kInt32) reader.readInt32();
    if (field == kString) reader.readString();
    check(reader.position <= reader.bytes.size(), "a field read left the payload");
  }
}

static void deliver(Payload payload, Outcome* out) {
  walkPayload(payload);
  out->payloads.push_back(payload);
  check(dispatchClientMessage(MessageReader(std::move(payload))) == 0,
        "a small message was reported too large");
}

// A length announced but not yet sent holds no more room than its first
// 64 KB or twice what arrived, and a payload this small always finds room.
static void checkRoom(const FrameAssembler& frames) {
  check(!frames.outOfMemory, "a small payload found no room");
  check(frames.bytes.capacity() <= std::max<size_t>(64 * 1024, 2 * frames.bytes.size()),
        "the room follows the announced length, not what arrived");
}

// Takes what the run left in the queue and the user break, so that the
// next run starts from nothing.
static Outcome finish(Outcome out) {
  lockGlobal();
  out.commands.assign(CommandQueue.begin(), CommandQueue.end());
  CommandQueue.clear();
  unlockGlobal();
  out.breakRequested = userBreakDiscard();
  return out;
}

// As receiveFrames does with each buffer a receive fills.
static Outcome receiveInPieces(const uint8_t* stream, size_t size,
                               const std::vector<size_t>& pieces) {
  Outcome out;
  FrameAssembler frames;
  size_t start = 0;
  for (size_t turn = 0; start < size && !frames.stopped(); turn++) {
    size_t n = std::min(pieces[turn % pieces.size()], size - start);
    for (size_t at = 0; at < n;) {
      bool complete = false;
      size_t taken = frames.feed(stream + start + at, n - at, &complete);
      check(taken <= n - at, "feed took more than it was given");
      check(taken > 0 || frames.stopped(), "feed took nothing from a good stream");
      checkRoom(frames);
      at += taken;
      if (complete) deliver(frames.takePayload(), &out);
      else if (frames.stopped()) break;
    }
    start += n;
  }
  return finish(std::move(out));
}

static Outcome receiveByteByByte(const uint8_t* stream, size_t size) {
  Outcome out;
  FrameAssembler frames;
  for (size_t i = 0; i < size && !frames.stopped(); i++)
    if (frames.push(stream[i])) deliver(frames.takePayload(), &out);
  return finish(std::move(out));
}

static bool sameCommands(const std::vector<Command>& a, const std::vector<Command>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Command& x, const Command& y) {
                      return x.kind == y.kind && x.text == y.text && x.code == y.code &&
                             x.clientId == y.clientId;
                    });
}

static void checkSame(const Outcome& a, const Outcome& b, const char* what) {
  check(a.payloads == b.payloads, what);
  check(sameCommands(a.commands, b.commands), what);
  check(a.breakRequested == b.breakRequested, what);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  initGlobalLock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t count = std::min<size_t>(data[0] & 0x0F, size - 1);
  std::vector<size_t> pieces;
  for (size_t i = 1; i <= count; i++) pieces.push_back(size_t(data[i]) + 1);
  const uint8_t* stream = data + 1 + count;
  size_t streamSize = size - 1 - count;
  if (pieces.empty()) pieces.push_back(std::max<size_t>(streamSize, 1));

  Outcome split = receiveInPieces(stream, streamSize, pieces);
  Outcome whole = receiveInPieces(stream, streamSize, {std::max<size_t>(streamSize, 1)});
  Outcome single = receiveByteByByte(stream, streamSize);
  check(whole.payloads == framesOf(stream, streamSize), "frames differ from the layout");
  checkSame(split, whole, "pieces and the whole stream differ");
  checkSame(single, whole, "single bytes and the whole stream differ");
  return 0;
}
