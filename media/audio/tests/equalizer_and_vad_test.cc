/*
 * Drives the equalizer and the voice activity detector block by block, mostly with computed
 * signals whose results can be worked out by hand, and at the end with synthesized speech. Both
 * carry state in a handle from one block to the next, so a test that needs a known start makes a
 * new handle or sets the field itself. The detector also writes its attenuated samples back into
 * the block it is given, which is why the tests pass it copies. Refused arguments come back as -1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/audio/equalizer.h"
#include "media/audio/tests/audio_test_util.h"
#include "media/audio/voice_activity_detector.h"
#include "tests/support/test_support.h"

namespace vmedia::audio {
namespace {

// A constant input must fade out: the first sample still passes at more than half its size, and by
// the 800th at most 2 of 1000 is left. The same handle then takes the square wave, so that run
// starts from the state the constant left behind.
TEST(Equalizer, RemovesDcAndSaturates) {
  EqualizerHandle* eq = equalizerCreate();
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(equalizerSetParams(16000, 1, eq), 0);
  EXPECT_EQ(equalizerGetRate(eq), 16000);
  std::vector<int16_t> dc(800, 1000), out(800);
  ASSERT_EQ(equalizerProcess(dc.data(), out.data(), 800, eq), 0);
  EXPECT_GT(std::abs(out[0]), 500);
  EXPECT_LE(std::abs(out[799]), 2);

  // A full-scale square wave: the gains push it past 16 bits, and it clips
  // instead of wrapping.
  std::vector<int16_t> square(800), clipped(800);
  // Twenty samples at each rail, starting with the negative one: a period of 40 samples, or 400 Hz
  // at 16000 Hz.
  for (int i = 0; i < 800; ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
  ASSERT_EQ(equalizerProcess(square.data(), clipped.data(), 800, eq), 0);
  EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 32767);
  EXPECT_EQ(*std::min_element(clipped.begin(), clipped.end()), -32768);
  for (int i = 1; i < 800; ++i) {
    // No wrap: a step never flips a clipped sample to the other rail.
    EXPECT_FALSE(clipped[i - 1] == 32767 && clipped[i] < -30000) << i;
  }
  // In place works the same as out of place.
  EqualizerHandle* eq2 = equalizerCreate();
  // Each of the two runs gets a new handle. With a shared one the second run would start from the
  // filter state of the first, and the outputs could differ for that reason alone.
  std::vector<int16_t> inPlace = square;
  ASSERT_EQ(equalizerProcess(inPlace.data(), inPlace.data(), 800, eq2), 0);
  EqualizerHandle* eq3 = equalizerCreate();
  std::vector<int16_t> copy(800);
  ASSERT_EQ(equalizerProcess(square.data(), copy.data(), 800, eq3), 0);
  EXPECT_EQ(inPlace, copy);
  EXPECT_EQ(equalizerProcess(square.data(), copy.data(), 0, eq3), -1);
  EXPECT_EQ(equalizerProcess(square.data(), copy.data(), 10, nullptr), -1);
  EXPECT_EQ(equalizerGetRate(nullptr), -1);
  equalizerFree(eq);
  equalizerFree(eq2);
  equalizerFree(eq3);
  // Freeing null succeeds here, while vadFree reports it as -1.
  EXPECT_EQ(equalizerFree(nullptr), 0);
}

TEST(Equalizer, SectionsSkipInactiveAndRefuseZeroGain) {
  BiquadSection sections[2];
  sections[1].c[0] = 0;                                          // all zero: skipped
  // In Q7, 128 is 1.0 and 256 is 2.0, so 10 becomes 20 and 20000 becomes 40000, which the output
  // clips to 32767.
  sections[0] = BiquadSection{{128, 0, 0, 256, 0, 0, 128}, {}};  // y = 2x in Q7
  const int16_t in[4] = {10, -20, 30, 20000};
  int16_t out[4];
  ASSERT_EQ(filterSections(in, out, 4, 2, sections, 0), 0);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], -40);
  EXPECT_EQ(out[3], 32767);
  EXPECT_EQ(sections[0].state[2], 40000);  // the state keeps y unsaturated
  EXPECT_EQ(filterSections(in, out, 0, 2, sections, 0), -1);
  // Only the last coefficient, the gain, is zero here. The first one is set, so this is an error
  // and not an inactive section.
  BiquadSection noGain{{1, 0, 0, 1, 0, 0, 0}, {}};
  EXPECT_EQ(filterSection(in, out, noGain.c, noGain.state, 4, 0), -1);
}

TEST(Vad, AttenuatesAndHoldsVoiceFor16Blocks) {
  VadHandle vad;
  ASSERT_EQ(vadCreate(&vad), 0);
  EXPECT_EQ(vad.vadMode, 3);
  std::vector<int16_t> block(240, 2560);
  ASSERT_EQ(vadProcess(block.data(), 240, 8000, &vad), 0);
  EXPECT_EQ(block[0], 200);  // 2560 * 20 / 256
  // The energy is taken after the attenuation: 240 samples of 200 squared, 9600000 in all.
  EXPECT_EQ(vad.energy, 240 * 200 * 200);

  // Drive the hang-over directly from a voiced state.
  vad.voiceState = 1;
  const std::vector<int16_t> silence(240, 0);
  for (int i = 1; i <= 17; ++i) {
    std::vector<int16_t> s = silence;
    ASSERT_EQ(vadProcess(s.data(), 240, 8000, &vad), 0);
    // Blocks 1 to 16 keep the voiced state, 480 ms at 30 ms a block. Block 17 drops it, and
    // changed is set on that block.
    if (i <= 16) {
      EXPECT_EQ(vad.voiceState, 1) << i;
      EXPECT_EQ(vad.changed, 0) << i;
    } else {
      EXPECT_EQ(vad.voiceState, 0);
      EXPECT_EQ(vad.changed, 1);
    }
  }
  // A length the detector refuses is a failure and leaves the state alone.
  std::vector<int16_t> odd(100, 0);
  // The loop above ended with 0, so the state is set to 1 to tell an untouched state from a
  // cleared one.
  vad.voiceState = 1;
  EXPECT_EQ(vadProcess(odd.data(), 100, 8000, &vad), -1);
  EXPECT_EQ(vad.voiceState, 1);
  EXPECT_EQ(vadProcess(nullptr, 240, 8000, &vad), -1);
  EXPECT_EQ(vadFree(&vad), 0);
  EXPECT_EQ(vadFree(nullptr), -1);
  EXPECT_EQ(vadCreate(nullptr), -1);
}

TEST(Vad, SpeechIsVoicedAndSilenceIsNot) {
  zeltest::ScopedTempDir dir;
  for (int rate : {8000, 16000}) {
    const std::vector<int16_t> speech =
        test::speech(dir.path(), "The quick brown fox jumps over the lazy dog near the river bank", rate);
    // The helper returns an empty vector when a tool fails, and that stops the test here instead
    // of passing with no blocks.
    ASSERT_GT(speech.size(), static_cast<size_t>(rate)) << "espeak-ng or sox failed";
    // 30 ms: 240 samples at 8000 Hz, 480 at 16000 Hz.
    const int block = rate * 30 / 1000;
    VadHandle vad;
    ASSERT_EQ(vadCreate(&vad), 0);
    int voiced = 0, blocks = 0;
    for (size_t i = 0; i + block <= speech.size(); i += block, ++blocks) {
      std::vector<int16_t> b(speech.begin() + i, speech.begin() + i + block);
      ASSERT_EQ(vadProcess(b.data(), block, rate, &vad), 0);
      voiced += vad.voiceState;
    }
    // Pauses between words may count as unvoiced, so just over 60 % is enough: of 100 blocks, at
    // least 61.
    EXPECT_GT(voiced, blocks * 6 / 10) << rate;
    // A second of digital silence (after the 16-block hang-over has run out).
    int silentVoiced = 0;
    for (int i = 0; i < 1000 / 30; ++i) {
      std::vector<int16_t> b(block, 0);
      ASSERT_EQ(vadProcess(b.data(), block, rate, &vad), 0);
      // Of the 33 blocks, 0 to 15 may be hang-over and 16 is the one that drops the state.
      // Counting starts at 17, which leaves 16 blocks that must all be unvoiced.
      if (i > 16) silentVoiced += vad.voiceState;
    }
    EXPECT_EQ(silentVoiced, 0) << rate;
    vadFree(&vad);
  }
}

}  // namespace
}  // namespace vmedia::audio
