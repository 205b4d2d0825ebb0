// AVSync: the clock of one render handle.
//
// The render manager makes one per handle and hands the same shared instance
// to the handle's video render and audio render; the audio output feeds it
// the audio clock. The video render asks SyncVideo whether to show a frame
// now, wait or drop it, and the audio render asks SyncAudio how long to wait.
// Besides pacing it measures the rendered frame rate, estimates the stream's
// nominal rate, and reports abnormal playback through the StatisticsCB.
//
// Times are milliseconds of vutil::steadyClockMs() (a test's manual clock
// when one is installed); pts are ticks of the stream's clock rate, -1 none.
//
// Threads: SyncVideo, OnVideoRendered, OnVideoPts, ReportPlayStatus and
// NextWakeDelay run on the video render thread; SyncAudio and
// SetAudioClockRate on the audio render thread; OnAudioPlayed and the
// audio start time and latency on the audio output's fill thread; setters,
// resets and reads on the render manager's callers. Every member may be
// called from any thread: values read alone are atomics, and values that
// change together sit under one mutex that is held only for the arithmetic,
// never across a callback, a log line or another AVSync (a slave reads its
// master's atomics), so no decision waits on another thread for long.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_types.h"

namespace vmedia::render {

class AVSync {
 public:
  // Sync modes.
  static constexpr int kSyncAudio = 1;   // video follows the audio clock
  static constexpr int kFreeRun = 2;     // video paced by its own pts
  static constexpr int kSyncMaster = 3;  // video follows another handle's video
  static constexpr int kSyncVideo = 4;   // audio follows the video clock

  explicit AVSync(int64_t renderHandle);
  AVSync(const AVSync&) = delete;
  AVSync& operator=(const AVSync&) = delete;

  int64_t RenderHandle() const { return renderHandle_; }

  void SetSyncMode(int mode);
  int SyncMode() const { return syncMode_.load(); }
  void SetMaster(std::shared_ptr<AVSync> master);
  void SetSpeed(float speed);
  float Speed() const { return speed_.load(); }
  void SetPendingPts(bool isAudio, int64_t pts);
  void MarkStreamEnd(bool isAudio);
  // Not owned; the render manager keeps the record for the process's life.
  void SetStatisticsCallbacks(StatisticsCB* callbacks);
  void SetPlayRateRule(const PlayRateRule& rule);
  void SetStatisticsEnabled(bool enabled);
  // 0, or -1 (nothing stored) for a rate <= 0.
  int SetAudioClockRate(int rate);
  int SetVideoClockRate(int rate);
  // Store the mark; a change resets the sync state first.
  void SetAudioOverflow(bool on);
  void SetVideoOverflow(bool on);

  // Empty: late (the frame may be dropped for a newer one); 0: show now;
  // positive: ms to wait.
  std::optional<int64_t> SyncVideo(int64_t videoPts);
  // Positive: ms to wait before the frame is played; 0 or negative: play now
  // (negative: that late); -1: play now, no lateness known.
  int64_t SyncAudio(int64_t audioPts);
  // Ms after which the video render thread must look again.
  int64_t NextWakeDelay();

  void OnVideoRendered(int64_t pts, bool displayed);
  void OnVideoPts(int64_t pts, int framesLeft);
  void OnAudioPlayed(int64_t pts, int framesLeft);
  void ReportPlayStatus();

  void Reset(bool full);
  void ResetStatistics(bool full);
  void ReportAbnormalRatio();
  bool IsPlayAbnormal(int sum, int seconds);

  int64_t GetLastAudioPts() const { return lastAudioPts_.load(); }
  int64_t GetAudioStartTime() const { return audioStartTime_.load(); }
  void SetAudioStartTime(int64_t ms) { audioStartTime_.store(ms); }
  int32_t AudioLatencyMs() const { return audioLatencyMs_.load(); }
  void SetAudioLatencyMs(int32_t ms) { audioLatencyMs_.store(ms); }
  int64_t LastVideoPts() const { return lastVideoPts_.load(); }
  int32_t VideoClockRate() const { return videoClockRate_.load(); }
  int32_t AudioClockRate() const { return audioClockRate_.load(); }
  float DisplayFrameRate() const { return displayFrameRate_.load(); }
  float EstimatedFrameRate();
  bool AudioFinished() const { return audioFinished_.load(); }
  bool VideoFinished() const { return videoFinished_.load(); }

