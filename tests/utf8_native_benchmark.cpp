// Client text of 64 MB converted for R: in C.UTF-8 ASCII code, text of
// mixed scripts with emoji, and text with an ill-formed byte now and then;
// in the C locale, which escapes all but ASCII, the mixed text.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

#include "rhost/utf8_native.h"

static const size_t kBytes = 64u << 20;

static std::string repeated(const std::string& unit) {
  std::string text;
  text.reserve(kBytes + unit.size());
  while (text.size() < kBytes) text += unit;
  return text;
}

static const std::string kAscii = "x <- c(1, 2, 3); print(x)\n";
static const std::string kMixed =
    "s <- 'caf\xC3\xA9 \xE2\x82\xAC \xE5\x8F\x98\xE9\x87\x8F \xF0\x9F\x98\x80'\n";
static const std::string kIllFormed = "a\x80z \xC3\xA9 \xFF\n";

static void convert(benchmark::State& state, const char* locale, const std::string& unit) {
  if (std::setlocale(LC_CTYPE, locale) == nullptr) {
    state.SkipWithError("locale not available");
    return;
  }
  std::string text = repeated(unit);
  for (auto _ : state) benchmark::DoNotOptimize(utf8ToNative(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::setlocale(LC_CTYPE, "C");
}

BENCHMARK_CAPTURE(convert, utf8_ascii, "C.UTF-8", kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, utf8_mixed, "C.UTF-8", kMixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, utf8_ill_formed, "C.UTF-8", kIllFormed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, c_locale_mixed, "C", kMixed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
