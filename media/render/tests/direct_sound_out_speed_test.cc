// Playback speed measured on what the output played: length (soxi), pitch
// (zero crossings) and that no stretch of the input is played twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

using test::Harness;
using test::PcmFormat;
namespace pf = vutil::platform;

using test::kMono8k;

// Plays input in 20 ms frames at speed, in mode 5, until the render has
// finished; the sink is a WAV file.
void playAt(Harness& h, const PcmFormat& f, const std::vector<uint8_t>& input, float speed, const std::string& wav) {
  pf::setRenderSinkFactory([wav] { return pf::makeWavRenderSink(wav); });
  h.render_->setInputQueue(h.queue_);
  h.render_->renderStep();
  h.render_->setSpeed(speed);
  h.render_->renderStep();
  size_t fed = 0;
  auto feed = [&] { test::feedFrames(*h.queue_, f, input, &fed); };
  feed();  // mode 5 with nothing queued would finish at once
  h.render_->setRenderMode(5);
  h.render_->renderStep();
  for (int ms = 0; ms < 15000 && !h.render_->isFinished(); ++ms) {
    feed();
    h.Step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_TRUE(h.render_->isFinished());
}

// The played samples between the leading block of silence and the silence
// written after the input ran out.
std::vector<int16_t> playedSamples(const std::string& wav, int leadBytes) {
  std::vector<int16_t> samples;
  FILE* file = std::fopen(wav.c_str(), "rb");
  if (file == nullptr) return samples;
  std::fseek(file, 44 + leadBytes, SEEK_SET);
  int16_t s;
  while (std::fread(&s, 2, 1, file) == 1) samples.push_back(s);
  std::fclose(file);
  while (!samples.empty() && samples.back() == 0) samples.pop_back();
  return samples;
}

double soxiSeconds(const std::string& wav) { return std::atof(test::capture("soxi -D '" + wav + "'").c_str()); }

struct SpeedCase {
  const char* name;
  float speed;
};

class SpeedTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedTest, LengthShrinksByTheSpeedAndPitchStays) {
  const SpeedCase& c = GetParam();
  const std::vector<uint8_t> input =
      test::makePcm(std::string("sine1k_") + c.name, kMono8k, {"sine=f=1000:r=8000:d=10"});
  const std::string wav = std::string("speed_") + c.name + ".wav";
  Harness h;
  playAt(h, kMono8k, input, c.speed, wav);
  if (HasFatalFailure()) return;
  const int block = 1600;
  // Leading block and trailing silence cut by sox; soxi measures the rest.
  const std::string trimmed = std::string("speed_") + c.name + "_trimmed.wav";
  ASSERT_TRUE(test::run("sox '" + wav + "' '" + trimmed + "' trim " + std::to_string(block / 2) +
                        "s reverse silence 1 1 0.01% reverse"));
  const double seconds = soxiSeconds(trimmed);
  std::printf("speed %.1f: soxi -D %s = %.4f s (expected %.4f s, block 0.1 s)\n", c.speed, trimmed.c_str(), seconds,
              10.0 / c.speed);
  EXPECT_NEAR(seconds, 10.0 / c.speed, 0.1);

  const std::vector<int16_t> played = playedSamples(wav, block);
  ASSERT_GT(played.size(), 16000u);
  // Zero crossings over the middle, away from Sonic's start-up.
  int crossings = 0;
  const size_t from = 4000, to = played.size() - 4000;
  for (size_t i = from + 1; i < to; ++i) crossings += (played[i - 1] < 0) != (played[i] < 0) ? 1 : 0;
  const double hz = crossings / 2.0 / (static_cast<double>(to - from) / 8000.0);
  std::printf("speed %.1f: %.1f Hz from %d zero crossings\n", c.speed, hz, crossings);
  EXPECT_NEAR(hz, 1000.0, 20.0);
}

