/*
 * Checks the codec numbering from three sides: the predicates that split numbers into video and
 * audio, the mapping to FFmpeg's codec ids and decoder names, and the mapping to and from WAVE
 * format tags. The first test walks one table and uses FFmpeg's own media type as a second opinion
 * wherever a number maps to an FFmpeg codec. The other two pin single values, including the
 * numbers that must map to nothing. The tests share no state and need no fixtures.
 */
#include "media/formats/codec_id.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vmedia::codec {
namespace {

// Every named codec is of one kind, and where FFmpeg decodes it, of the
// kind FFmpeg gives its codec: a number moved into the other range, or a
// range edge moved over a named codec, shows here.
TEST(CodecId, EveryNamedCodecIsOfTheKindFfmpegGivesIt) {
  // AVMEDIA_TYPE_UNKNOWN in a row means that neither predicate may claim the number.
  const struct {
    int32_t codec;
    AVMediaType kind;
  } named[] = {
      {kCodecNone, AVMEDIA_TYPE_UNKNOWN},
      {kCodecH264, AVMEDIA_TYPE_VIDEO},
      {kCodecH265, AVMEDIA_TYPE_VIDEO},
      {kCodecMJPEG, AVMEDIA_TYPE_VIDEO},
      {kCodecAAC, AVMEDIA_TYPE_AUDIO},
      {kCodecAACLatm, AVMEDIA_TYPE_AUDIO},
      {kCodecAACVariant, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmPassthrough, AVMEDIA_TYPE_AUDIO},
      {kCodecG711A, AVMEDIA_TYPE_AUDIO},
      {kCodecG711U, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS8, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmU8, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS16LE, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS16BE, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS24LE, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS24BE, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS32LE, AVMEDIA_TYPE_AUDIO},
      {kCodecPcmS32BE, AVMEDIA_TYPE_AUDIO},
      {kCodecWavWrapped, AVMEDIA_TYPE_AUDIO},
      {kCodecMP3, AVMEDIA_TYPE_AUDIO},
      {kCodecG722, AVMEDIA_TYPE_AUDIO},
      {kCodecG726, AVMEDIA_TYPE_AUDIO},
      {kCodecG726LE, AVMEDIA_TYPE_AUDIO},
      {kCodecAdpcmImaWav, AVMEDIA_TYPE_AUDIO},
      {kCodecMP2, AVMEDIA_TYPE_AUDIO},
      // The number between the ranges is neither.
      {199, AVMEDIA_TYPE_UNKNOWN},
  };
  // Counts the rows that reach the FFmpeg comparison. A mapping that returned AV_CODEC_ID_NONE for
  // everything would skip that comparison in each row and still pass without this count.
  int decodable = 0;
  for (const auto& c : named) {
    EXPECT_EQ(isVideoCodec(c.codec), c.kind == AVMEDIA_TYPE_VIDEO) << c.codec;
    EXPECT_EQ(isAudioCodec(c.codec), c.kind == AVMEDIA_TYPE_AUDIO) << c.codec;
    const AVCodecID id = codecToAVCodecId(c.codec);
    if (id == AV_CODEC_ID_NONE) continue;
    ++decodable;
    EXPECT_EQ(avcodec_get_type(id), c.kind) << c.codec << " decodes as " << avcodec_get_name(id);
  }
  // The table has 26 rows, and kCodecNone, 199, kCodecPcmPassthrough and kCodecWavWrapped have no
  // FFmpeg codec, which leaves at most 22.
  EXPECT_GE(decodable, 20);
}

TEST(CodecId, FfmpegCodecsAndDecoderNames) {
  EXPECT_EQ(codecToAVCodecId(kCodecH265), AV_CODEC_ID_HEVC);
  EXPECT_EQ(codecToAVCodecId(kCodecAACVariant), codecToAVCodecId(kCodecAAC));
  EXPECT_EQ(decoderName(kCodecAACVariant), "aac");
  EXPECT_EQ(codecToAVCodecId(kCodecPcmPassthrough), AV_CODEC_ID_NONE);
  EXPECT_EQ(codecToAVCodecId(kCodecWavWrapped), AV_CODEC_ID_NONE);
  EXPECT_EQ(decoderName(kCodecPcmPassthrough), "");
  EXPECT_EQ(decoderName(kCodecWavWrapped), "");
  EXPECT_EQ(decoderName(kCodecG726LE), "g726le");
  // Names looked up by codec id come from FFmpeg itself.
  EXPECT_EQ(decoderName(kCodecPcmS24BE), "pcm_s24be");
  // An unknown number gives the none id instead of failing.
  EXPECT_EQ(codecToAVCodecId(9999), AV_CODEC_ID_NONE);
}

TEST(CodecId, WaveFormatTags) {
  EXPECT_EQ(wavFormatToCodec(1, 8), kCodecPcmU8);
  EXPECT_EQ(wavFormatToCodec(1, 16), kCodecPcmS16LE);
  EXPECT_EQ(wavFormatToCodec(1, 32), kCodecPcmS32LE);
  // Tag 1 is plain PCM, where the bit depth picks the codec; 24 bits is refused although a 24-bit
  // codec number exists.
  EXPECT_EQ(wavFormatToCodec(1, 24), kCodecNone);
  // For tag 6 the depth is ignored: even 99 bits gives A-law.
  EXPECT_EQ(wavFormatToCodec(6, 99), kCodecG711A);
  EXPECT_EQ(wavFormatToCodec(7, 8), kCodecG711U);
  EXPECT_EQ(wavFormatToCodec(17, 4), kCodecAdpcmImaWav);
  EXPECT_EQ(wavFormatToCodec(69, 4), kCodecG726);
  EXPECT_EQ(wavFormatToCodec(0xFFFE, 16), kCodecNone);
  EXPECT_EQ(codecToWavFormat(kCodecPcmU8), 1);
  // Eight-bit PCM in a WAVE file is unsigned, so the signed form has no tag and gives -1.
  EXPECT_EQ(codecToWavFormat(kCodecPcmS8), -1);
  EXPECT_EQ(codecToWavFormat(kCodecAAC), -1);
}

}  // namespace
}  // namespace vmedia::codec
