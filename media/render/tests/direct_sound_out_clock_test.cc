// The audio clock of the output against what the sink actually received,
// played on a manual clock in 1 ms steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

using test::Harness;
using test::PcmFormat;

struct ClockCase {
  const char* name;
  PcmFormat format;
  int expectedBlock;
};

class AudioClockTest : public ::testing::TestWithParam<ClockCase> {};

// Stereo fixtures carry a different signal per channel, so swapped channels
// or a frame started mid-sample shows in the byte comparison.
std::vector<uint8_t> fixtureFor(const ClockCase& c) {
  std::vector<std::string> sources;
  const std::string rate = std::to_string(c.format.rate);
  sources.push_back("anoisesrc=r=" + rate + ":d=10:a=0.3:seed=7");
  if (c.format.channels == 2) sources.push_back("sine=f=330:r=" + rate + ":d=10");
  return test::makePcm(std::string("clock_") + c.name, c.format, sources);
}

TEST_P(AudioClockTest, CurrentPtsFollowsTheSinkAndTheSinkHoldsTheInput) {
  const ClockCase& c = GetParam();
  const PcmFormat& f = c.format;
  const std::vector<uint8_t> input = fixtureFor(c);
  ASSERT_EQ(input.size(), static_cast<size_t>(f.byteRate() * 10));

  Harness h;
  h.Start();
  size_t fed = 0;
  auto feed = [&] { test::feedFrames(*h.queue_, f, input, &fed); };
  int64_t lastPts = -1;
  int64_t worstMs10 = 0;  // worst |currentPts - sink time|, in tenths of ms
  int leadChecks = 0;
  for (int ms = 0; ms < 10300; ++ms) {
    feed();
    h.Step();
    if (HasFatalFailure()) return;
    DirectSoundOut* out = h.render_->OutputForTesting();
    ASSERT_NE(out, nullptr);
    const int64_t pts = out->currentPts();
    const auto received = static_cast<int64_t>(h.recorded_->Size());
    if (pts < 0) continue;
    EXPECT_GE(pts, lastPts) << "clock moved back at " << ms << " ms";
    lastPts = pts;
    const int64_t played = received - out->BlockBytes();  // after the leading silence
    if (played <= 0 || played >= static_cast<int64_t>(input.size())) continue;
    const double sinkMs = static_cast<double>(played) * 1000.0 / static_cast<double>(f.byteRate());
    worstMs10 = std::max<int64_t>(worstMs10, std::llround(std::fabs(pts / 90.0 - sinkMs) * 10));
    if (ms % 97 == 0 && ms < 9800) {  // before the input runs out and silence follows
      // The lead the sink sees: what the output wrote minus what was played.
      const int64_t written = out->BlockBytes() + static_cast<int64_t>(fed - h.queue_->BufferedBytes());
      const int64_t leadMs = (written - received) * 1000 / f.byteRate();
      EXPECT_NEAR(out->bufferedDuration(), leadMs, 1) << ms;
      ++leadChecks;
    }
  }
  std::printf("%s: block %d bytes, worst |currentPts - sink| %.1f ms, bufferedDuration checked %d times\n", c.name,
              h.render_->OutputForTesting()->BlockBytes(), worstMs10 / 10.0, leadChecks);
  EXPECT_LE(worstMs10, 10) << "currentPts off the sink by " << worstMs10 / 10.0 << " ms";
  EXPECT_GT(leadChecks, 50);

  DirectSoundOut* out = h.render_->OutputForTesting();
  EXPECT_EQ(out->BlockBytes(), c.expectedBlock);
  const std::vector<uint8_t> sink = h.recorded_->Copy();
  ASSERT_GE(sink.size(), input.size() + static_cast<size_t>(c.expectedBlock));
  const uint8_t silence = f.bits == 8 ? 0x80 : 0;
  EXPECT_EQ(std::count(sink.begin(), sink.begin() + c.expectedBlock, silence), c.expectedBlock);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), sink.begin() + c.expectedBlock))
      << "the sink differs from the input after the leading silence";
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioClockTest,
                         ::testing::Values(ClockCase{"mono8k_s16", {8000, 1, 16}, 1600},
                                           ClockCase{"mono11k_s16", {11025, 1, 16}, 2204},
                                           ClockCase{"stereo22k_s16", {22050, 2, 16}, 4408},
                                           ClockCase{"stereo48k_s16", {48000, 2, 16}, 9600},
                                           ClockCase{"mono8k_u8", {8000, 1, 8}, 800}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vmedia::render