// Sonic passes stretches of its input through unchanged; on noise each such
// stretch is found once in the input. A frame fed to Sonic twice shows as one
// input stretch played twice.
TEST_P(SpeedTest, NoStretchOfTheInputIsPlayedTwice) {
  const SpeedCase& c = GetParam();
  const std::vector<uint8_t> input =
      test::makePcm(std::string("noise_") + c.name, kMono8k, {"anoisesrc=r=8000:d=10:a=0.5:seed=3"});
  const std::string wav = std::string("noise_speed_") + c.name + ".wav";
  Harness h;
  playAt(h, kMono8k, input, c.speed, wav);
  if (HasFatalFailure()) return;
  const std::vector<int16_t> played = playedSamples(wav, 1600);
  constexpr size_t kWindow = 32;
  const auto* in = reinterpret_cast<const int16_t*>(input.data());
  const size_t inCount = input.size() / 2;
  std::unordered_map<std::string, size_t> where;
  for (size_t k = 0; k + kWindow <= inCount; ++k) {
    where.emplace(std::string(reinterpret_cast<const char*>(in + k), kWindow * 2), k);
  }
  std::unordered_map<size_t, int> seen;
  size_t matches = 0;
  size_t lastK = 0;
  int backwards = 0, repeats = 0;
  for (size_t j = 0; j + kWindow <= played.size(); ++j) {
    auto it = where.find(std::string(reinterpret_cast<const char*>(played.data() + j), kWindow * 2));
    if (it == where.end()) continue;
    ++matches;
    if (++seen[it->second] > 1) ++repeats;
    if (it->second < lastK) ++backwards;
    lastK = it->second;
  }
  std::printf("speed %.1f: %zu verbatim windows, %d repeated, %d backwards\n", c.speed, matches, repeats, backwards);
  EXPECT_GT(matches, played.size() / 10);
  EXPECT_EQ(repeats, 0);
  EXPECT_EQ(backwards, 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTest, ::testing::Values(SpeedCase{"x1_5", 1.5f}, SpeedCase{"x1_2", 1.2f}),
                         [](const auto& param) { return std::string(param.param.name); });

// Sonic keeps a few periods back while it stretches; going back to speed 1
// they are played before the next frame instead of being lost.
TEST(SpeedTest, BackToUnitSpeedLosesNothingSonicHeld) {
  const std::vector<uint8_t> input = test::makePcm("switch_src", kMono8k, {"anoisesrc=r=8000:d=2:a=0.5:seed=9"});
  Harness h;
  pf::setRenderSinkFactory([] { return pf::makeWavRenderSink("switch.wav"); });
  h.render_->setInputQueue(h.queue_);
  h.render_->renderStep();
  h.render_->setSpeed(1.5f);
  h.render_->renderStep();
  size_t fed = 0;
  const std::vector<uint8_t> firstSecond(input.begin(), input.begin() + 16000);
  test::feedFrames(*h.queue_, kMono8k, firstSecond, &fed);
  h.render_->setRenderMode(1);
  h.render_->renderStep();
  for (int ms = 0; ms < 1000; ++ms) {
    test::feedFrames(*h.queue_, kMono8k, firstSecond, &fed);
    h.Step();
  }
  ASSERT_EQ(fed, firstSecond.size());
  h.render_->setSpeed(1.0f);
  for (int ms = 0; ms < 2000; ++ms) {
    test::feedFrames(*h.queue_, kMono8k, input, &fed);
    h.Step();
  }
  // Samples of audio, without the silence written while the queue ran dry.
  const std::vector<int16_t> played = playedSamples("switch.wav", 1600);
  const auto length = static_cast<double>(test::audioSampleCount(played));
  std::printf("1 s at 1.5 then 1 s at 1.0: %.0f samples played (expected about %.0f)\n", length, 8000 / 1.5 + 8000);
  // Losing what Sonic held (22 ms here) falls below the lower bound.
  EXPECT_GE(length, 8000 / 1.5 + 8000 - 40);
  EXPECT_LE(length, 8000 / 1.5 + 8000 + 100);
}

TEST(SpeedTest, UnitSpeedAndThirtyTwoBitAudioPlayBitExact) {
  struct Case {
    const char* name;
    PcmFormat format;
    float speed;
  } cases[] = {{"s16_at_1", {8000, 1, 16}, 1.0f}, {"s24_at_1_5", {8000, 1, 32}, 1.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 24-bit sources reach the output as 32-bit frames (FFmpeg has no packed
    // 24-bit sample format); Sonic takes only 8- and 16-bit audio.
    std::vector<uint8_t> input;
    if (c.format.bits == 32) {
      ASSERT_TRUE(test::run("ffmpeg -v error -y -f lavfi -i 'sine=f=700:r=8000:d=3' -c:a pcm_s24le s24_src.wav"));
      ASSERT_TRUE(test::run("ffmpeg -v error -y -i s24_src.wav -f s32le s24_as_s32.raw"));
      input = test::readFile("s24_as_s32.raw");
    } else {
      input = test::makePcm(std::string("exact_") + c.name, c.format, {"anoisesrc=r=8000:d=3:seed=5"});
    }
    Harness h;
    const std::string wav = std::string("exact_") + c.name + ".wav";
    playAt(h, c.format, input, c.speed, wav);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<uint8_t> played = test::readFile(wav);
    // The WAV header, then one block of silence.
    const size_t lead = 44 + static_cast<size_t>(c.format.rate * c.format.bits * 100 / 8000);
    ASSERT_GE(played.size(), lead + input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), played.begin() + static_cast<std::ptrdiff_t>(lead)));
  }
}

}  // namespace
}  // namespace vmedia::render
