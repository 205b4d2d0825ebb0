#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "media/render/render_manager.h"

namespace vmedia::render {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~RegistryTest() override { vutil::Log::Instance().SetSinkForTesting({}); }
  bool Logged(const std::string& text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  RenderManager manager_;
  std::vector<std::string> lines_;
};

TEST_F(RegistryTest, EachRegistryReplacesAndIgnoresUnknownHandles) {
  int first = 0, second = 0, silences = 0, rates = 0;
  AudioDataCallbacks audioA;
  audioA.audioFrame = [&](int64_t, const Frame*) { ++first; };
  AudioDataCallbacks audioB;
  audioB.audioFrame = [&](int64_t, const Frame*) { ++second; };
  audioB.audioFrameInfo = [&](int64_t h, const AudioFrameInfo* info) {
    EXPECT_EQ(h, 5);
    silences += info->samples;
  };
  manager_.registerAudioDataCallback(5, audioA);
  manager_.registerAudioDataCallback(5, audioB);
  EXPECT_TRUE(Logged("[5]register audio data callback, size:1"));
  manager_.unregisterAudioDataCallback(77);
  EXPECT_TRUE(Logged("[77]unregister audio data callback, size:1"));

  AudioFrameInfo info;
  info.samples = 160;
  manager_.notifyAudioFrame(5, nullptr);
  manager_.notifyAudioFrameInfo(5, &info);
  manager_.notifyAudioFrame(6, nullptr);  // no entry: dropped
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(silences, 160);

  StatisticsCallbacks stats;  // abnormal left empty: skipped
  stats.frameRate = [&](int64_t, int fps) { rates += fps; };
  manager_.registerStatisticsCallback(5, stats);
  manager_.notifyAbnormal(5, kRenderAbnormalRecent);
  manager_.notifyFrameRate(5, 25);
  manager_.unregisterStatisticsCallback(5);
  EXPECT_TRUE(Logged("[5]unregister statistics callback, size:0"));
  manager_.notifyFrameRate(5, 25);
  EXPECT_EQ(rates, 25);
}

TEST_F(RegistryTest, StatusCallbackMayUnregisterItselfWhileRunning) {
  int finished = 0;
  StatusCallbacks status;
  status.finished = [&](int64_t h) {
    ++finished;
    manager_.unregisterStatusCallback(h);
  };
  manager_.registerStatusCallback(9, status);
  manager_.notifyFinished(9);
  manager_.notifyFinished(9);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(Logged("[9]uregister status callback, size:0"));
}

TEST_F(RegistryTest, StatusReportsCarryTheirArguments) {
  std::vector<int64_t> seen;
  StatusCallbacks status;
  status.playTime = [&](int64_t h, int64_t t, int64_t ms) { seen.insert(seen.end(), {h, t, ms}); };
  status.playPts = [&](int64_t h, int64_t pts) { seen.insert(seen.end(), {h, pts}); };
  status.flushed = [&](int64_t h) { seen.push_back(-h); };
  status.snapshotFinished = [&](int64_t h, bool ok, const std::string& path, SnapshotType type) {
    seen.insert(seen.end(), {h, ok ? 1 : 0, static_cast<int64_t>(path.size()), type});
  };
  manager_.registerStatusCallback(3, status);
  manager_.notifyPlayTime(3, 1000, 40);
  manager_.notifyPlayPts(3, 3600);
  manager_.notifyFlushed(3);
  manager_.notifySnapshotFinished(3, true, "a.jpg", kSnapshotNextFrame);
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 1000, 40, 3, 3600, -3, 3, 1, 5, 1}));
}

}  // namespace
}  // namespace vmedia::render
