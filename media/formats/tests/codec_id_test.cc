#include "media/formats/codec_id.h"

#include <gtest/gtest.h>

namespace vmedia::codec {
namespace {

TEST(CodecId, Classification) {
  EXPECT_FALSE(isAudioCodec(199));
  EXPECT_FALSE(isVideoCodec(199));
  EXPECT_TRUE(isAudioCodec(200));
  EXPECT_TRUE(isVideoCodec(198));
  EXPECT_TRUE(isVideoCodec(0));
  EXPECT_TRUE(isVideoCodec(102));
  EXPECT_FALSE(isVideoCodec(-1));
  EXPECT_FALSE(isAudioCodec(-1));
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
  EXPECT_EQ(codecToAVCodecId(9999), AV_CODEC_ID_NONE);
}

TEST(CodecId, WaveFormatTags) {
  EXPECT_EQ(wavFormatToCodec(1, 8), kCodecPcmU8);
  EXPECT_EQ(wavFormatToCodec(1, 16), kCodecPcmS16LE);
  EXPECT_EQ(wavFormatToCodec(1, 32), kCodecPcmS32LE);
  EXPECT_EQ(wavFormatToCodec(1, 24), kCodecNone);
  EXPECT_EQ(wavFormatToCodec(6, 99), kCodecG711A);
  EXPECT_EQ(wavFormatToCodec(7, 8), kCodecG711U);
  EXPECT_EQ(wavFormatToCodec(17, 4), kCodecAdpcmImaWav);
  EXPECT_EQ(wavFormatToCodec(69, 4), kCodecG726);
  EXPECT_EQ(wavFormatToCodec(0xFFFE, 16), kCodecNone);
  EXPECT_EQ(codecToWavFormat(kCodecPcmU8), 1);
  EXPECT_EQ(codecToWavFormat(kCodecPcmS8), -1);
  EXPECT_EQ(codecToWavFormat(kCodecAAC), -1);
}

}  // namespace
}  // namespace vmedia::codec
