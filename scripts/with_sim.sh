#!/usr/bin/env bash
# Runs "$@" against the simulated platform at the library's built-in
# endpoints (every cloud endpoint on one fixed loopback port, the CA made at
# configure time in build/dev), with the relay and the streaming device
# beside the cloud and the world's scheme-2 key pair in ZELSIM_ACCESS_KEY and
# ZELSIM_SECRET_KEY; the platform stops when the command ends, and the
# command's exit status is ours. With ZELSIM_KEEP_LOG=FILE the platform's
# log (its endpoints and what its services report) is left in FILE. With
# ZELSIM_TONE_MIC=1 the command's ALSA default capture device is a steady
# 1 kHz tone instead of a microphone, so that a scripted talk sends a
# sound the device can name; the library is left as a user runs it. With
# ZELSIM_BUILD_DIR=DIR the port and CA are those of that build tree (a
# sanitizer build trusts its own CA) instead of build/dev's.
#
#   scripts/with_sim.sh CMD [ARGS...]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

build=${ZELSIM_BUILD_DIR:-$ROOT/build/dev}
rc=0
port=$(sed -n 's/^ZEL_ENDPOINT_CLOUD_API_PORT:STRING=//p' "$build/CMakeCache.txt")
log=$(mktemp)
# The relay's certificate comes from the same CA as the cloud's; its key
# lives only in a private folder for the platform's lifetime.
leaf=$(mktemp -d)
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$build/sim-ca" "$leaf" <<'PY'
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
exec 3> >(exec /usr/bin/python3 tests/sim/zelsim.py cloud --ca-dir="$build/sim-ca" \
  --shared-port="$port" relay --cert="$leaf/leaf.pem" --key="$leaf/leaf.key" --media-dir="$build/sim-media" device-session >"$log" 2>&1)
for i in $(seq 1 100); do
  grep -q '^ready$' "$log" && break
  if grep -q '^zelsim:' "$log"; then cat "$log" >&2; exec 3>&-; rm -rf "$log" "$leaf"; exit 2; fi
  sleep 0.1
done
if ! grep -q '^ready$' "$log"; then
  echo "the simulated platform did not start" >&2; cat "$log" >&2; exec 3>&-; rm -rf "$log" "$leaf"; exit 2
fi
mic=
if [ -n "${ZELSIM_TONE_MIC:-}" ]; then
  mic=$(mktemp -d)
  # Two minutes of 16 kHz mono S16 samples; the plug converts them to the
  # rate and format the capture asks for. The null slave sets no pace: the
  # capture reads by its own clock.
  sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$mic/tone.raw" synth 120 sine 1000
  cat >"$mic/asound.conf" <<EOF
pcm.!default {
  type plug
  slave { pcm "zelsim_tone" format S16_LE rate 16000 channels 1 }
}
pcm.zelsim_tone {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$mic/tone.raw"
  format "raw"
}
EOF
  # Read after the system's own configuration, so the default PCM is ours.
  export ALSA_CONFIG_PATH="${ALSA_CONFIG_PATH:-/usr/share/alsa/alsa.conf}:$mic/asound.conf"
fi
keys=$(/usr/bin/python3 -c 'import json,sys; k=json.load(open(sys.argv[1]))["credentials"]["api"]; print(k["accessKey"], k["secretKey"])' tests/sim/world.json)
ZELSIM_ACCESS_KEY=${keys% *} ZELSIM_SECRET_KEY=${keys#* } "$@" || rc=$?
exec 3>&-
# The services' last reports reach the log as they stop.
sleep 0.3
if [ -n "${ZELSIM_KEEP_LOG:-}" ]; then cp "$log" "$ZELSIM_KEEP_LOG"; fi
rm -rf "$log" "$leaf" ${mic:+"$mic"}
exit "$rc"
