#!/usr/bin/env bash
# The one entry point: ./dev.sh setup | build [preset] | test | sanitize | bench | demo | sim -- CMD
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

setup() { bash scripts/install-deps.sh; }

configure_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}

run_ctest() {
  local preset=$1; shift
  ctest --preset "$preset" -j "$JOBS" "$@"
}

cmd_test() {
  setup
  configure_build dev
  run_ctest dev
}

cmd_sanitize() {
  setup
  # ASan + UBSan with clang's thread-safety analysis; the fuzz targets run
  # here over their seeds plus a bounded number of new inputs.
  configure_build asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan
  # The tests labelled `threads` once more under ThreadSanitizer.
  configure_build tsan
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest tsan
}

cmd_bench() {
  setup
  configure_build release
  local found=0
  for b in build/release/bench/bench_*; do
    [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
  done
  [ "$found" -eq 1 ] || echo "no benchmarks built"
}

usage() {
  sed -n '2p' "$0"
  exit 2
}

case "${1:-}" in
  setup) setup ;;
  build) setup; configure_build "${2:-dev}" ;;
  test) cmd_test ;;
  sanitize) cmd_sanitize ;;
  bench) cmd_bench ;;
  demo|sim)
    echo "./dev.sh $1: the simulated platform and the demo arrive with the first exported calls; until then run ./dev.sh test" >&2
    exit 2 ;;
  *) usage ;;
esac
