// A client frame cut from the byte stream as the receiving thread does it,
// 8,096 bytes a receive, from its prefix to the payload taken: the cost of
// growing the payload's room with what arrives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/wire.h"

static void BM_AssembleFrame(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> receive(8096, 'c');
  const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (auto _ : state) {
    FrameAssembler frames;
    bool complete = false;
    frames.feed(prefix, sizeof prefix, &complete);
    for (size_t arrived = 0; !complete;)
      arrived += frames.feed(receive.data(), std::min(receive.size(), length - arrived), &complete);
    benchmark::DoNotOptimize(frames.takePayload());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_AssembleFrame)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
