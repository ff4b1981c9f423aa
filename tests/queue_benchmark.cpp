// The command queue filled with n requests and drained from the front, as a
// burst of clients and R's read callback would: the cost per request must
// not grow with the queue's length.
#include <benchmark/benchmark.h>

#include "core/command_queue.h"
#include "core/threads.h"

static void BM_FillAndDrain(benchmark::State& state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < count; i++) enqueueExpression("request", "1+1", false);
    lockGlobal();
    while (!commandQueueEmpty()) benchmark::DoNotOptimize(commandQueueTakeFront());
    unlockGlobal();
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_FillAndDrain)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
