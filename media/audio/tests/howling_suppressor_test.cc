#include "media/audio/howling_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/audio/tests/audio_test_util.h"
#include "tests/support/test_support.h"

namespace vmedia::audio {
namespace {

class HowlingSuppressorTest : public ::testing::Test {
 protected:
  void SetUp() override { hs_ = howlingSuppressorCreate(768, 8000); }
  void TearDown() override { howlingSuppressorFree(hs_); }

  HowlingSuppressorStats Run(const int16_t* in, int16_t* out) {
    EXPECT_EQ(howlingSuppressorProcess(in, out, hs_), 0);
    HowlingSuppressorStats stats;
    howlingSuppressorGetStats(hs_, &stats);
    return stats;
  }

  HowlingSuppressor* hs_ = nullptr;
};

TEST_F(HowlingSuppressorTest, SilenceStaysSilentWithoutNotches) {
  ASSERT_NE(hs_, nullptr);
  std::vector<int16_t> in(768, 0), out(768, 5);
  for (int b = 0; b < 4; ++b) {
    const HowlingSuppressorStats stats = Run(in.data(), out.data());
    EXPECT_EQ(stats.quiet, 1);
    EXPECT_EQ(stats.activeNotches, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
  }
}

TEST_F(HowlingSuppressorTest, LoudSineGetsFiveNotchesAtOnceThatOutliveQuietFrames) {
  const std::vector<int16_t> sine = test::tone(2000, 8000, 768 * 2, 16000);
  std::vector<int16_t> out(768);
  HowlingSuppressorStats stats = Run(sine.data(), out.data());
  EXPECT_EQ(stats.quiet, 0);
  // Bin 256 is 2000 Hz: the dominant-peak rule puts notches on bins 254..258
  // in the first loud frame, before any persistence could count.
  const std::vector<int> band1(stats.activeBins + 100, stats.activeBins + 200);
  for (int bin = 254; bin <= 258; ++bin) EXPECT_NE(std::find(band1.begin(), band1.end(), bin), band1.end()) << bin;
  // A silent frame (the second one: the first still holds the sine's tail)
  // passes unfiltered, but the notches stay designed.
  EXPECT_GE(stats.activeNotches, 5);
  std::vector<int16_t> silence(768, 0);
  stats = Run(silence.data(), out.data());
  EXPECT_EQ(stats.quiet, 0);
  const int notches = stats.activeNotches;
  EXPECT_GT(notches, 0);
  stats = Run(silence.data(), out.data());
  EXPECT_EQ(stats.quiet, 1);
  EXPECT_EQ(stats.activeNotches, notches);
}

TEST_F(HowlingSuppressorTest, NoiseComesOutDelayedBy256Samples) {
  // Broadband noise has no peak to notch: the output is the input, 256
  // samples late. The raised-cosine edges (period 511 over a 256-sample
  // overlap) sum to one half only within about 0.3 %, plus rounding.
  std::vector<int16_t> in(768 * 6);
  uint32_t x = 12345;
  for (auto& s : in) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int16_t>(x >> 16) / 4);
  }
  std::vector<int16_t> out(in.size());
  for (int b = 0; b < 6; ++b) {
    const HowlingSuppressorStats stats = Run(in.data() + 768 * b, out.data() + 768 * b);
    EXPECT_EQ(stats.activeNotches, 0) << b;
  }
  double worst = 0;
  for (size_t i = 768; i < out.size(); ++i) {
    worst = std::max(worst, std::abs(out[i] - in[i - 256]) - 0.004 * std::abs(in[i - 256]));
  }
  EXPECT_LE(worst, 4);  // two floored halves, doubled
  // One sample off and the error is of the signal's own size.
  double shifted = 0;
  for (size_t i = 768; i < out.size(); ++i) shifted = std::max<double>(shifted, std::abs(out[i] - in[i - 255]));
  EXPECT_GT(shifted, 1000);
}

TEST_F(HowlingSuppressorTest, Arguments) {
  std::vector<int16_t> in(768), out(768);
  EXPECT_EQ(howlingSuppressorProcess(nullptr, out.data(), hs_), -1);
  EXPECT_EQ(howlingSuppressorProcess(in.data(), nullptr, hs_), -1);
  EXPECT_EQ(howlingSuppressorProcess(in.data(), out.data(), nullptr), -1);
  EXPECT_EQ(howlingSuppressorCreate(512, 8000), nullptr);
  EXPECT_EQ(howlingSuppressorSetParams(4, 3, 1, nullptr), -1);
  EXPECT_EQ(howlingSuppressorSetParams(4, 3, 1, hs_), 0);
  EXPECT_EQ(howlingSuppressorSetRate(16000, hs_), 0);
  EXPECT_EQ(howlingSuppressorGetRate(hs_), 16000);
  EXPECT_EQ(howlingSuppressorGetRate(nullptr), -1);
  EXPECT_EQ(howlingSuppressorFree(nullptr), -1);
  BiquadSection s;
  EXPECT_EQ(designNotch(-5, 2, &s), -1);
  EXPECT_EQ(designNotch(0, 2, &s), 0);
  EXPECT_TRUE(std::all_of(s.c, s.c + 7, [](int32_t c) { return c == 0; }));
  EXPECT_EQ(designNotch(1000, 0, &s), 0);  // no quality: no notch
  EXPECT_EQ(s.c[6], 0);
  // A rate the suppressor has no ranges for still runs without harm.
  HowlingSuppressor* other = howlingSuppressorCreate(768, 44100);
  ASSERT_NE(other, nullptr);
  const std::vector<int16_t> sine = test::tone(1000, 44100, 768, 20000);
  EXPECT_EQ(howlingSuppressorProcess(sine.data(), out.data(), other), 0);
  howlingSuppressorFree(other);
}

TEST(HowlingSuppressorMeasured, HowlDropsBy20DbWhileSpeechKeepsItsLevel) {
  zeltest::ScopedTempDir dir;
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    std::vector<int16_t> speech = test::speech(
        dir.path(), "Please keep the microphone away from the loudspeaker, or the room starts to howl", rate);
    ASSERT_GT(speech.size(), static_cast<size_t>(2 * rate)) << "espeak-ng or sox failed";
    speech.resize(speech.size() / 768 * 768);
    const size_t n = speech.size();
    // A feedback tone at 2 kHz, rising over the first half second.
    std::vector<int16_t> howl(n), mixed(n), out(n);
    for (size_t i = 0; i < n; ++i) {
      const double gain = std::min(1.0, static_cast<double>(i) / (rate / 2));
      howl[i] = static_cast<int16_t>(std::lround(gain * 12000 * std::sin(2 * M_PI * 2000.0 * i / rate)));
      mixed[i] = static_cast<int16_t>(std::clamp<int>(speech[i] / 2 + howl[i], -32768, 32767));
      speech[i] = static_cast<int16_t>(speech[i] / 2);
    }
    HowlingSuppressor* hs = howlingSuppressorCreate(768, rate);
    ASSERT_NE(hs, nullptr);
    for (size_t b = 0; b < n; b += 768) ASSERT_EQ(howlingSuppressorProcess(mixed.data() + b, out.data() + b, hs), 0);
    howlingSuppressorFree(hs);

    // Measured from one second on (out is 256 samples late).
    const size_t from = rate, length = n - rate - 256;
    const double before = test::powerAt(howl, from, length, 2000, rate);
    const double after = test::powerAt(out, from + 256, length, 2000, rate);
    const double reduction = 10 * std::log10(before / after);
    EXPECT_GE(reduction, 20.0);
    const double speechIn = test::energyOutsideBand(speech, from, length, rate, 1950, 2050);
    const double speechOut = test::energyOutsideBand(out, from + 256, length, rate, 1950, 2050);
    const double change = 10 * std::log10(speechOut / speechIn);
    EXPECT_LT(std::fabs(change), 3.0);
    std::printf("rate %d: howl -%.1f dB, speech outside 2 kHz +-50 Hz %+.2f dB\n", rate, reduction, change);
  }
}

}  // namespace
}  // namespace vmedia::audio
