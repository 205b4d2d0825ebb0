/*
 * Tests AVSync's timing decisions on a hand-moved clock, so each expected wait is an exact number
 * of milliseconds. Tests feed in played or rendered timestamps, advance the clock, then ask
 * SyncVideo or SyncAudio what to do with a timestamp. For video, a positive answer is a wait, 0
 * means show now and nullopt means drop. Tests that depend on a frame rate first run settleAt25,
 * which builds on playSecond; log lines and callbacks reveal state that the return values don't.
 */
#include "media/render/av_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vmedia::render {
namespace {

// One second at AVSync's default clock rate: a 25 fps frame lasts 3600 ticks and a millisecond 90.
constexpr int64_t kTicks = 90000;

// Counts the log lines that contain a text while the fixture lives.
class LogCounter {
 public:
  LogCounter() {
    // The sink captures this, so the destructor must take it out before lines_ goes away.
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCounter() { vutil::Log::Instance().SetSinkForTesting({}); }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::vector<std::string> lines_;
};

// Member order matters: the clock override and the log sink are in place before sync_ is
// constructed and outlast it, so sync_ never runs on the real clock.
class AVSyncTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  LogCounter log_;
  AVSync sync_{42};
};

// Renders frames 40 ms apart in pts (25 fps at 90 kHz), `frames` of them
// spread over one second of clock time, and evaluates that second.
void playSecond(vutil::ManualClock& clock, AVSync& sync, int64_t* pts, int frames) {
  // Whole milliseconds only, so frames must not be zero. Twelve frames give a step of 83 ms and
  // 996 ms in total; the remainder of 5 ms is added after the loop, so each call advances exactly
  // 1001 ms, just over a second.
  const int64_t step = 1001 / frames;
  for (int i = 0; i < frames; ++i) {
    sync.OnVideoRendered(*pts, true);
    *pts += kTicks / 25;
    clock.AdvanceMs(step);
  }
  clock.AdvanceMs(1001 - step * frames);
  sync.ReportPlayStatus();
}

// Three one-second measurements at 25 fps make the estimate stable.
void settleAt25(vutil::ManualClock& clock, AVSync& sync, int64_t* pts) {
  sync.SetStatisticsEnabled(true);
  sync.ReportPlayStatus();  // starts the evaluation clock
  for (int s = 0; s < 3; ++s) playSecond(clock, sync, pts, 25);
  sync.OnVideoRendered(*pts, true);  // closes the third measurement
  *pts += kTicks / 25;
}

TEST_F(AVSyncTest, VideoFarAheadOfAudioFreeRunsAndLogsOncePerExcursion) {
  sync_.OnAudioPlayed(0, 5);
  const int64_t ahead = kTicks * 45 / 10;  // 4.5 s
  EXPECT_EQ(sync_.SyncVideo(ahead), 0);    // anchors the free run
  EXPECT_EQ(sync_.SyncVideo(ahead + kTicks / 25), 40);
  EXPECT_EQ(log_.Count("Video pts large too much"), 1);
  // Audio at 0 plus the 10 ms lead puts the clock at 900 ticks, and (90000 - 900) / 90 is 990 ms.
  // Coming back in range also ends the excursion, so the next jump ahead logs again.
  EXPECT_EQ(sync_.SyncVideo(kTicks), 990);  // back within 4 s: paced by audio
  EXPECT_EQ(sync_.SyncVideo(ahead), 0);
  EXPECT_EQ(log_.Count("Video pts large too much"), 2);
}

TEST_F(AVSyncTest, TwoFrameLatenessRuleAt25Fps) {
  int64_t pts = 0;
  settleAt25(clock_, sync_, &pts);
  ASSERT_FLOAT_EQ(sync_.EstimatedFrameRate(), 25.0f);
  sync_.OnAudioPlayed(10 * kTicks, 3);
  const int64_t clock = 10 * kTicks + 900;  // 10 ms lead
  struct Case {
    int64_t late;
    // Two frames at 25 fps are 7200 ticks: exactly that late is still shown, one tick more is
    // dropped. The negative entry is a frame 9000 ticks early, which waits 100 ms.
    std::optional<int64_t> want;
  } cases[] = {{7201, std::nullopt}, {7200, 0}, {0, 0}, {-9000, 100}};
  for (const auto& c : cases) EXPECT_EQ(sync_.SyncVideo(clock - c.late), c.want) << c.late;
}

TEST_F(AVSyncTest, WithoutStatisticsNothingIsJudgedLate) {
  int64_t pts = 0;
  for (int i = 0; i < 60; ++i) sync_.OnVideoRendered(pts += 3600, true);
  EXPECT_EQ(sync_.EstimatedFrameRate(), 0.0f);
  sync_.OnAudioPlayed(100 * kTicks, 3);
  // The frame is 50 s behind the audio, yet shown: with no frame rate estimate there is no frame
  // length to measure lateness by.
  EXPECT_EQ(sync_.SyncVideo(50 * kTicks), 0);
}

TEST_F(AVSyncTest, ClockRatesRefuseZero) {
  EXPECT_EQ(sync_.SetAudioClockRate(0), -1);
  EXPECT_EQ(sync_.SetVideoClockRate(-5), -1);
  EXPECT_EQ(sync_.AudioClockRate(), 90000);
  EXPECT_EQ(sync_.SetAudioClockRate(8000), 0);
  EXPECT_EQ(sync_.AudioClockRate(), 8000);
}

TEST_F(AVSyncTest, TenSecondJumpInFreeRunReanchors) {
  sync_.SetSyncMode(AVSync::kFreeRun);
  EXPECT_EQ(sync_.SyncVideo(0), 0);
  sync_.OnVideoRendered(0, true);
  EXPECT_EQ(sync_.SyncVideo(3600), 40);
  clock_.AdvanceMs(40);
  EXPECT_EQ(sync_.SyncVideo(3600), 0);
  sync_.OnVideoRendered(3600, true);
  // One tick more than ten seconds past the last rendered pts, the smallest jump this test expects
  // to re-anchor.
  const int64_t jumped = 3600 + 10 * kTicks + 1;
  EXPECT_EQ(sync_.SyncVideo(jumped), 0);
  EXPECT_EQ(log_.Count("10 second gap"), 1);
  EXPECT_EQ(sync_.SyncVideo(jumped + 3600), 40);  // paced from the new anchor
}

TEST_F(AVSyncTest, FreeRunHonoursSpeed) {
  sync_.SetSyncMode(AVSync::kFreeRun);
  sync_.SetSpeed(2.0f);
  EXPECT_EQ(sync_.SyncVideo(0), 0);
  EXPECT_EQ(sync_.SyncVideo(kTicks), 500);
  clock_.AdvanceMs(500);
  EXPECT_EQ(sync_.SyncVideo(kTicks), 0);
}

TEST_F(AVSyncTest, AbnormalRecentReportedOnceAt12FpsNeverAt13) {
  for (int fps : {12, 13}) {
    // A new AVSync for each rate, so neither the settled estimate nor an earlier report carries
    // over; only the clock runs on.
    AVSync sync(7);
    std::vector<RenderAbnormalType> kinds;
    StatisticsCB cb;
    cb.abnormal = [&](int64_t handle, RenderAbnormalType kind) {
      EXPECT_EQ(handle, 7);
      kinds.push_back(kind);
    };
    sync.SetStatisticsCallbacks(&cb);
    int64_t pts = 0;
    settleAt25(clock_, sync, &pts);
    for (int s = 0; s < 12; ++s) playSecond(clock_, sync, &pts, fps);
    int recent = 0;
    for (auto k : kinds) recent += k == kRenderAbnormalRecent ? 1 : 0;
    EXPECT_EQ(recent, fps == 12 ? 1 : 0) << fps;
  }
}

TEST_F(AVSyncTest, LongStallReportsKindTwo) {
  std::vector<RenderAbnormalType> kinds;
  StatisticsCB cb;
  cb.abnormal = [&](int64_t, RenderAbnormalType kind) { kinds.push_back(kind); };
  sync_.SetStatisticsCallbacks(&cb);
  clock_.AdvanceMs(10);
  sync_.OnVideoRendered(0, true);
  sync_.ReportPlayStatus();
  clock_.AdvanceMs(30001);
  sync_.ReportPlayStatus();
  // Asking again with nothing rendered in between must not repeat the report.
  sync_.ReportPlayStatus();
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], kRenderAbnormalNothingShown);
}

