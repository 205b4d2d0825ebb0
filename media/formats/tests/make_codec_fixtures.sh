#!/bin/sh
# Makes the fixtures of the decoder, encoder, MP4 and WAV reader tests into
# OUTDIR/codecs, after the shared ones of make_fixtures.sh in OUTDIR (their
# H.264, H.265, MJPEG, AAC and A-law streams are decoded as they are). MP4
# files come from ffmpeg's muxer, some patched by mp4_edit.py into the box
# forms that muxer never writes; WAV files come from sox. Once per script
# version, under the same lock discipline as make_fixtures.sh.
set -eu
base=${1:?usage: make_codec_fixtures.sh OUTDIR}
here=$(dirname "$0")
sh "$here/make_fixtures.sh" "$base"
out="$base/codecs"
mkdir -p "$out"
exec 8>"$out/.lock"
flock 8
stamp=$(cat "$0" "$here/mp4_edit.py" | sha1sum | cut -d' ' -f1)
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp" ]; then
  exit 0
fi
rm -f "$out"/*.mp4 "$out"/*.mov "$out"/*.wav "$out"/*.aac "$out"/*.mjpeg "$out"/*.ulaw
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src() { echo "testsrc2=size=$1:rate=$2"; }
tone() { echo "sine=frequency=$1:sample_rate=$2:duration=$3"; }

# Decoder inputs that the shared set lacks.
ff -f lavfi -i "$(src 320x240 25)" -frames:v 4 -c:v mjpeg -pix_fmt yuvj422p -q:v 5 -f mjpeg "$out/mjpeg_422.mjpeg"
ff -f lavfi -i "$(tone 440 48000 1)" -af "pan=5.0|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0" -c:a aac -b:a 128k -f adts \
   "$out/aac_48k_5ch.aac"
ff -f lavfi -i "$(tone 440 8000 1)" -ac 1 -c:a pcm_mulaw -f mulaw "$out/g711u_8k.ulaw"

# MP4 files: 320x240 H.264 at 25 fps with 48 kHz stereo AAC, 2 s.
x264="-c:v libx264 -preset ultrafast -pix_fmt yuv420p -x264-params log-level=none"
mp4() {
  name=$1; shift
  # shellcheck disable=SC2086
  ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i "$(tone 440 48000 2)" -t 2 -ac 2 -c:a aac -b:a 64k "$@" "$out/$name"
}
# shellcheck disable=SC2086
mp4 av_moovfirst.mp4 $x264 -g 10 -bf 0 -movflags +faststart
# shellcheck disable=SC2086
mp4 av_mdatfirst.mp4 $x264 -g 10 -bf 0
# Movie fragments behind an empty moov, which the reader does not read.
# shellcheck disable=SC2086
mp4 av_fragmented.mp4 $x264 -g 10 -bf 0 -movflags frag_keyframe+empty_moov
# shellcheck disable=SC2086
mp4 av_bframes.mp4 -c:v libx264 -preset medium -pix_fmt yuv420p -x264-params log-level=none -g 12 -bf 2
# Signed (version 1) composition offsets instead of an edit list.
ff -f lavfi -i "$(src 320x240 25)" -t 1 -c:v libx264 -preset medium -pix_fmt yuv420p -x264-params log-level=none \
   -g 12 -bf 2 -movflags +faststart+negative_cts_offsets "$out/negative_cts.mp4"
ff -f lavfi -i "$(src 320x240 25)" -t 1 -c:v libx265 -preset ultrafast -x265-params log-level=none -g 10 \
   -pix_fmt yuv420p -tag:v hvc1 "$out/hvc1.mp4"
# shellcheck disable=SC2086
ff -f lavfi -i "$(src 320x240 25)" -f lavfi -i "$(tone 440 8000 1)" -t 1 $x264 -g 10 -bf 0 \
   -c:a pcm_alaw -ac 1 "$out/alaw.mov"
ff -f lavfi -i "$(tone 440 16000 1)" -t 0.5 -c:a pcm_mulaw -ac 1 "$out/ulaw_16k.mov"
ff -f lavfi -i "$(src 320x240 25)" -t 1 -c:v mjpeg -q:v 5 -pix_fmt yuvj420p "$out/mjpeg.mp4"
ff -f lavfi -i "$(tone 440 16000 1)" -ac 1 -c:a aac -b:a 32k -movflags +faststart "$out/audio_only.mp4"
# shellcheck disable=SC2086
ff -f lavfi -i "$(src 320x240 25)" -t 1 $x264 -g 5 -bf 0 -movflags +faststart "$out/video_only.mp4"
# Every picture a key picture: ffmpeg writes no stss then.
# shellcheck disable=SC2086
ff -f lavfi -i "$(src 320x240 25)" -t 0.5 $x264 -g 1 -bf 0 -movflags +faststart "$out/intra_only.mp4"
python3 "$here/mp4_edit.py" mvhd-v1 "$out/av_moovfirst.mp4" "$out/mvhd_v1.mp4"
python3 "$here/mp4_edit.py" mdat-size0 "$out/av_moovfirst.mp4" "$out/box_size0.mp4"
python3 "$here/mp4_edit.py" mdat-size1 "$out/av_moovfirst.mp4" "$out/mdat64.mp4"
python3 "$here/mp4_edit.py" audio-stss "$out/av_moovfirst.mp4" "$out/audio_stss.mp4"
python3 "$here/mp4_edit.py" moov-3g "$out/av_moovfirst.mp4" "$out/moov_3g.mp4"
python3 "$here/mp4_edit.py" big-sps "$out/av_moovfirst.mp4" "$out/big_sps.mp4"
python3 "$here/mp4_edit.py" deinterleave "$out/av_moovfirst.mp4" "$out/deinterleaved.mp4"

# WAV files from sox: 16 kHz, 0.5 s.
sox -n -r 48000 -c 2 -b 16 "$out/s16_48k_stereo.wav" synth 0.5 sine 440
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer "$out/u8_8k.wav" synth 0.5 sine 440
sox -n -r 16000 -c 1 -b 24 -t wavpcm "$out/s24_16k.wav" synth 0.33 sine 440
sox -n -r 16000 -c 2 -b 32 -t wavpcm "$out/s32_16k_stereo.wav" synth 0.25 sine 440
sox -n -r 8000 -c 1 -e a-law "$out/alaw_8k.wav" synth 0.5 sine 440
# sox writes 24-bit mono without "wavpcm" as WAVE_FORMAT_EXTENSIBLE, which is refused.
sox -n -r 16000 -c 1 -b 24 "$out/extensible.wav" synth 0.1 sine 440
python3 "$here/mp4_edit.py" wav-list "$out/s16_48k_stereo.wav" "$out/list_chunk.wav"
python3 "$here/mp4_edit.py" wav-byterate0 "$out/s16_48k_stereo.wav" "$out/byterate0.wav"

echo "$stamp" > "$out/.stamp"
