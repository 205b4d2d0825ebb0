#include "media/audio/voice_changer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "media/audio/tests/audio_test_util.h"

namespace vmedia::audio {
namespace {

TEST(VoiceChanger, DerivedLengths) {
  struct Case {
    int rate;
    float semitones;
    int stretched, warped;
  };
  for (const Case& c : {Case{8000, 0.0f, 192, 82}, Case{8000, -6.0f, 136, 55}, Case{16000, 7.0f, 575, 163},
                        Case{16000, -6.0f, 272, 108}}) {
    VoiceChanger* vc = voiceChangerCreate(c.rate, c.semitones);
    ASSERT_NE(vc, nullptr);
    VoiceChangerInfo info;
    ASSERT_EQ(voiceChangerGetInfo(vc, &info), 0);
    EXPECT_EQ(info.stretchedLength, c.stretched) << c.rate << " " << c.semitones;
    EXPECT_EQ(info.warpedBins, c.warped) << c.rate << " " << c.semitones;
    voiceChangerFree(vc);
  }
}

TEST(VoiceChanger, RefusedCreations) {
  EXPECT_EQ(voiceChangerCreate(22050, -6.0f), nullptr);
  EXPECT_EQ(voiceChangerCreate(0, 0.0f), nullptr);
  // 192 * 2^(30/12) = 1086 > 1024 samples of history.
  EXPECT_EQ(voiceChangerCreate(8000, 30.0f), nullptr);
  EXPECT_EQ(voiceChangerCreate(8000, -200.0f), nullptr);  // an empty segment
  EXPECT_EQ(voiceChangerCreate(8000, std::numeric_limits<float>::quiet_NaN()), nullptr);
  voiceChangerFree(nullptr);
}

TEST(VoiceChanger, FirstFourCallsAreSilentAndBadArgumentsRefused) {
  VoiceChanger* vc = voiceChangerCreate(8000, -6.0f);
  ASSERT_NE(vc, nullptr);
  const std::vector<int16_t> in = test::tone(200, 8000, 160 * 8, 12000);
  std::vector<int16_t> out(160, 1234);
  for (int call = 0; call < 4; ++call) {
    ASSERT_EQ(voiceChangerProcess(vc, in.data() + call * 160, out.data(), 160), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; })) << call;
  }
  // The segments are taken from the oldest end of the 1024-sample history, so
  // sound comes out once the tone has filled it.
  bool sound = false;
  for (int call = 4; call < 8; ++call) {
    ASSERT_EQ(voiceChangerProcess(vc, in.data() + call * 160, out.data(), 160), 0);
    sound = sound || std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; });
  }
  EXPECT_TRUE(sound);
  EXPECT_EQ(voiceChangerProcess(vc, in.data(), out.data(), -1), -1);
  EXPECT_EQ(voiceChangerProcess(vc, nullptr, out.data(), 160), -1);
  EXPECT_EQ(voiceChangerProcess(nullptr, in.data(), out.data(), 160), -1);
  // More than the rings hold: what fits is taken, and the output is silence
  // rather than stale samples.
  std::vector<int16_t> big(5000, 3000), bigOut(5000, 77);
  EXPECT_EQ(voiceChangerProcess(vc, big.data(), bigOut.data(), 5000), 0);
  EXPECT_TRUE(std::all_of(bigOut.begin(), bigOut.end(), [](int16_t v) { return v == 0; }));
  voiceChangerFree(vc);
}

// Feeds a tone in 160-sample calls (after the silent warm-up calls) and
// measures the dominant frequency of the output.
double shiftedFrequency(int rate, float semitones, double hz) {
  VoiceChanger* vc = voiceChangerCreate(rate, semitones);
  if (vc == nullptr) return 0;
  const int calls = 2 * rate / 160;  // two seconds
  const std::vector<int16_t> in = test::tone(hz, rate, calls * 160, 10000);
  std::vector<int16_t> out(calls * 160);
  for (int c = 0; c < calls; ++c) voiceChangerProcess(vc, in.data() + c * 160, out.data() + c * 160, 160);
  voiceChangerFree(vc);
  const size_t from = out.size() / 4;
  return test::dominantFrequency(out, from, out.size() - from, rate, 50, 1000);
}

TEST(VoiceChanger, ShiftsTonesBySemitones) {
  struct Case {
    int rate;
    float semitones;
    double in, expected;
  };
  for (const Case& c : {Case{8000, -6.0f, 200, 141.42}, Case{16000, -6.0f, 200, 141.42}, Case{8000, 7.0f, 300, 449.49},
                        Case{16000, 7.0f, 300, 449.49}}) {
    const double got = shiftedFrequency(c.rate, c.semitones, c.in);
    EXPECT_NEAR(got, c.expected, 0.02 * c.expected) << c.rate << " Hz, " << c.semitones << " semitones";
    std::printf("rate %d, %+.0f semitones: %.0f Hz in, %.2f Hz out (expected %.2f)\n", c.rate, c.semitones, c.in, got,
                c.expected);
  }
}

}  // namespace
}  // namespace vmedia::audio
