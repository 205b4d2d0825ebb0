// CodecId: the system's 32-bit codec numbers carried by every stream, frame
// and packet (above 199 audio, up to 198 video, -1 none), and their
// translations to FFmpeg codecs and to and from RIFF WAVE format tags.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vmedia::codec {

enum CodecId : int32_t {
  kCodecNone = -1,
  kCodecH264 = 100,
  kCodecH265 = 101,
  kCodecMJPEG = 102,
  kCodecAAC = 200,
  kCodecAACLatm = 201,
  kCodecAACVariant = 202,
  kCodecPcmPassthrough = 209,
  kCodecG711A = 210,
  kCodecG711U = 211,
  kCodecPcmS8 = 212,
  kCodecPcmU8 = 213,
  kCodecPcmS16LE = 214,
  kCodecPcmS16BE = 215,
  kCodecPcmS24LE = 216,
  kCodecPcmS24BE = 217,
  kCodecPcmS32LE = 218,
  kCodecPcmS32BE = 219,
  kCodecWavWrapped = 220,
  kCodecMP3 = 221,
  kCodecG722 = 230,
  kCodecG726 = 231,
  kCodecG726LE = 232,
  kCodecAdpcmImaWav = 233,
  kCodecMP2 = 240,
};

AVCodecID codecToAVCodecId(int32_t codec);
bool isAudioCodec(int32_t codec);
bool isVideoCodec(int32_t codec);
// The FFmpeg decoder's name for the codec: the fixed name where the codec
// has one, else the name of the decoder FFmpeg finds for its codec id;
// empty when there is none.
std::string decoderName(int32_t codec);

struct WavHeader;
// CodecId from a parsed WAVE header's format tag and bits per sample.
int32_t wavFormatToCodec(const WavHeader& header);
int32_t wavFormatToCodec(uint16_t formatTag, uint16_t bitsPerSample);
// The format tag a codec is written with; -1 when it has no WAVE form.
int32_t codecToWavFormat(int32_t codec);

}  // namespace vmedia::codec
