#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "media/render/av_sync.h"

namespace vmedia::render {
namespace {

// The four threads that share a handle's clock, each making its own calls as
// fast as it can; a statistics callback calls back into the same AVSync. The
// test passes when it ends (no decision waits on another thread) and
// ThreadSanitizer finds no race.
TEST(AVSyncThreads, FourThreadsForOneHundredThousandRounds) {
  constexpr int kRounds = 100000;
  auto sync = std::make_shared<AVSync>(1);
  auto master = std::make_shared<AVSync>(2);
  std::atomic<int> reports{0};
  StatisticsCB cb;
  cb.frameRate = [&](int64_t, int) { reports.fetch_add(1, std::memory_order_relaxed); };
  cb.abnormal = [&](int64_t, RenderAbnormalType) { (void)sync->EstimatedFrameRate(); };
  sync->SetStatisticsCallbacks(&cb);
  PlayRateRule rule;
  rule.reportIntervalMs = 0;
  sync->SetPlayRateRule(rule);
  sync->SetStatisticsEnabled(true);

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // video render thread
    int64_t pts = 0;
    for (int i = 0; i < kRounds; ++i) {
      (void)sync->SyncVideo(pts);
      sync->OnVideoRendered(pts, (i & 1) != 0);
      sync->OnVideoPts(pts, i % 3);
      sync->ReportPlayStatus();
      (void)sync->NextWakeDelay();
      master->OnVideoPts(pts, 1);
      pts += 3600;
    }
  });
  threads.emplace_back([&] {  // audio render thread
    for (int i = 0; i < kRounds; ++i) {
      sync->SetAudioClockRate(i % 2 ? 8000 : 48000);
      (void)sync->SyncAudio(i * 160);
    }
  });
  threads.emplace_back([&] {  // audio output fill thread
    for (int i = 0; i < kRounds; ++i) {
      sync->OnAudioPlayed(i * 160, i % 5);
      sync->SetAudioLatencyMs(i % 200);
      if (sync->GetAudioStartTime() < 0) sync->SetAudioStartTime(i);
    }
  });
  threads.emplace_back([&] {  // render manager callers
    for (int i = 0; i < kRounds; ++i) {
      sync->SetSyncMode(1 + i % 4);
      sync->SetSpeed(i % 2 ? 1.0f : 1.5f);
      if (i % 97 == 0) sync->SetMaster(i % 2 ? master : nullptr);
      if (i % 101 == 0) sync->Reset(i % 2 == 0);
      if (i % 103 == 0) sync->ResetStatistics(false);
      if (i % 107 == 0) sync->SetVideoOverflow(i % 2 == 0);
      if (i % 109 == 0) sync->ReportAbnormalRatio();
      (void)sync->LastVideoPts();
      (void)sync->AudioLatencyMs();
      (void)sync->DisplayFrameRate();
    }
  });
  for (auto& t : threads) t.join();
  // Still a working clock afterwards: a reset free run anchors at once.
  sync->SetSyncMode(AVSync::kFreeRun);
  sync->SetVideoOverflow(false);
  sync->Reset(true);
  EXPECT_EQ(sync->SyncVideo(0), 0);
}

}  // namespace
}  // namespace vmedia::render
