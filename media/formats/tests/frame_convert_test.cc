/*
 * Tests the frame conversions by building small frames with known samples and comparing the
 * results with values worked out here. Packed 10- and 12-bit input is widened and checked against
 * referenceWiden, a second reading of the same bit layouts. The picture tests cover conversion
 * into another Frame and writing into planes that the caller owns. The audio test chains merge,
 * split and resample on shared frames, so its steps depend on their order.
 */
#include "media/formats/frame_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/frame/media_constants.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vmedia::codec {
namespace {

// An independent reading of the packings: take the 10- or 12-bit sample
// value out of its bits, then scale it to the top of a 16-bit word.
std::vector<uint16_t> referenceWiden(int kind, const std::vector<uint8_t>& in) {
  std::vector<uint16_t> out;
  // Kinds 0 and 1 hold one sample in the low bits of a little-endian 16-bit word. Ten bits move up
  // by 6 and twelve by 4, so 0x03FF becomes 0xFFC0 and 0x0FFF becomes 0xFFF0.
  if (kind <= 1) {
    const int bits = kind == 0 ? 10 : 12;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
      // The mask is needed because random input also sets the unused upper bits.
      const unsigned value = (in[i] | (in[i + 1] << 8)) & ((1u << bits) - 1);
      out.push_back(static_cast<uint16_t>(value << (16 - bits)));
    }
  } else {
    // Here three bytes hold two samples. The outer bytes are the top eight bits of each, and the
    // middle byte has the low bits: the first sample's from bit 0, the second's from bit 4.
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      const unsigned lowBits = kind == 2 ? 2 : 4;
      const unsigned mask = (1u << lowBits) - 1;
      const unsigned v0 = (in[i] << lowBits) | (in[i + 1] & mask);
      const unsigned v1 = (in[i + 2] << lowBits) | ((in[i + 1] >> 4) & mask);
      out.push_back(static_cast<uint16_t>(v0 << (8 - lowBits)));
      out.push_back(static_cast<uint16_t>(v1 << (8 - lowBits)));
    }
  }
  return out;
}

// Line size 0 is set to the byte count of the whole packed picture, not of one row; the overstated
// case below builds on that.
void makePacked(Frame& f, int format, const std::vector<uint8_t>& bytes, int width, int height) {
  ASSERT_TRUE(f.ResizeBuffer(static_cast<int>(bytes.size())));
  std::memcpy(f.Data(0), bytes.data(), bytes.size());
  f.SetLineSize(0, static_cast<int>(bytes.size()));
  f.SetWidth(width);
  f.SetHeight(height);
  f.SetPts(1234);
  f.SetFormat(format);
}

TEST(ConvertPackedFrame, EveryTableRowMatchesTheReference) {
  std::mt19937 rng(7);
  // 192 bytes divide by both 2 and 3, so one buffer suits each packing: 96 samples from two-byte
  // words or 128 from three-byte groups.
  std::vector<uint8_t> bytes(48 * 4);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  int rows = 0;
  for (const auto& [source, widening] : pixelWideningTable()) {
    SCOPED_TRACE(source);
    Frame src;
    makePacked(src, source, bytes, 32, 4);
    Frame dst;
    ASSERT_TRUE(convertPackedFrame(src, dst));
    const std::vector<uint16_t> expected = referenceWiden(widening.conversion, bytes);
    ASSERT_EQ(dst.bufferSize, static_cast<int>(expected.size() * 2));
    std::vector<uint16_t> got(expected.size());
    for (size_t i = 0; i < got.size(); ++i)
      got[i] = static_cast<uint16_t>(dst.Data(0)[2 * i] | (dst.Data(0)[2 * i + 1] << 8));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dst.format, widening.target);
    EXPECT_EQ(dst.Width(), 32);
    EXPECT_EQ(dst.Height(), 4);
    EXPECT_EQ(dst.Pts(), 1234);
    // Unlike the source, the result has the line size of a single row: 32 samples of 2 bytes.
    EXPECT_EQ(dst.LineSize(0), 64);
    ++rows;
  }
  // A fixed count, so that a row added to or lost from the table shows up here.
  EXPECT_EQ(rows, 20);
}

