#!/usr/bin/env bash
# The one entry point: ./dev.sh setup | build [preset] | test | sanitize | bench | demo | example | sim -- CMD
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

# Runs "$@" against the simulated platform at the library's built-in
# endpoints (every cloud endpoint on one fixed loopback port, the CA made at
# configure time), with the relay and the streaming device beside the cloud
# and the world's scheme-2 key pair in ZELSIM_ACCESS_KEY and
# ZELSIM_SECRET_KEY; the platform stops when the command ends, and the
# command's exit status is ours.
with_sim() {
  local build=build/dev port log keys leaf rc=0
  port=$(sed -n 's/^ZEL_ENDPOINT_CLOUD_API_PORT:STRING=//p' "$build/CMakeCache.txt")
  log=$(mktemp)
  # The relay's certificate comes from the same CA as the cloud's; its key
  # lives only in a private folder for the platform's lifetime.
  leaf=$(mktemp -d)
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$ROOT/$build/sim-ca" "$leaf" <<'PY'
import os, sys
sys.path.insert(0, "tests/sim")
from cryptography.hazmat.primitives import serialization
import cloud_tls
ca_cert, ca_key = cloud_tls.load_ca(sys.argv[1])
cert, key = cloud_tls.issue_leaf(ca_cert, ca_key)
with open(os.path.join(sys.argv[2], "leaf.pem"), "wb") as out:
    out.write(cert.public_bytes(serialization.Encoding.PEM) + ca_cert.public_bytes(serialization.Encoding.PEM))
fd = os.open(os.path.join(sys.argv[2], "leaf.key"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
with os.fdopen(fd, "wb") as out:
    out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()))
PY
  # The platform ends when its standard input closes: fd 3 holds it open.
  exec 3> >(exec /usr/bin/python3 tests/sim/zelsim.py cloud --ca-dir="$ROOT/$build/sim-ca" \
    --shared-port="$port" relay --cert="$leaf/leaf.pem" --key="$leaf/leaf.key" stream-device >"$log" 2>&1)
  local i
  for i in $(seq 1 100); do
    grep -q '^ready$' "$log" && break
    if grep -q '^zelsim:' "$log"; then cat "$log" >&2; exec 3>&-; rm -rf "$log" "$leaf"; return 2; fi
    sleep 0.1
  done
  if ! grep -q '^ready$' "$log"; then
    echo "the simulated platform did not start" >&2; cat "$log" >&2; exec 3>&-; rm -rf "$log" "$leaf"; return 2
  fi
  keys=$(/usr/bin/python3 -c 'import json,sys; k=json.load(open(sys.argv[1]))["credentials"]["api"]; print(k["accessKey"], k["secretKey"])' tests/sim/world.json)
  ZELSIM_ACCESS_KEY=${keys% *} ZELSIM_SECRET_KEY=${keys#* } "$@" || rc=$?
  exec 3>&-
  rm -rf "$log" "$leaf"
  return "$rc"
}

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
  demo)
    # The demo against the simulated platform; without a display it runs
    # its scripted tour under Xvfb in build/dev/demo-tour (where the
    # snapshot and the recording land) and writes two screenshots there.
    setup; configure_build dev
    if [ -n "${DISPLAY:-}" ]; then
      with_sim sh -c 'echo "access key: $ZELSIM_ACCESS_KEY"; echo "secret key: $ZELSIM_SECRET_KEY"; exec build/dev/demo/ZELCloudSDKDemo'
    else
      mkdir -p build/dev/demo-tour
      with_sim sh -c 'echo "access key: $ZELSIM_ACCESS_KEY"; echo "secret key: $ZELSIM_SECRET_KEY"; cd build/dev/demo-tour && LANG=C.UTF-8 QT_QPA_PLATFORM=xcb exec ../../../demo/tests/with_xvfb.sh ../demo/tests/demo_tour "$PWD/live.png" "$PWD/playback.png"'
    fi ;;
  example) setup; configure_build dev; with_sim build/dev/examples/zel_example ;;
  *) usage ;;
esac
