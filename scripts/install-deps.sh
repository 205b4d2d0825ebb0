#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: asks apt only for what is missing, runs `apt-get update` at most
# once, and keeps packages that ship a daemon (nginx, coturn, ...) from starting
# it: every test starts its own peer on loopback or in a namespace it made.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  g++ clang clang-format-14 clang-tidy-14 cmake ninja-build ccache git pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev
  # library dependencies
  libssl-dev libevent-dev nlohmann-json3-dev libudt-dev libcoap3-dev libminiupnpc-dev
  libgsoap-dev gsoap
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libwebrtc-audio-processing-dev libsonic-dev libspeexdsp-dev libpcap-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libx11-dev libxext-dev libasound2-dev
  qtbase5-dev qtbase5-dev-tools libqt5test5
  # test peers and tools
  ffmpeg xvfb xauth x11-utils x11-apps xdotool mesa-utils imagemagick libtiff-tools
  sox libsox-fmt-all espeak-ng tstools mediainfo atomicparsley alsa-utils
  stun-server stun-client coturn miniupnpd-nftables miniupnpc nftables iproute2 conntrack vde2
  nginx openssl curl libcoap3-bin apache2 websocketd wsdd tshark tcpdump
  python3 python3-websockets python3-aiohttp python3-scapy python3-cryptography python3-dnslib
  fonts-wqy-microhei fonts-noto-cjk hyperfine libfuzzer-14-dev libclang-rt-14-dev
  # used by the scripts themselves (mount namespaces for the disk-full test)
  util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Keep package scripts from starting services for the duration of the install.
policy=/usr/sbin/policy-rc.d
wrote_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  wrote_policy=1
fi
cleanup() { if [ "$wrote_policy" -eq 1 ]; then $SUDO rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether non-root users may capture; answer for it.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