TEST(ConvertPackedFrame, WorkedExamplesAndRefusals) {
  const std::vector<uint8_t> group = {0xFF, 0x3F, 0x80};
  // Format 25 reads 10-bit samples: 0xFF << 2 | 3 = 0x3FF, which << 6 is 0xFFC0, and 0x80 << 2 | 3
  // = 0x203, which gives 0x80C0. Format 27 reads 12-bit ones: 0xFFF gives 0xFFF0 and 0x803 gives
  // 0x8030.
  for (auto [format, w0, w1] : {std::tuple{25, 0xFFC0, 0x80C0}, {27, 0xFFF0, 0x8030}}) {
    Frame src;
    makePacked(src, format, group, 2, 1);
    Frame dst;
    ASSERT_TRUE(convertPackedFrame(src, dst));
    EXPECT_EQ(dst.Data(0)[0] | (dst.Data(0)[1] << 8), w0);
    EXPECT_EQ(dst.Data(0)[2] | (dst.Data(0)[3] << 8), w1);
  }
  Frame kind2;
  EXPECT_EQ(kind2.format, -1);
  makePacked(kind2, 25, std::vector<uint8_t>(10, 1), 4, 1);  // 10 bytes: not three-byte groups
  Frame dst;
  EXPECT_FALSE(convertPackedFrame(kind2, dst));
  Frame odd;
  makePacked(odd, 24, std::vector<uint8_t>(9, 1), 4, 1);  // odd count of 16-bit bytes
  EXPECT_FALSE(convertPackedFrame(odd, dst));
  Frame notPacked;
  // 12 bytes would fit either packing, so the refusal can only come from the format.
  makePacked(notPacked, 29, std::vector<uint8_t>(12, 1), 4, 1);
  EXPECT_FALSE(convertPackedFrame(notPacked, dst));
  Frame overstated;
  makePacked(overstated, 24, std::vector<uint8_t>(8, 1), 4, 1);
  overstated.SetLineSize(0, 4096);  // more bytes than the frame holds
  EXPECT_FALSE(convertPackedFrame(overstated, dst));
}

TEST(ConvertVideoFrame, UnsupportedDestinationAndSameFormat) {
  Frame src;
  src.avFrame->format = AV_PIX_FMT_YUV420P;
  src.avFrame->width = 64;
  src.avFrame->height = 48;
  // Format and size must be set first, since av_frame_get_buffer works out the planes from them.
  ASSERT_EQ(av_frame_get_buffer(src.avFrame, 32), 0);
  Frame yuyv;
  yuyv.avFrame->format = AV_PIX_FMT_YUYV422;
  EXPECT_EQ(convertVideoFrame(src, yuyv), kConvertUnsupported);
  EXPECT_EQ(yuyv.Data(0), nullptr);
  Frame same;  // format -1: the source's format and size, by reference
  ASSERT_EQ(convertVideoFrame(src, same), 0);
  // Equal pointers show that the picture was shared and not copied.
  EXPECT_EQ(same.Data(0), src.Data(0));
  Frame smaller;
  smaller.avFrame->format = AV_PIX_FMT_RGB24;
  smaller.avFrame->width = 33;  // odd sizes are allocated in full
  smaller.avFrame->height = 17;
  ASSERT_EQ(convertVideoFrame(src, smaller, true), 0);
  EXPECT_EQ(smaller.Width(), 33);
  // This is the Frame's own format number, which is separate from avFrame->format and is filled in
  // by the conversion.
  EXPECT_EQ(smaller.format, 13);
  Frame none;
  EXPECT_EQ(convertVideoFrame(none, smaller), kConvertNullArgument);
}

