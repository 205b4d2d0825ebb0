#!/bin/sh
# Makes the media fixtures of the formats tests with ffmpeg into OUTDIR:
# H.264 and H.265 elementary streams at several sizes (interlaced, 4:4:4,
# scaling lists, cropped 1080p coded as 1088 rows), MJPEG, AAC in ADTS, PCM
# WAV, and MPEG transport streams with the faults a device stream may carry.
# Runs once per script version: a stamp in OUTDIR records it, and a lock
# keeps test programs started side by side from racing.
set -eu
out=${1:?usage: make_fixtures.sh OUTDIR}
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
stamp=$(sha1sum "$0" | cut -d' ' -f1)
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp" ]; then
  exit 0
fi
rm -f "$out"/*.h264 "$out"/*.h265 "$out"/*.aac "$out"/*.wav "$out"/*.s16 "$out"/*.mjpeg "$out"/*.alaw "$out"/*.m4a "$out"/*.ts "$out"/*.offset

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src() { echo "testsrc2=size=$1:rate=$2"; }

# name size rate frames extra-encoder-arguments...
h264() {
  name=$1 size=$2 rate=$3 frames=$4; shift 4
  ff -f lavfi -i "$(src "$size" "$rate")" -frames:v "$frames" -c:v libx264 -preset ultrafast \
     -x264-params log-level=none "$@" -f h264 "$out/$name.h264"
}
hevc() {
  name=$1 size=$2 rate=$3 frames=$4; shift 4
  ff -f lavfi -i "$(src "$size" "$rate")" -frames:v "$frames" -c:v libx265 -preset ultrafast "$@" \
     -f hevc "$out/$name.h265"
}

h264 h264_320x240_25 320x240 25 12 -g 5 -bf 0 -pix_fmt yuv420p
h264 h264_1080p_bf2 1920x1080 25 6 -g 3 -bf 2 -pix_fmt yuv420p
h264 h264_640x360_30 640x360 30 8 -g 4 -pix_fmt yuv420p
h264 h264_326x246_crop 326x246 25 4 -pix_fmt yuv420p
h264 h264_720x576_interlaced 720x576 25 6 -flags +ildct+ilme -x264-params log-level=none:interlaced=1:tff=1 -pix_fmt yuv420p
h264 h264_352x288_cqm 352x288 25 4 -profile:v high -x264-params log-level=none:cqm=jvt:8x8dct=1 -pix_fmt yuv420p
h264 h264_176x144_444 176x144 25 4 -pix_fmt yuv444p
h264 h264_176x144_444_cqm 176x144 25 4 -x264-params log-level=none:cqm=jvt:8x8dct=1 -pix_fmt yuv444p
h264 h264_320x240_422 320x240 25 4 -pix_fmt yuv422p

# Closed GOPs: every random-access point is an IDR.
x265p="log-level=none:open-gop=0"
hevc hevc_320x240_25 320x240 25 8 -x265-params "$x265p:keyint=4" -pix_fmt yuv420p
hevc hevc_1080p 1920x1080 25 3 -x265-params "$x265p:keyint=2" -pix_fmt yuv420p
hevc hevc_640x360_30 640x360 30 4 -x265-params "$x265p" -pix_fmt yuv420p
hevc hevc_176x144_444 176x144 25 3 -x265-params "$x265p" -pix_fmt yuv444p
hevc hevc_352x288_scaling 352x288 25 3 -x265-params "$x265p:scaling-list=default" -pix_fmt yuv420p
hevc hevc_326x246_crop 326x246 50 3 -x265-params "$x265p" -pix_fmt yuv420p
# An open GOP, the encoder's default: the random-access points after the
# first are CRA pictures.
hevc hevc_320x240_opengop 320x240 25 100 -x265-params "log-level=none:keyint=25" -pix_fmt yuv420p
hevc hevc_320x240_idrnlp 320x240 25 6 -x265-params "$x265p:keyint=3:bframes=0:radl=0:open-gop=0" -pix_fmt yuv420p

ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 -c:a aac -b:a 96k -f adts "$out/aac_48k_stereo.aac"
# The same frames with a global header, as an RTP sender wants them.
ff -i "$out/aac_48k_stereo.aac" -c copy -f mp4 "$out/aac_48k_stereo.m4a"
ff -f lavfi -i "sine=frequency=300:sample_rate=16000:duration=1" -ac 1 -c:a aac -b:a 32k -f adts "$out/aac_16k_mono.aac"
ff -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=1" -ac 1 -f s16le "$out/pcm_8k_mono.s16"
ff -f lavfi -i "sine=frequency=500:sample_rate=44100:duration=1" -ac 2 -c:a pcm_s16le "$out/pcm_44k_stereo.wav"

ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" -ac 1 -c:a pcm_alaw -f alaw "$out/g711a_8k.alaw"
ff -f lavfi -i "$(src 320x240 25)" -frames:v 6 -c:v mjpeg -q:v 5 -f mjpeg "$out/mjpeg_320x240.mjpeg"

# Transport streams: H.264 (with access-unit delimiters) and AAC at 48 kHz.
here=$(dirname "$0")
av() {
  name=$1 seconds=$2; shift 2
  ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$seconds" \
     -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "$@" -f mpegts "$out/$name.ts"
}
x264="-c:v libx264 -preset ultrafast -g 10 -bf 0 -x264-params log-level=none:aud=1"
# shellcheck disable=SC2086
av av 2 $x264
# The same program's video turns from H.264 into H.265 (open GOPs: CRA
# pictures), its time stamps going on.
# shellcheck disable=SC2086
av seg_h264 1 $x264
av seg_h265 1 -c:v libx265 -preset ultrafast -g 10 -x265-params log-level=none -output_ts_offset 1
cat "$out/seg_h264.ts" "$out/seg_h265.ts" > "$out/av_pmt_change.ts"
/usr/bin/python3 "$here/ts_edit.py" drop-packet "$out/av.ts" "$out/av_cc_gap.ts" "$out/av_cc_gap.offset" 0x100 60
printf '\107\000' | cat - "$out/av.ts" > "$out/av_garbage.ts"
/usr/bin/python3 "$here/ts_edit.py" pointer "$out/av.ts" "$out/av_pointer.ts" 7
# 33-bit time stamps wrap about one second in.
ff -i "$out/av.ts" -c copy -output_ts_offset 95441.3 -f mpegts "$out/av_pts_wrap.ts"

# ---- Sources of the muxer round trips ----
# H.265 with AAC, H.264 with B-frames, H.264 alone (paired with G.711 by the
# tests), an SPS change (two encodes of other sizes, time stamps going on)
# and an ADTS change from 48 kHz to 16 kHz.
# shellcheck disable=SC2086
av mux_h265_aac 2 -c:v libx265 -preset ultrafast -g 10 -x265-params log-level=none:open-gop=0
# shellcheck disable=SC2086
av mux_h264_bf 2 -c:v libx264 -preset ultrafast -g 10 -bf 2 -x264-params log-level=none:b-pyramid=none
ff -f lavfi -i "$(src 320x240 25)" -t 2 -pix_fmt yuv420p $x264 -f mpegts "$out/mux_h264_only.ts"
# Four slices a picture, behind SEI and delimiters.
# shellcheck disable=SC2086
av mux_h264_slices 2 -c:v libx264 -preset ultrafast -g 10 -bf 0 -x264-params log-level=none:aud=1:slices=4
ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 \
   -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 $x264 -f mpegts "$out/mux_sps_a.ts"
ff -f lavfi -i "$(src 352x288 25)" -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 \
   -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 $x264 -output_ts_offset 1 -f mpegts "$out/mux_sps_b.ts"
cat "$out/mux_sps_a.ts" "$out/mux_sps_b.ts" > "$out/mux_sps_change.ts"
ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 1 \
   -pix_fmt yuv420p -c:a aac -b:a 32k -ac 1 $x264 -output_ts_offset 1 -f mpegts "$out/mux_adts_b.ts"
cat "$out/mux_sps_a.ts" "$out/mux_adts_b.ts" > "$out/mux_adts_change.ts"
# PCM of every sample format, stereo at 44.1 kHz and mono at 96 kHz.
for fmt in s8 u8 s16le s16be s24le s24be s32le s32be; do
  ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -ac 2 -f "$fmt" "$out/pcm_44k_stereo.$fmt"
done
ff -f lavfi -i "sine=frequency=1000:sample_rate=96000:duration=1" -ac 1 -f s16le "$out/pcm_96k_mono.s16le"
ff -f lavfi -i "sine=frequency=1000:sample_rate=96000:duration=1" -ac 1 -f s24le "$out/pcm_96k_mono.s24le"
# ---- end of the muxer sources ----

# ---- Player media cache sources ----
# Live programs with GOPs of 25 and 50 pictures (no B-frames, as a device
# sends them), H.265 likewise, and x264's periodic intra refresh, whose
# GOPs after the first begin at refresh points rather than key frames.
ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 6 -pix_fmt yuv420p \
   -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params log-level=none -c:a aac -b:a 32k -ac 1 \
   -f mpegts "$out/cache_h264_g25.ts"
ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 8 -pix_fmt yuv420p \
   -c:v libx264 -preset ultrafast -g 50 -bf 0 -x264-params log-level=none -c:a aac -b:a 32k -ac 1 \
   -f mpegts "$out/cache_h264_g50.ts"
ff -f lavfi -i "$(src 320x240 25)" -t 6 -pix_fmt yuv420p -c:v libx265 -preset ultrafast -g 25 -bf 0 \
   -x265-params log-level=none:open-gop=0 -f mpegts "$out/cache_h265_g25.ts"
ff -f lavfi -i "$(src 320x240 25)" -t 6 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 \
   -x264-params log-level=none:keyint=25:intra-refresh=1 -f mpegts "$out/cache_h264_refresh.ts"
# ---- end of the media cache sources ----

# ---- Player decode sources ----
# Live-sized H.264 (the hardware limit lies between 1080p and 1440p) and a
# mid-stream SPS change: two encodes of other sizes back to back.
h264 dec_h264_720p 1280x720 25 20 -g 10 -bf 0 -pix_fmt yuv420p
h264 dec_h264_1080p 1920x1080 25 16 -g 8 -bf 0 -pix_fmt yuv420p
h264 dec_h264_1440p 2560x1440 25 4 -g 2 -bf 0 -pix_fmt yuv420p
h264 dec_sps_a 640x480 25 10 -g 5 -bf 0 -pix_fmt yuv420p
h264 dec_sps_b 1280x720 25 10 -g 5 -bf 0 -pix_fmt yuv420p
cat "$out/dec_sps_a.h264" "$out/dec_sps_b.h264" > "$out/dec_sps_change.h264"
# ---- end of the player decode sources ----

echo "$stamp" > "$out/.stamp"