 private:
  // Log lines and callbacks a decision asks for, run after the lock is gone.
  struct Deferred;

  void ResetSyncStateLocked() ZEL_REQUIRES(mutex_);
  std::optional<int64_t> FreeRunVideoLocked(int64_t videoPts, int64_t now, Deferred& deferred) ZEL_REQUIRES(mutex_);
  std::optional<int64_t> DecideBehindLocked(int64_t videoPts, int64_t clock, int64_t rate) ZEL_REQUIRES(mutex_);
  std::optional<int64_t> DecideAheadLocked(int64_t videoPts, int64_t clock, int64_t rate, int64_t now)
      ZEL_REQUIRES(mutex_);
  bool IsPlayAbnormalLocked(int sum, int seconds, Deferred& deferred) ZEL_REQUIRES(mutex_);
  void RunDeferred(const Deferred& deferred);

  const int64_t renderHandle_;

  // Read alone by other threads.
  std::atomic<int> syncMode_{kSyncAudio};
  std::atomic<int32_t> audioClockRate_{90000};
  std::atomic<int32_t> videoClockRate_{90000};
  std::atomic<int64_t> lastAudioPts_{-1};
  std::atomic<int64_t> audioStartTime_{-1};
  std::atomic<int32_t> audioLatencyMs_{0};
  std::atomic<int64_t> lastVideoPts_{-1};
  std::atomic<int64_t> audioPendingPts_{-1};
  std::atomic<int64_t> videoPendingPts_{-1};
  std::atomic<float> speed_{1.0f};
  std::atomic<bool> audioEndMarked_{false};
  std::atomic<bool> videoEndMarked_{false};
  std::atomic<bool> audioFinished_{false};
  std::atomic<bool> videoFinished_{false};
  std::atomic<bool> statisticsEnabled_{false};
  std::atomic<float> displayFrameRate_{0.0f};
  std::atomic<StatisticsCB*> statisticsCallbacks_{nullptr};

  vutil::Mutex mutex_;
  std::shared_ptr<AVSync> master_ ZEL_GUARDED_BY(mutex_);
  int64_t lastAudioTime_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t lastRenderedPts_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t freeRunBaseTime_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t freeRunBasePts_ ZEL_GUARDED_BY(mutex_) = -1;
  bool audioOverflow_ ZEL_GUARDED_BY(mutex_) = false;
  bool videoOverflow_ ZEL_GUARDED_BY(mutex_) = false;
  int64_t catchUpTime_ ZEL_GUARDED_BY(mutex_) = -1;
  bool videoAheadLogged_ ZEL_GUARDED_BY(mutex_) = false;
  float estimatedFrameRate_ ZEL_GUARDED_BY(mutex_) = 0.0f;
  PlayRateRule rule_ ZEL_GUARDED_BY(mutex_);
  int32_t framesThisSecond_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t framesInMeasure_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t stableCount_ ZEL_GUARDED_BY(mutex_) = 0;
  int64_t measureStartPts_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t lastInterval_ ZEL_GUARDED_BY(mutex_) = -1;
  int32_t currentFrameRate_ ZEL_GUARDED_BY(mutex_) = 0;
  int64_t statisticsStartTime_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t lastEvaluationTime_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t lastRateReportTime_ ZEL_GUARDED_BY(mutex_) = -1;
  int64_t abnormalTime_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t displayedThisSecond_ ZEL_GUARDED_BY(mutex_) = 0;
  // The history shares the one lock: it changes together with the estimate.
  std::deque<int32_t> rateHistory_ ZEL_GUARDED_BY(mutex_);
  bool abnormalReported_ ZEL_GUARDED_BY(mutex_) = false;
  int64_t lastRenderTime_ ZEL_GUARDED_BY(mutex_) = -1;
};

}  // namespace vmedia::render