// A display upload at the picture's own size repacks: every YUY2 line
// carries its chroma line as it is (no blend of neighbouring lines), while
// the snapshot conversions keep filtering. Another size is still scaled.
TEST(DisplayVideoFrame, SameSizeRepacksChromaLinesAsTheyAre) {
  constexpr int kW = 16, kH = 8;
  Frame src;
  src.avFrame->format = AV_PIX_FMT_YUV420P;
  src.avFrame->width = kW;
  src.avFrame->height = kH;
  ASSERT_EQ(av_frame_get_buffer(src.avFrame, 32), 0);
  // Rows are stepped by linesize, which may be larger than the width. Luma runs from 16 to 156,
  // with another value on each line.
  for (int y = 0; y < kH; ++y) std::memset(src.avFrame->data[0] + y * src.avFrame->linesize[0], 16 + 20 * y, kW);
  // Chroma rows far apart, so that any vertical filter shows.
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < kH / 2; ++y) {
      std::memset(src.avFrame->data[p] + y * src.avFrame->linesize[p], y % 2 == 0 ? 40 : 220, kW / 2);
    }
  }
  std::vector<uint8_t> yuyv(kW * 2 * kH);
  uint8_t* planes[4] = {yuyv.data(), nullptr, nullptr, nullptr};
  const int pitches[4] = {kW * 2, 0, 0, 0};
  ASSERT_EQ(displayVideoFrame(src, kW, kH, AV_PIX_FMT_YUYV422, planes, pitches), kConvertOk);
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = yuyv.data() + y * kW * 2;
    const int chroma = (y / 2) % 2 == 0 ? 40 : 220;
    // Four bytes hold Y, U, Y, V for two pixels, so offsets 1 and 3 are the U and V they share.
    for (int x = 0; x < kW; x += 2) {
      SCOPED_TRACE(testing::Message() << "line " << y << " pixel " << x);
      EXPECT_EQ(row[x * 2], 16 + 20 * y);
      EXPECT_EQ(row[x * 2 + 1], chroma);
      EXPECT_EQ(row[x * 2 + 3], chroma);
    }
  }
  std::vector<uint8_t> larger(kW * 4 * kH * 2);
  uint8_t* largerPlanes[4] = {larger.data(), nullptr, nullptr, nullptr};
  const int largerPitches[4] = {kW * 4, 0, 0, 0};
  EXPECT_EQ(displayVideoFrame(src, kW * 2, kH * 2, AV_PIX_FMT_YUYV422, largerPlanes, largerPitches), kConvertOk);
  // A frame without a picture gives kConvertFailed here, where convertVideoFrame gives
  // kConvertNullArgument.
  EXPECT_EQ(displayVideoFrame(Frame{}, kW, kH, AV_PIX_FMT_YUYV422, planes, pitches), kConvertFailed);
}

