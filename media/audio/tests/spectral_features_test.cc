/*
 * Checks the spectral levels through both the returned results and the smoothed bins kept in the
 * caller's state. A state is initialised with a seed and then passed to every call, so each result
 * depends on the blocks before it. The tests therefore follow short sequences: silence before
 * sound, sound before silence, and interleaved streams.
 */
#include "media/audio/spectral_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media/audio/tests/audio_test_util.h"

namespace vmedia::audio {
namespace {

TEST(SpectralFeatures, ArgumentsAndFrameCount) {
  SpectralState state;
  spectralStateInit(&state, 1);
  std::vector<int16_t> block(320, 0);
  double result[kSpectralResults];
  // One sample short of the 256 that a single frame needs.
  EXPECT_EQ(computeSpectralFeatures(&state, block.data(), 255, result), -1);
  EXPECT_EQ(computeSpectralFeatures(&state, nullptr, 256, result), -1);
  EXPECT_EQ(computeSpectralFeatures(&state, block.data(), 256, nullptr), -1);
  EXPECT_EQ(computeSpectralFeatures(nullptr, block.data(), 256, result), -1);
  EXPECT_EQ(spectralStateInit(nullptr, 1), -1);

  // Sound only in samples 256..319: one frame (count 256) cannot see it, the
  // second frame of a 320-sample block (starting at 64) does.
  const std::vector<int16_t> t = test::tone(1000, 8000, 64, 20000);
  std::copy(t.begin(), t.end(), block.begin() + 256);
  ASSERT_EQ(computeSpectralFeatures(&state, block.data(), 256, result), 0);
  // Exact zeros also show that the rejected calls above left no level in the state.
  EXPECT_TRUE(std::all_of(result, result + kSpectralResults, [](double v) { return v == 0.0; }));
  ASSERT_EQ(computeSpectralFeatures(&state, block.data(), 320, result), 0);
  EXPECT_TRUE(std::any_of(result, result + kSpectralResults, [](double v) { return v > 1.0; }));
}

TEST(SpectralFeatures, SilenceDecaysByAQuarterAndLayoutRepeatsBins) {
  SpectralState state;
  spectralStateInit(&state, 3);
  const std::vector<int16_t> sound = test::tone(500, 8000, 512, 15000);
  const std::vector<int16_t> silence(512, 0);
  double result[kSpectralResults];
  ASSERT_EQ(computeSpectralFeatures(&state, sound.data(), 512, result), 0);
  EXPECT_EQ(result[0], state.smoothed[0]);
  EXPECT_EQ(result[3], state.smoothed[0]);
  EXPECT_EQ(result[kSpectralResults - 1], state.smoothed[120]);
  // Between two bins the layout holds their mean, while entries 0 and 3 both repeat bin 0.
  EXPECT_EQ(result[1], (state.smoothed[0] + state.smoothed[1]) / 2);
  // Copied because the next call updates the bins in place.
  const std::vector<double> before(state.smoothed, state.smoothed + kSpectralBins);
  ASSERT_EQ(computeSpectralFeatures(&state, silence.data(), 512, result), 0);
  // Silence adds nothing, so only the retained three quarters remain: a level of 40 would fall to
  // 30.
  for (int k = 0; k < kSpectralBins; ++k) EXPECT_DOUBLE_EQ(state.smoothed[k], before[k] * 0.75) << k;
}

TEST(SpectralFeatures, HostRandomAndOtherStreamsUntouched) {
  std::srand(4242);
  const int expected1 = std::rand(), expected2 = std::rand();
  // Reseeding restarts the sequence. One number is drawn before the library runs and one after, so
  // a reseed or a draw from rand in between would change the second.
  std::srand(4242);
  const int first = std::rand();
  SpectralState a, b, reference;
  spectralStateInit(&a, 9);
  spectralStateInit(&b, 9);
  spectralStateInit(&reference, 9);
  const std::vector<int16_t> sound = test::tone(700, 8000, 1024, 12000);
  const std::vector<int16_t> other = test::tone(2500, 8000, 1024, 3000);
  double ra[kSpectralResults], rb[kSpectralResults], rr[kSpectralResults];
  for (int i = 0; i < 3; ++i) {
    computeSpectralFeatures(&a, sound.data(), 1024, ra);
    computeSpectralFeatures(&b, other.data(), 1024, rb);  // interleaved with a
    computeSpectralFeatures(&reference, sound.data(), 1024, rr);
  }
  EXPECT_EQ(first, expected1);
  EXPECT_EQ(std::rand(), expected2);  // the host's sequence goes on unreseeded
  // Both states share seed and input, so any influence of b's calls on a would show up as a
  // difference here.
  EXPECT_TRUE(std::equal(ra, ra + kSpectralResults, rr));
}

}  // namespace
}  // namespace vmedia::audio
