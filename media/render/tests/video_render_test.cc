/*
 * Steps a VideoRender by hand on the test's own thread, under a manual clock and with recording
 * displays, so that pacing and wake delays do not depend on real time. The fixture prepares an
 * AVSync with a known frame rate and audio position; tests then queue grey frames with chosen
 * timestamps and step. Results are read from the display log, the recorded callbacks and the
 * captured log lines. Setters only queue commands and one step runs at most one of them, so the
 * number of steps matters in each test.
 */
#include "media/render/video_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/render/tests/pixel_display.h"
#include "media/render/tests/recording_display.h"

namespace vmedia::render {
namespace {

using testing::RecordingDisplays;

constexpr int64_t kRate = 90000;
constexpr int64_t kAudioPts = 150000;  // where the audio clock stands
constexpr int64_t kFrameTicks = 3600;  // 25 fps

// playTime pairs a frame's capture time with the play time in milliseconds. The callbacks fill
// these fields from within renderStep.
struct Reports {
  std::mutex mutex;
  std::vector<int64_t> playPts;
  std::vector<std::pair<int64_t, int64_t>> playTime;
  int flushed = 0;
  int finished = 0;
};

class VideoRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      logLines_.emplace_back(line);
    });
    window_ = vutil::platform::createVirtualWindow(64, 36);
    sync_ = std::make_shared<AVSync>(kHandle);
    // A measured 25 fps makes "two frame durations late" mean 7200 ticks.
    sync_->SetStatisticsEnabled(true);
    // 26 frames from tick 0 to 90000 make 25 intervals of 3600 ticks, one second at 90 kHz.
    for (int k = 0; k <= 25; ++k) sync_->OnVideoRendered(k * kFrameTicks, true);
    sync_->SetAudioClockRate(kRate);
    // The 10 shows up in the expectations as 900 ticks, 10 ms at 90 kHz: a frame 9000 ticks past
    // kAudioPts waits 90 ms, not 100.
    sync_->OnAudioPlayed(kAudioPts, 10);
    callbacks_.playPts = [this](int64_t, int64_t pts) { reports_.playPts.push_back(pts); };
    callbacks_.playTime = [this](int64_t, int64_t t, int64_t ms) { reports_.playTime.emplace_back(t, ms); };
    callbacks_.flushed = [this](int64_t) { ++reports_.flushed; };
    callbacks_.finished = [this](int64_t) { ++reports_.finished; };
    input_ = std::make_shared<FrameQueue>(16);
    input_->keepLast = true;
    render_ = std::make_unique<VideoRender>(kHandle, window_, sync_);
    // The render keeps this pointer, so callbacks_ must outlive it; TearDown destroys the render
    // first.
    render_->setCallbacks(&callbacks_);
  }
  void TearDown() override {
    // Destroying the render uninitialises a display it still has, so the window must exist until
    // then. The log sink captures the fixture and goes last.
    render_.reset();
    vutil::platform::destroyVirtualWindow(window_);
    vutil::Log::Instance().SetSinkForTesting({});
  }

  // The slot is filled in place and becomes visible to the render only with Push. frameTime ends
  // up as the capture time that play-time reports carry.
  void push(int64_t pts, int64_t frameTime = 0) {
    Frame* slot = input_->PeekWritable();
    ASSERT_NE(slot, nullptr);
    testing::fillGreyFrame(
        *slot, 16, 16, [](int, int) { return 100; }, pts, kRate);
    slot->captureTime = frameTime;
    input_->Push();
  }
  // Steps as the render thread would: a finished render is stepped no more.
  void step(int n) {
    for (int i = 0; i < n && !render_->isFinished(); ++i) render_->renderStep();
  }
  // The two setters queue two commands. The first step attaches the queue and builds the display;
  // the second sets the mode and goes straight on to the first frame, which may thus be on screen
  // when this returns.
  void play(int mode = kRenderPlay) {
    render_->setInputQueue(input_);
    render_->setRenderMode(mode);
    step(2);
  }
  // Taking the log empties it, so a later call sees only newer lines, and lines other than shows
  // are lost.
  std::vector<std::string> shows() {
    std::vector<std::string> out;
    for (const std::string& line : displays_.log->take()) {
      if (line.find("show") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  int logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    return static_cast<int>(std::count_if(logLines_.begin(), logLines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  static std::string show(int64_t pts, int type = 4) { return std::to_string(type) + ":show " + std::to_string(pts); }

  static constexpr int64_t kHandle = 77;
  vutil::ManualClock clock_;
  // Declared ahead of sync_ and render_, so the manual clock is in force for as long as they live.
  vutil::ScopedClockOverride clockOverride_{clock_};
  RecordingDisplays displays_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
  vutil::platform::NativeWindow window_ = nullptr;
  std::shared_ptr<AVSync> sync_;
  Reports reports_;
  VideoRenderCB callbacks_;
  std::shared_ptr<FrameQueue> input_;
  std::unique_ptr<VideoRender> render_;
};

TEST_F(VideoRenderTest, PacingOfLateDueAndFutureFrames) {
  struct Case {
    const char* name;
    std::vector<int64_t> pts;  // relative to the audio clock
    std::vector<int64_t> shown;
    int dropLogs;
  };
  // With the clock 900 ticks past kAudioPts, a frame may be 7200 ticks behind. In the first case
  // two frames are 18900 and 9900 behind and are dropped, with a log line each; the third is 900
  // behind and shown. In the second case the late frame stays because its successor is still in
  // the future, and an only frame is not dropped however late it is. In the fourth, -6300 is
  // exactly 7200 behind, just within the limit.
  const Case cases[] = {
      {"three late, the third due", {-18000, -9000, 0}, {0}, 2},
      {"late, then a future frame", {-9000, 9000}, {-9000}, 0},
      {"an only frame, late", {-9000}, {-9000}, 0},
      {"within two frame durations", {-7200 + 900}, {-7200 + 900}, 0},
      {"a future frame waits", {9000}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so each case tears that down first. The vectors
    // are members of the fixture and keep their contents unless cleared.
    TearDown();
    logLines_.clear();
    reports_.playPts.clear();
    SetUp();
    for (int64_t p : c.pts) push(kAudioPts + p);
    play();
    // The clock does not move, so these extra steps must not bring out a frame that is still
    // waiting.
    step(3);
    std::vector<std::string> want;
    std::vector<int64_t> wantPts;
    for (int64_t p : c.shown) {
      want.push_back(show(kAudioPts + p));
      wantPts.push_back(kAudioPts + p);
    }
    EXPECT_EQ(shows(), want);
    EXPECT_EQ(reports_.playPts, wantPts);
    EXPECT_EQ(logged("video refresh delay too much, just advance one frame."), c.dropLogs);
  }
}

TEST_F(VideoRenderTest, FutureFrameLetsTheThreadSleepUntilItIsDue) {
  push(kAudioPts + 9000);  // (9000 - 900) ticks ahead: 90 ms
  play();
  EXPECT_TRUE(render_->canSleep());
  // canSleep has to be asked first, since it stores the wait that nextWakeDelay returns.
  EXPECT_EQ(render_->nextWakeDelay(), 90);
  clock_.AdvanceMs(90);
  step(1);
  EXPECT_EQ(shows(), std::vector<std::string>{show(kAudioPts + 9000)});
}

TEST_F(VideoRenderTest, DrainModeReleasesTheDisplayAndFinishesOnce) {
  struct Case {
    const char* name;
    int frames;
  };
  for (Case c : {Case{"empty queue", 0}, Case{"two queued frames", 2}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    reports_.finished = 0;
    SetUp();
    sync_->SetSyncMode(AVSync::kSyncVideo);
    for (int i = 0; i < c.frames; ++i) push(i * kFrameTicks);
    // With an empty queue the second step already finishes. With two frames that step shows the
    // first, and the next one shows the second and finishes at once, because the queue is then
    // empty.
    play(kRenderDrain);
    step(10);
    EXPECT_TRUE(render_->isFinished());
    EXPECT_EQ(reports_.finished, 1);
    EXPECT_EQ(render_->currentDisplay(), nullptr);
    std::vector<std::string> lines = displays_.log->take();
    // Draining clears the display pointer along with the uninit, so nothing is left to release a
    // second time.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "4:uninit"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("show") != std::string::npos; }),
              c.frames);
  }
}

TEST_F(VideoRenderTest, PlayTimeEveryFiveHundredAndReanchoredAfterFlush) {
  sync_->SetSyncMode(AVSync::kSyncVideo);  // every frame is due
  // Timestamps are milliseconds times 90 ticks: 300 * 90 is 27000 ticks, or 300 ms at 90 kHz.
  push(0, 1000);
  push(300 * 90, 1300);
  push(600 * 90, 1600);
  play();
  step(4);
  // The first frame anchors and is reported; 300 ms later is not enough;
  // 600 ms is.
  EXPECT_EQ(reports_.playTime, (std::vector<std::pair<int64_t, int64_t>>{{1000, 0}, {1600, 600}}));

  render_->flush();
  // The flag is raised by the flush call itself and lowered by the queued command, which needs a
  // step to run.
  EXPECT_TRUE(render_->isFlushing());
  step(1);
  EXPECT_FALSE(render_->isFlushing());
  EXPECT_EQ(reports_.flushed, 1);
  // The frame time starts again from the next frame, which is reported at
  // once; the play time keeps counting from the first frame ever shown.
  push(700 * 90, 50000);
  // Only 100 ms after the previous frame by capture time and by play time, so it adds no report.
  push(800 * 90, 50100);
  step(3);
  EXPECT_EQ(reports_.playTime, (std::vector<std::pair<int64_t, int64_t>>{{1000, 0}, {1600, 600}, {50000, 700}}));
}

TEST_F(VideoRenderTest, NotSupportedSwitchesToTheGlDisplayAndShowsTheSameFrame) {
  render_->setDisplayType(kDisplayDxvaHd);
  // The first displayFrame call answers -2, the value on which the render changes to the GL
  // display.
  displays_.log->results = {-2};
  sync_->SetSyncMode(AVSync::kSyncVideo);
  push(3600);
  push(7200);
  play();
  EXPECT_EQ(logged("video display ret is NotSupport."), 1);
  // The refused frame was left in the queue, so this step shows 3600 again on the new display and
  // not 7200.
  step(1);
  std::vector<std::string> lines = displays_.log->take();
  const std::vector<std::string> want{"1:init", "1:show 3600", "1:uninit", "4:init", "4:show 3600"};
  std::vector<std::string> got;
  for (const std::string& l : lines) {
    // "init" is also part of "uninit", so this keeps both, and their order with the shows can be
    // checked.
    if (l.find("init") != std::string::npos || l.find("show") != std::string::npos) got.push_back(l);
  }
  EXPECT_EQ(got, want);
  ASSERT_NE(render_->currentDisplay(), nullptr);
  EXPECT_EQ(render_->currentDisplay()->getType(), kDisplayEgl);
}

TEST_F(VideoRenderTest, FrameCacheIsCappedAndDelaysByDisplayDelay) {
  sync_->SetSyncMode(AVSync::kSyncVideo);
  // Both values are above the cap of 10 and must be cut down to it.
  render_->setDrawRectsInfo(20, 20);
  render_->setInputQueue(input_);
  step(2);
  EXPECT_EQ(render_->cacheSizeForTesting(), 10);
  EXPECT_EQ(render_->displayDelayForTesting(), 10);
  render_->setDrawRectsInfo(10, 3);
  render_->setRenderMode(kRenderPlay);
  step(2);
  for (int i = 1; i <= 10; ++i) {
    push(i * kFrameTicks);
    step(1);
  }
  std::vector<std::string> got = shows();
  ASSERT_EQ(got.size(), 10u);
  // With ten frames cached, the third newest (frame 8) is on screen.
  EXPECT_EQ(got.back(), show(8 * kFrameTicks));
  // After four frames the cache holds 1 to 4, and 4 minus the delay of 3 moves one place past the
  // oldest, to frame 2. Before that, frame 1 was shown three times.
  EXPECT_EQ(got[3], show(2 * kFrameTicks));
}

TEST_F(VideoRenderTest, UnchangedOverlayIsNotResentUnlessDirty) {
  sync_->SetSyncMode(AVSync::kSyncVideo);
  auto roi = std::make_shared<RoiConfig>();
  roi->kind = 0;
  roi->enabled = true;
  roi->regions = {std::make_shared<RoiRegion>(RoiRegion{3, 10, 10, 20, 20}),
                  std::make_shared<RoiRegion>(RoiRegion{-4, 0, 0, 0, 5})};
  render_->configROI(roi);
  // The region command is queued ahead of the two from play, so its two steps leave the mode
  // change waiting. That runs in the first round's step, just before the round's frame is shown.
  play();
  // Counts the times a list of two rectangles was sent since the last call, as taking the log
  // empties it.
  auto rectsSent = [&] {
    std::vector<std::string> lines = displays_.log->take();
    return std::count(lines.begin(), lines.end(), "4:rects 2");
  };
  rectsSent();
  struct Round {
    const char* name;
    std::function<void()> before;
    long sent;
  };
  const Round rounds[] = {
      {"first frame with the regions", [] {}, 1},
      {"same regions again", [] {}, 0},
      {"smart data marks them dirty", [&] { render_->setSmartData(std::make_shared<SmartData>()); }, 1},
      {"an unknown kind changes nothing",
       [&] {
         auto other = std::make_shared<RoiConfig>();
         other->kind = 9;
         render_->configROI(other);
         step(1);
       },
       0},
      {"restyle marks them dirty",
       [&] {
         auto restyle = std::make_shared<RoiConfig>();
         restyle->kind = 1;
         render_->configROI(restyle);
         step(1);
       },
       1},
  };
  int64_t pts = 0;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    r.before();
    push(pts += kFrameTicks);
    step(1);
    EXPECT_EQ(rectsSent(), r.sent);
  }
}

TEST_F(VideoRenderTest, FullCommandQueueRefusesAndLogs) {
  int queued = 0;
  while (render_->setCruise(1)) ++queued;
  // No step runs in between, so the commands pile up until the capacity of 32 is reached.
  EXPECT_EQ(queued, 32);
  EXPECT_FALSE(render_->zoom({}));
  EXPECT_EQ(logged("zoom enqueue failed"), 1);
  // A null parameter is turned down before the queue is tried.
  EXPECT_FALSE(render_->setDisplayParam(nullptr));
}

TEST_F(VideoRenderTest, DisplayModeRebuildsANonGlDisplay) {
  struct Case {
    const char* name;
    int type;
    std::vector<std::string> lines;
  };
  // In the DirectDraw case the new mode tears the display down and builds the same type again. The
  // mode is then set twice, once by initDisplay because a parameter is stored and once by
  // applyDisplayParam itself. The GL display is kept and gets the mode once.
  const Case cases[] = {
      // No explicit type: the platform's list, GL alone on Linux; the mode
      // only reaches it.
      {"default", kDisplayNone, {"4:init", "4:mode 6"}},
      // An explicit type is honoured again when the mode rebuilds it.
      {"explicit DirectDraw", kDisplayDDraw, {"3:init", "3:uninit", "3:init", "3:mode 6", "3:mode 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Discards the uninit and other lines that the previous case left behind.
    displays_.log->take();
    render_->setDisplayType(c.type);
    render_->setInputQueue(input_);
    step(1);
    auto param = std::make_shared<DisplayParam>();
    param->displayMode = 6;
    render_->setDisplayParam(param);
    step(1);
    EXPECT_EQ(displays_.log->take(), c.lines);
    EXPECT_EQ(render_->queryDisplayParam(), param);
  }
  // Without a display there is nothing to ask.
  render_->setInputQueue(nullptr);
  step(2);  // behind the render-mode command the parameter queued
  EXPECT_EQ(render_->queryDisplayParam(), nullptr);
}

}  // namespace
}  // namespace vmedia::render
