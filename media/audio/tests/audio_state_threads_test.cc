// Streams on different threads never disturb each other: every piece of
// state (the voice changer's tone filter, the spectral levels and their
// generator, the suppressor's notches) lives in its instance.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/audio/howling_suppressor.h"
#include "media/audio/spectral_features.h"
#include "media/audio/tests/audio_test_util.h"
#include "media/audio/voice_changer.h"

namespace vmedia::audio {
namespace {

// All that one stream produced, so that two runs can be compared value by value.
struct Outputs {
  std::vector<int16_t> voice, howl;
  std::vector<double> levels;
};

// Makes its own instance of each algorithm and feeds all three the same tone, so the result
// depends on hz alone unless instances share something. The 15360 samples are 96 blocks of 160 and
// 20 blocks of 768, so neither loop leaves a tail.
Outputs runStream(double hz) {
  Outputs o;
  const std::vector<int16_t> in = test::tone(hz, 8000, 768 * 20, 9000);
  VoiceChanger* vc = voiceChangerCreate(8000, -6.0f);
  HowlingSuppressor* hs = howlingSuppressorCreate(768, 8000);
  SpectralState spectral;
  spectralStateInit(&spectral, 5);
  o.voice.resize(in.size());
  o.howl.resize(in.size());
  for (size_t b = 0; b + 160 <= in.size(); b += 160) voiceChangerProcess(vc, in.data() + b, o.voice.data() + b, 160);
  for (size_t b = 0; b < in.size(); b += 768) {
    howlingSuppressorProcess(in.data() + b, o.howl.data() + b, hs);
    double levels[kSpectralResults];
    computeSpectralFeatures(&spectral, in.data() + b, 768, levels);
    o.levels.insert(o.levels.end(), levels, levels + kSpectralResults);
  }
  voiceChangerFree(vc);
  howlingSuppressorFree(hs);
  return o;
}

TEST(AudioStateThreads, ConcurrentStreamsMatchTheirSoloRuns) {
  const std::vector<double> tones = {200, 350, 1200, 2000};
  std::vector<Outputs> solo;
  // The reference runs finish before any thread starts.
  for (double hz : tones) solo.push_back(runStream(hz));
  for (int round = 0; round < 2; ++round) {
    std::vector<Outputs> together(tones.size());
    std::vector<std::thread> threads;
    // The vector already has its full size, so no thread moves another's element. The index is
    // captured by value because the loop goes on changing it.
    for (size_t i = 0; i < tones.size(); ++i) threads.emplace_back([&, i] { together[i] = runStream(tones[i]); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < tones.size(); ++i) {
      // Exact equality, even for doubles: the same steps on the same input leave no rounding
      // difference to allow for.
      EXPECT_EQ(together[i].voice, solo[i].voice) << tones[i];
      EXPECT_EQ(together[i].howl, solo[i].howl) << tones[i];
      EXPECT_EQ(together[i].levels, solo[i].levels) << tones[i];
    }
  }
}

}  // namespace
}  // namespace vmedia::audio
