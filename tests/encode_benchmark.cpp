// The encoder in full mode against R's own serialize(x, NULL) on the same
// values (aim: the encoder no slower than serialize), and the environment
// listing sent at every prompt (aim: under 1 ms for 1,000 small variables).
#include <benchmark/benchmark.h>

#include "rhost/encode.h"
#include "rhost/evaluate.h"
#include "tests/embedded_r.h"

static const char* const kDoubles = "set.seed(1); runif(1e6)";
static const char* const kShortStrings = "paste0('s', 1:1e5)";
static const char* const kDataFrame =
    "set.seed(1); n <- 1e5; data.frame(i = 1:n, d = runif(n), s = paste0('r', 1:n),"
    " l = rep(c(TRUE, FALSE), n / 2), f = factor(rep(c('a', 'b', 'c', 'd'), n / 4)))";

static void encodeFull(benchmark::State& state, const char* code) {
  RValue value = evaluateR(code);
  size_t bytes = 0;
  for (auto _ : state) {
    MessageBuffer buffer;
    writeValue(&buffer, value.value, "", false, true);
    bytes = buffer.size();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

static void serializeInR(benchmark::State& state, const char* code) {
  RValue value = evaluateR(code);
  RValue call(Rf_lang3(Rf_install("serialize"), value.value, R_NilValue));
  double bytes = 0;
  for (auto _ : state) {
    int failed = 0;
    SEXP serialized = R_tryEval(call.value, R_GlobalEnv, &failed);
    if (failed) state.SkipWithError("serialize failed");
    bytes = static_cast<double>(Rf_xlength(serialized));
  }
  state.counters["bytes"] = bytes;
}

// The listing of 1,000 small variables, built and dropped (no client is
// connected): with the same names as at the listing before, or with one name
// added or removed since, which R's sort of the names then has to place.
static void listEnvironment(benchmark::State& state, bool namesChange) {
  evaluateR("rm(list = ls(all.names = TRUE));"
            "for (i in 1:1000) assign(paste0('v', i), if (i %% 2) i / 2 else paste0('s', i))");
  for (auto _ : state) {
    if (namesChange) {
      state.PauseTiming();
      evaluateR("if (exists('extra')) rm(extra) else extra <- 1");
      state.ResumeTiming();
    }
    sendEnvironmentListing("R_GlobalEnv");
  }
  evaluateR("rm(list = ls(all.names = TRUE))");
}

BENCHMARK_CAPTURE(listEnvironment, same_names_1e3, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listEnvironment, one_name_changed_1e3, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encodeFull, doubles_1e6, kDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(serializeInR, doubles_1e6, kDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFull, strings_1e5, kShortStrings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(serializeInR, strings_1e5, kShortStrings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFull, data_frame_1e5x5, kDataFrame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(serializeInR, data_frame_1e5x5, kDataFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  startEmbeddedR();  // R's API belongs to this thread, where the benchmarks run
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
