#!/bin/sh
# Installs what Tarn needs from Debian's packages (only what is missing),
# builds it, then runs tarn or every test.
#   ./setup.sh run [tarn options]   build and run tarn
#   ./setup.sh test                 build and run every test, then again under
#                                   AddressSanitizer with UndefinedBehavior-
#                                   Sanitizer and under ThreadSanitizer, and
#                                   fuzz the receive path for a minute
set -eu

cd "$(dirname "$0")"
packages="r-base-dev cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev"
# The fuzzer needs clang and its libFuzzer runtime; the tests build their
# Latin-1, GB18030 and EUC-JP locales from the sources in locales.
test_packages="clang libclang-rt-dev locales"

install_missing() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing:$missing"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}

# Configures and builds into directory $1; further arguments go to cmake,
# except a first "--target NAME", which builds that target only.
build() {
  dir="$1"
  shift
  target=all
  if [ "${1:-}" = --target ]; then
    target="$2"
    shift 2
  fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$dir" -j "$(nproc)" --target "$target"
}

# Runs every test of build directory $1; further arguments go to ctest.
run_tests() {
  dir="$1"
  shift
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@")
}

# Fails, printing them, if sanitizers wrote reports into directory $1. The
# tests start tarn as a child process, whose report need not fail the test
# that started it, so every report goes to a file.
check_reports() {
  set -- "$1"/report.*
  [ -e "$1" ] || return 0
  for report in "$@"; do
    echo "--- $report"
    cat "$report"
  done
  return 1
}

# Builds directory $1 with TARN_SANITIZE=$2 and runs its tests, with the
# sanitizer options $3 (NAME=options words, each of which gets the report
# path added); further arguments go to ctest. R is not instrumented and
# keeps its heap to the end, so leaks are not checked; one BLAS thread keeps
# OpenBLAS's own threads out of the reports.
sanitizer_stage() {
  dir="$1"
  sanitizer="$2"
  options="$3"
  shift 3
  reports="$PWD/$dir/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  (
    for option in $options; do export "$option:log_path=$reports/report"; done
    export OPENBLAS_NUM_THREADS=1
    build "$dir" -DTARN_SANITIZE="$sanitizer" && run_tests "$dir" "$@"
  )
  status=$?
  check_reports "$reports" && return $status
}

# These tests run tarn under an address-space limit of 1 GB, which the
# sanitizers' shadow memory alone exceeds, so that no sanitized tarn can
# start there; they run in the plain stage only.
memory_limited="ValueFallback.AResultTooLargeForTheMemoryIsAnsweredInTheFallbackForm|\
ValueFallback.AListingTooLargeForTheMemoryIsLeftOutAtThatPrompt|\
LargeMessages.AMessageTooLargeClosesItsSenderOnly|\
LargeMessages.ALengthAnnouncedButNotSentCostsOnlyWhatArrives"

address_stage() {
  echo "Not under AddressSanitizer: $memory_limited"
  sanitizer_stage build-asan address "ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1" \
    -E "^($memory_limited)\$"
}

# ThreadSanitizer's runtime holds a stack of at most 65,535 frames and stops
# the process past that; these tests nest the encoder deeper on purpose, so
# they run in the other stages only. Nor do the tests under a memory limit.
thread_skipped="ValueFallback.AListTooDeepForTheStackFallsBackInBothModes|\
WriteValue.FallsBackInsideAMessageAndKeepsWhatCameBefore|$memory_limited"

# R's SIGINT handler inside its select wrapper leaves by siglongjmp, which
# ThreadSanitizer does not see from uninstrumented R: it then takes every
# later call as made inside the handler. Tarn installs no signal handler of
# its own, so no such report can concern its code.
thread_stage() {
  echo "Not under ThreadSanitizer: $thread_skipped"
  sanitizer_stage build-tsan thread "TSAN_OPTIONS=second_deadlock_stack=1:report_signal_unsafe=0" \
    -E "^($thread_skipped)\$"
}

# A fresh corpus each time, grown from the seeds kept in tests/fuzz_seeds;
# the fuzzer's output goes to a log, printed in full only on a failure.
fuzz_stage() {
  dir=build-fuzz
  build "$dir" --target receive_fuzzer -DCMAKE_CXX_COMPILER=clang++ -DTARN_SANITIZE=address \
    -DTARN_FUZZ=ON &&
    rm -rf "$dir/fuzz-corpus" && mkdir "$dir/fuzz-corpus" || return 1
  if ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/tests/receive_fuzzer" -max_total_time=60 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/fuzz-corpus" tests/fuzz_seeds >"$dir/fuzz.log" 2>&1; then
    grep -E '^Done|^stat::(number_of_executed_units|new_units_added)' "$dir/fuzz.log"
  else
    cat "$dir/fuzz.log"
    return 1
  fi
}

passed=0
failed=0

# Runs stage function $1 and prints its closing line and wall time.
stage() {
  started=$(date +%s)
  if "$1"; then
    result=passed
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  echo "== $1: $result in $(($(date +%s) - started)) s"
}

normal_stage() { build build && run_tests build; }

verb="${1:-}"
[ $# -gt 0 ] && shift
case "$verb" in
  run)
    install_missing $packages
    build build
    exec ./build/tarn "$@"
    ;;
  test)
    install_missing $packages $test_packages
    for s in normal_stage address_stage thread_stage fuzz_stage; do stage $s; done
    echo "Stages that passed: $passed of $((passed + failed))"
    [ "$failed" -eq 0 ]
    ;;
  *)
    echo "usage: $0 run [tarn options] | $0 test" >&2
    exit 2
    ;;
esac