// The same repacking over random pictures whose widths take the wide steps,
// a tail after them and odd heights, into rows padded past the picture:
// each byte must be its sample, and the padding untouched.
TEST(DisplayVideoFrame, SameSizeYuy2IsEachSampleInPlace) {
  const struct { int width, height; } sizes[] = {{2, 1}, {32, 2}, {70, 5}, {96, 3}, {1920, 9}};
  std::mt19937 random(7);
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Frame src;
    src.avFrame->format = AV_PIX_FMT_YUV420P;
    src.avFrame->width = size.width;
    src.avFrame->height = size.height;
    ASSERT_EQ(av_frame_get_buffer(src.avFrame, 32), 0);
    const AVFrame* f = src.avFrame;
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? size.height : (size.height + 1) / 2;
      for (int i = 0; i < f->linesize[p] * rows; ++i) f->data[p][i] = static_cast<uint8_t>(random());
    }
    const int pitch = size.width * 2 + 16;
    // The last 16 bytes of each row lie past the picture and must still be 0xA5 afterwards.
    std::vector<uint8_t> yuyv(static_cast<size_t>(pitch) * size.height, 0xA5);
    uint8_t* planes[4] = {yuyv.data(), nullptr, nullptr, nullptr};
    const int pitches[4] = {pitch, 0, 0, 0};
    ASSERT_EQ(displayVideoFrame(src, size.width, size.height, AV_PIX_FMT_YUYV422, planes, pitches), kConvertOk);
    // Mismatches are counted, so a broken picture gives one failure per size and not one per byte.
    int wrong = 0;
    for (int y = 0; y < size.height; ++y) {
      const uint8_t* row = yuyv.data() + static_cast<size_t>(y) * pitch;
      for (int x = 0; x < size.width; ++x) {
        const int plane = x % 2 == 0 ? 1 : 2;  // U of even pixels, V of odd ones
        const uint8_t* chroma = f->data[plane] + (y / 2) * f->linesize[plane];
        wrong += row[2 * x] != f->data[0][y * f->linesize[0] + x];
        wrong += row[2 * x + 1] != chroma[x / 2];
      }
      for (int x = size.width * 2; x < pitch; ++x) wrong += row[x] != 0xA5;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Fills a ramp that starts at value, so that after a merge or split a sample still tells where it
// came from.
void makeS16(Frame& f, int samples, int channels, int16_t value) {
  ASSERT_TRUE(f.AllocAudio(20, samples, channels));
  f.SetSampleRate(8000);
  auto* p = reinterpret_cast<int16_t*>(f.Data(0));
  for (int i = 0; i < samples * channels; ++i) p[i] = static_cast<int16_t>(value + i);
}

TEST(AudioFrames, MergeSplitAndResample) {
  Frame a, b, merged;
  makeS16(a, 160, 1, 0);
  makeS16(b, 160, 1, 1000);
  ASSERT_EQ(mergeAudioFrames(&a, &b, &merged), 0);
  EXPECT_EQ(merged.NbSamples(), 320);
  EXPECT_EQ(merged.LineSize(0), 640);
  const auto* m = reinterpret_cast<const int16_t*>(merged.Data(0));
  EXPECT_EQ(m[159], 159);
  EXPECT_EQ(m[160], 1000);
  Frame planar;
  // Sample count and channels equal those of a, so only the format can cause the refusal; the
  // stereo frame below differs only in its channels.
  ASSERT_TRUE(planar.AllocAudio(21, 160, 1));
  EXPECT_EQ(mergeAudioFrames(&a, &planar, &merged), kConvertUnsupported);
  Frame stereo;
  makeS16(stereo, 160, 2, 0);
  EXPECT_EQ(mergeAudioFrames(&a, &stereo, &merged), kConvertUnsupported);

  Frame head;
  merged.SetPts(77);
  // The head takes the first 100 of the 320 samples, and merged keeps 220, or 440 bytes. Its index
  // 60 was 160 before the split, which is the first sample of b.
  ASSERT_EQ(splitAudioFrame(100, &merged, &head), 0);
  EXPECT_EQ(head.NbSamples(), 100);
  EXPECT_EQ(head.Pts(), 77);
  EXPECT_EQ(merged.NbSamples(), 220);
  EXPECT_EQ(merged.LineSize(0), 440);
  EXPECT_EQ(reinterpret_cast<const int16_t*>(merged.Data(0))[60], 1000);
  // One more than the 220 samples left; a negative count is refused with the same code.
  EXPECT_EQ(splitAudioFrame(221, &merged, &head), kConvertNullArgument);
  EXPECT_EQ(splitAudioFrame(-1, &merged, &head), kConvertNullArgument);

  Frame floats;
  ASSERT_EQ(resampleAudioFrame(AV_SAMPLE_FMT_S16, &a, AV_SAMPLE_FMT_FLTP, &floats), 0);
  EXPECT_EQ(floats.avFrame->format, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(floats.NbSamples(), 160);
  EXPECT_EQ(floats.SampleRate(), 8000);
  // Full scale is 32768, so the ramp's sample 100 becomes 100 / 32768.
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(floats.Data(0))[100], 100.0f / 32768.0f);
  EXPECT_EQ(resampleAudioFrame(AV_SAMPLE_FMT_S16, nullptr, AV_SAMPLE_FMT_FLTP, &floats), kConvertNullArgument);
}

}  // namespace
}  // namespace vmedia::codec
