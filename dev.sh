#!/usr/bin/env bash
# The one entry point: ./dev.sh setup | build [preset] | test | sanitize | bench | demo | example [live] | sim -- CMD | layout | lint | format [--check]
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

# Runs "$@" against the simulated platform (scripts/with_sim.sh).
with_sim() { bash scripts/with_sim.sh "$@"; }

cmd_sim() {
  [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || { echo "usage: ./dev.sh sim -- CMD [ARGS...]" >&2; exit 2; }
  setup >/dev/null
  configure_build dev >/dev/null
  with_sim "$@"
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
  sim) shift; cmd_sim "$@" ;;
  # The folders' order, sizes and file lengths (scripts/check_layout.py).
  layout) /usr/bin/python3 scripts/check_layout.py ;;
  # clang-tidy's checks of .clang-tidy over the dev tree's sources; prints
  # the findings, one line each.
  lint) setup; configure_build dev >/dev/null; bash scripts/lint.sh ;;
  # Formats the tree as .clang-format says; with --check, changes nothing
  # and fails on the first file that differs (what CI runs).
  format) if [ "${2:-}" = "--check" ]; then bash scripts/check_format.sh; else bash scripts/check_format.sh --fix; fi ;;
  demo)
    # The demo against the simulated platform; without a display it runs
    # its scripted tour under Xvfb in build/dev/demo-tour (where the
    # snapshot and the recording land) and writes two screenshots there.
    setup; configure_build dev
    if [ -n "${DISPLAY:-}" ]; then
      with_sim sh -c 'echo "access key: $ZELSIM_ACCESS_KEY"; echo "secret key: $ZELSIM_SECRET_KEY"; exec build/dev/demo/ZELCloudSDKDemo'
    else
      mkdir -p build/dev/demo-tour
      # The tour's talk sends a 1 kHz tone, from ALSA's default capture.
      ZELSIM_TONE_MIC=1 with_sim sh -c 'echo "access key: $ZELSIM_ACCESS_KEY"; echo "secret key: $ZELSIM_SECRET_KEY"; cd build/dev/demo-tour && LANG=C.UTF-8 QT_QPA_PLATFORM=xcb exec ../../../demo/tests/with_xvfb.sh ../demo/tests/demo_tour "$PWD/live.png" "$PWD/playback.png"'
    fi ;;
  example)
    # ./dev.sh example: the cloud tour. ./dev.sh example live: a camera's
    # live view in a window of its own (under Xvfb without a DISPLAY), with
    # a snapshot and a recording written to build/dev/example-live.
    setup; configure_build dev
    if [ "${2:-}" = "live" ]; then
      mkdir -p build/dev/example-live
      if [ -n "${DISPLAY:-}" ]; then
        with_sim build/dev/examples/zel_live build/dev/example-live
      else
        with_sim demo/tests/with_xvfb.sh build/dev/examples/zel_live build/dev/example-live
      fi
    else
      with_sim build/dev/examples/zel_example
    fi ;;
  *) usage ;;
esac