TEST_F(AVSyncTest, NextWakeDelay) {
  // Before a frame is rendered there is no deadline, so the delay is the largest 32-bit int.
  EXPECT_EQ(sync_.NextWakeDelay(), 2147483647);
  clock_.AdvanceMs(100);
  sync_.OnVideoRendered(0, true);
  clock_.AdvanceMs(1000);
  // The 30 s stall limit less the 1 s already gone. With statistics on, the one-second evaluation
  // falls due sooner, leaving 1000 - 300 = 700 below.
  EXPECT_EQ(sync_.NextWakeDelay(), 29000);
  sync_.SetStatisticsEnabled(true);
  sync_.ReportPlayStatus();
  clock_.AdvanceMs(300);
  EXPECT_EQ(sync_.NextWakeDelay(), 700);
}

TEST_F(AVSyncTest, AudioPendingPtsResetsOnlyWithinOneSecondAfterIt) {
  sync_.SetAudioClockRate(8000);
  sync_.SetPendingPts(true, 80000);
  struct Case {
    int64_t pts;
    bool resets;
  } cases[] = {{79999, false}, {80000, true}, {88000, true}, {88001, false}};
  for (const auto& c : cases) {
    // Sets a known last pts before each case, so that -1 can only come from this case's reset. The
    // pending pts is set once, outside the loop, and still has to match twice.
    sync_.OnAudioPlayed(c.pts + 1, 1);
    sync_.SyncAudio(c.pts);
    EXPECT_EQ(sync_.GetLastAudioPts() == -1, c.resets) << c.pts;
  }
}

