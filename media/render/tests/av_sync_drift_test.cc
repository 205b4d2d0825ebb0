// Video paced against the audio output's clock for a minute of simulated
// playback: every shown frame is compared with the audio the sink was
// playing at that moment.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

using test::Harness;
using test::PcmFormat;

struct DriftCase {
  const char* name;
  PcmFormat format;
};

class AVSyncDriftTest : public ::testing::TestWithParam<DriftCase> {};

TEST_P(AVSyncDriftTest, VideoStaysWithTheAudioForAMinute) {
  const PcmFormat& f = GetParam().format;
  const std::string rate = std::to_string(f.rate);
  std::vector<std::string> sources{"sine=f=440:r=" + rate + ":d=61"};
  if (f.channels == 2) sources.push_back("sine=f=550:r=" + rate + ":d=61");
  const std::vector<uint8_t> input = test::makePcm(std::string("drift_") + GetParam().name, f, sources);
  Harness h;
  size_t fed = 0;
  auto feed = [&] { test::feedFrames(*h.queue_, f, input, &fed); };
  feed();
  h.Start();
  const int block = h.render_->OutputForTesting()->BlockBytes();
  int64_t videoPts = 0;  // 25 fps
  int shown = 0, dropped = 0;
  double worst = 0, last = 0;
  for (int ms = 0; ms < 60000; ++ms) {
    feed();
    h.Step();
    if (HasFatalFailure()) return;
    // Until the first audio has played, video free-runs from its first pts
    // (the output leads with one block of silence): judged from then on.
    const bool audioClock = h.sync_->GetLastAudioPts() >= 0;
    const auto decision = h.sync_->SyncVideo(videoPts);
    if (decision && *decision > 0) continue;
    if (decision) {
      // The audio the sink is playing now, after its leading silence (reading
      // the cursor brings the sink up to now).
      (void)h.render_->OutputForTesting()->currentPts();
      const double audioMs = static_cast<double>(static_cast<int64_t>(h.recorded_->Size()) - block) * 1000.0 /
                             static_cast<double>(f.byteRate());
      last = videoPts / 90.0 - audioMs;
      if (audioClock) worst = std::max(worst, std::fabs(last));
      h.sync_->OnVideoPts(videoPts, 5);
      h.sync_->OnVideoRendered(videoPts, true);
      ++shown;
    } else {
      ++dropped;
    }
    videoPts += 3600;
  }
  std::printf("%s: %d frames shown, %d dropped, worst offset %.1f ms, last %.1f ms\n", GetParam().name, shown, dropped,
              worst, last);
  EXPECT_GT(shown, 1490);
  EXPECT_LE(worst, 40.0);
  EXPECT_LE(std::fabs(last), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AVSyncDriftTest,
                         ::testing::Values(DriftCase{"stereo48k", {48000, 2, 16}}, DriftCase{"mono8k", {8000, 1, 16}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vmedia::render
