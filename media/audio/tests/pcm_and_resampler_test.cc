/*
 * Checks the text marking and both resamplers against results worked out by hand from a
 * predictable ramp. Marking tests read the low bits back and confirm that the remaining bits, and
 * refused blocks, are unchanged. The one-shot resampler is tested on exact ratios, where outputs
 * are either input samples or means of neighbours. The streaming one needs a successful init
 * before processing and keeps history between calls, so its tests look at block borders, long runs
 * and refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/audio/pcm_text_marking.h"
#include "media/audio/resampler.h"

namespace vmedia::audio {
namespace {

// Values stay within -10000 to 10000. At step 37 the ramp first wraps at i = 541, where 20017
// leaves 16 and the sample is -9984.
std::vector<int16_t> ramp(int count, int step = 37) {
  std::vector<int16_t> v(count);
  for (int i = 0; i < count; ++i) v[i] = static_cast<int16_t>((i * step) % 20001 - 10000);
  return v;
}

TEST(PcmTextMarking, MuteOccupiesTheFirst40LowBits) {
  const std::vector<int16_t> original = ramp(1024);
  std::vector<int16_t> block = original;
  ASSERT_EQ(embedTextInPcmLsb(block.data(), 1024, "MUTE"), 0);
  std::string decoded;
  for (int c = 0; c < 5; ++c) {
    int ch = 0;
    // Bits are stored lowest first: 'M' is 77, so the first eight low bits read 1, 0, 1, 1, 0, 0,
    // 1, 0.
    for (int b = 0; b < 8; ++b) ch |= (block[c * 8 + b] & 1) << b;
    decoded.push_back(static_cast<char>(ch));
  }
  // The explicit length keeps the terminator in the comparison: five characters of eight bits make
  // the 40 samples.
  EXPECT_EQ(decoded, std::string("MUTE\0", 5));
  for (int i = 0; i < 1024; ++i) {
    if (i < 40) {
      EXPECT_EQ(block[i] & ~1, original[i] & ~1) << i;
    } else {
      EXPECT_EQ(block[i], original[i]) << i;
    }
  }
}

TEST(PcmTextMarking, RefusesWhatDoesNotFit) {
  const std::vector<int16_t> original = ramp(1024);
  std::vector<int16_t> block = original;
  const std::string longText(128, 'x');  // needs 1032 samples
  EXPECT_EQ(embedTextInPcmLsb(block.data(), 1024, longText.c_str()), -1);
  // A refusal must come before the first write, so no partly marked block is left behind.
  EXPECT_EQ(block, original);
  // One sample short of the 40 that "MUTE" and its NUL need.
  EXPECT_EQ(embedTextInPcmLsb(block.data(), 39, "MUTE"), -1);
  EXPECT_EQ(embedTextInPcmLsb(nullptr, 1024, "MUTE"), -1);
  EXPECT_EQ(embedTextInPcmLsb(block.data(), 1024, nullptr), -1);
  EXPECT_EQ(embedTextInPcmLsb(block.data(), -5, ""), -1);
  EXPECT_EQ(embedTextInPcmLsb(block.data(), 8, ""), 0);  // just the NUL
}

TEST(LinearResampler, HalvingTakesEverySecondSample) {
  const std::vector<int16_t> in = ramp(160);
  std::vector<int16_t> out(80);
  ASSERT_EQ(resampleLinear(out.data(), in.data(), 160, 16000, 8000), 80);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], in[2 * i]) << i;
}

TEST(LinearResampler, DoublingPutsRoundedMeansBetween) {
  const std::vector<int16_t> in = ramp(80, 1001);
  std::vector<int16_t> out(160);
  ASSERT_EQ(resampleLinear(out.data(), in.data(), 80, 8000, 16000), 160);
  // Stops at 78 because the last sample has no right neighbour to average with.
  for (int i = 0; i < 79; ++i) {
    EXPECT_EQ(out[2 * i], in[i]);
    // The mean of the neighbours, rounded half up.
    const int sum = in[i] + in[i + 1];
    // Halves go up, also below zero: -10000 and -8999 sum to -18999, whose half, -9499.5, becomes
    // -9499.
    EXPECT_EQ(out[2 * i + 1], static_cast<int>(std::floor(sum / 2.0 + 0.5))) << i;
  }
  EXPECT_EQ(out[159], in[79]);  // past the end the last sample stands in
}

TEST(LinearResampler, BadArguments) {
  int16_t in[4] = {1, 2, 3, 4}, out[8];
  EXPECT_EQ(resampleLinear(out, in, 4, 0, 8000), -1);
  EXPECT_EQ(resampleLinear(out, in, 4, 8000, -1), -1);
  EXPECT_EQ(resampleLinear(nullptr, in, 4, 8000, 8000), -1);
  EXPECT_EQ(resampleLinear(out, in, -4, 8000, 8000), -1);
  // Half an output sample is owed, which counts as a valid empty result and not as an error.
  EXPECT_EQ(resampleLinear(out, in, 1, 16000, 8000), 0);  // no whole output sample
}

TEST(StreamResampler, UpsamplingRunsOneBlockBehind) {
  StreamResampler st;
  ASSERT_EQ(streamResamplerInit(8000, 16000, &st), 0);
  EXPECT_EQ(st.upsampling, 1);
  const std::vector<int16_t> a = ramp(160, 11), b = ramp(160, 13);
  std::vector<int16_t> out(320);
  // The last interval needs the next block's first sample, so nothing comes out yet.
  EXPECT_EQ(streamResamplerProcess(out.data(), a.data(), 160, &st), 0);
  ASSERT_EQ(streamResamplerProcess(out.data(), b.data(), 160, &st), 320);
  // The output of the first block, its last interval reaching into the second.
  EXPECT_EQ(out[0], a[0]);
  EXPECT_EQ(out[318], a[159]);
  // Here a[159] is -8251 and b[0] is -10000; their mean, -9125.5, rounds up to -9125.
  EXPECT_EQ(out[319], static_cast<int>(std::floor((a[159] + b[0]) / 2.0 + 0.5)));
}

TEST(StreamResampler, DownsamplingAnswersAtOnceAndSurvivesLongStreams) {
  StreamResampler st;
  ASSERT_EQ(streamResamplerInit(16000, 8000, &st), 0);
  const std::vector<int16_t> in = ramp(768);
  std::vector<int16_t> out(384);
  for (int call = 0; call < 50; ++call) {  // the history compacts on the way
    ASSERT_EQ(streamResamplerProcess(out.data(), in.data(), 768, &st), 384) << call;
    // Each 768-sample block halves evenly to 384, so every call starts at the same phase and gives
    // the same output.
    EXPECT_EQ(out[1], in[2]);
  }
}

TEST(StreamResampler, RefusesWhatItCannotHold) {
  StreamResampler st;
  std::vector<int16_t> in(3000), out(6000);
  EXPECT_EQ(streamResamplerProcess(out.data(), in.data(), 10, &st), -1);  // not initialised
  ASSERT_EQ(streamResamplerInit(8000, 16000, &st), 0);
  EXPECT_EQ(streamResamplerProcess(out.data(), in.data(), 2049, &st), -1);
  EXPECT_EQ(streamResamplerProcess(out.data(), in.data(), -1, &st), -1);
  // Refused blocks must not leave samples in the history.
  EXPECT_EQ(st.fill, 0);
  EXPECT_EQ(streamResamplerInit(0, 16000, &st), -1);
  ASSERT_EQ(streamResamplerClear(&st), 0);
  EXPECT_EQ(st.initialised, 0);
}

}  // namespace
}  // namespace vmedia::audio