TEST_F(AVSyncTest, VideoPendingPtsResetsOnItsPts) {
  sync_.OnAudioPlayed(9000, 1);
  sync_.SetPendingPts(false, 3600);
  sync_.SyncVideo(3599);
  EXPECT_EQ(sync_.GetLastAudioPts(), 9000);
  sync_.SyncVideo(3600);
  EXPECT_EQ(sync_.GetLastAudioPts(), -1);
}

TEST_F(AVSyncTest, ModeTable) {
  auto master = std::make_shared<AVSync>(1);
  // The master's clock stands at 90000 plus the 900 tick lead, so the frame at 99900 waits 9000 /
  // 90 = 100 ms.
  master->OnVideoPts(kTicks, 4);
  struct Case {
    const char* name;
    int mode;
    bool withMaster;
    int64_t videoPts;
    std::optional<int64_t> video;
    int64_t audio;  // SyncAudio(8880) at 8 kHz
  } cases[] = {
      // No audio has played: free run anchors on the frame.
      {"audio clock, no audio yet", AVSync::kSyncAudio, false, 5 * kTicks, 0, 0},
      {"free run", AVSync::kFreeRun, false, 5 * kTicks, 0, -1},
      // Master at 1 s plus the 10 ms lead: a frame 100 ms past it waits.
      {"master ahead", AVSync::kSyncMaster, true, kTicks + 900 + 9000, 100, -1},
      {"master behind", AVSync::kSyncMaster, true, kTicks, 0, -1},
      {"master missing", AVSync::kSyncMaster, false, 5 * kTicks, 0, -1},
      {"video clock", AVSync::kSyncVideo, false, 5 * kTicks, 0, 0},
      {"unknown mode", 9, false, 5 * kTicks, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    AVSync sync(2);
    sync.SetAudioClockRate(8000);
    sync.SetSyncMode(c.mode);
    if (c.withMaster) sync.SetMaster(master);
    EXPECT_EQ(sync.SyncVideo(c.videoPts), c.video) << c.name;
    EXPECT_EQ(sync.SyncAudio(8880), c.audio) << c.name;
  }
}

TEST_F(AVSyncTest, VideoClockModePacesAudioAndCatchesUpEvery500Ms) {
  sync_.SetAudioClockRate(8000);
  sync_.SetSyncMode(AVSync::kSyncVideo);
  sync_.OnVideoPts(kTicks, 3);  // 1 s = 8000 audio ticks, +80 lead
  // The video clock is 8000 + 80 = 8080 audio ticks: 8880 is 800 ahead, or 100 ms at 8 ticks each.
  // Late audio gets a negative answer, here -200 / 8 = -25.
  EXPECT_EQ(sync_.SyncAudio(8880), 100);
  EXPECT_EQ(sync_.SyncAudio(7880), -25);
  sync_.SetVideoOverflow(true);
  EXPECT_EQ(sync_.SyncVideo(kTicks), 0);
  clock_.AdvanceMs(501);
  EXPECT_EQ(sync_.SyncVideo(kTicks), std::nullopt);
  // The drop restarts the 500 ms interval, so the very next frame is shown although the overflow
  // is still set.
  EXPECT_EQ(sync_.SyncVideo(kTicks), 0);
  sync_.MarkStreamEnd(false);
  sync_.OnVideoPts(2 * kTicks, 0);
  EXPECT_TRUE(sync_.VideoFinished());
  // Against a video clock at 2 s this audio would wait almost 8 s; once video has finished it
  // plays at once.
  EXPECT_EQ(sync_.SyncAudio(80000), 0);
}

TEST_F(AVSyncTest, AudioEndMarksFinishedAndAheadVideoThenFreeRuns) {
  sync_.MarkStreamEnd(true);
  // The end mark alone doesn't finish audio; it takes a later call whose second argument is 0.
  sync_.OnAudioPlayed(0, 2);
  EXPECT_FALSE(sync_.AudioFinished());
  sync_.OnAudioPlayed(3600, 0);
  EXPECT_TRUE(sync_.AudioFinished());
  EXPECT_EQ(sync_.SyncVideo(kTicks), 0);  // reset, then anchored free run
  EXPECT_EQ(log_.Count("Audio render finish, just reset av sync"), 1);
  EXPECT_EQ(sync_.GetLastAudioPts(), -1);
}

TEST_F(AVSyncTest, FrameRateReportedEveryInterval) {
  std::vector<int> rates;
  StatisticsCB cb;
  cb.frameRate = [&](int64_t, int fps) { rates.push_back(fps); };
  sync_.SetStatisticsCallbacks(&cb);
  int64_t pts = 0;
  settleAt25(clock_, sync_, &pts);
  for (int s = 0; s < 3; ++s) playSecond(clock_, sync_, &pts, 20);
  // Seconds 1..6 evaluated; reported at 2 s intervals from the first.
  ASSERT_EQ(rates.size(), 2u);
  // The pts still advance 3600 a frame, which alone would suggest 25; the 20 comes from frames
  // counted against the clock.
  EXPECT_EQ(rates.back(), 20);
}

}  // namespace
}  // namespace vmedia::render
