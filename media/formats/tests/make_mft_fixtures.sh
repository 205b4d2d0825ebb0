#!/bin/sh
# Makes the fixtures of the hardware-decoder and Direct3D display tests into
# OUTDIR/mft: testsrc2 H.264 at 1080p (coded as 1088 rows), 720p and
# 2560x1440, a stream whose size changes midway, an H.265 one, and
# libavcodec's framemd5 of the 1080p stream in NV12 as the decode reference.
# Once per script version, under a lock, as make_fixtures.sh does.
set -eu
base=${1:?usage: make_mft_fixtures.sh OUTDIR}
out="$base/mft"
mkdir -p "$out"
exec 7>"$out/.lock"
flock 7
stamp=$(sha1sum "$0" | cut -d' ' -f1)
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp" ]; then
  exit 0
fi
rm -f "$out"/*.h264 "$out"/*.h265 "$out"/*.framemd5
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src() { echo "testsrc2=size=$1:rate=25"; }
h264() {
  name=$1 size=$2 frames=$3; shift 3
  ff -f lavfi -i "$(src "$size")" -frames:v "$frames" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
     -x264-params log-level=none "$@" -f h264 "$out/$name.h264"
}
h264 h264_1080p 1920x1080 8 -g 4 -bf 2
h264 h264_720p 1280x720 4 -g 4
h264 h264_1440p 2560x1440 2
h264 small_240 320x240 3 -g 3
h264 small_360 640x360 3 -g 3
cat "$out/small_240.h264" "$out/small_360.h264" > "$out/h264_size_change.h264"
ff -f lavfi -i "$(src 1920x1080)" -frames:v 2 -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
   -x265-params log-level=none -f hevc "$out/h265_1080p.h265"
ff -i "$out/h264_1080p.h264" -pix_fmt nv12 -f framemd5 "$out/h264_1080p.framemd5"
echo "$stamp" > "$out/.stamp"
