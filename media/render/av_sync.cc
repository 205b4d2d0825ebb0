/*
 * Turns pts and the steady clock into show, wait or drop decisions, and turns rendered frames into
 * playback statistics. The last audio and video pts are stored as they are reported; SyncVideo and
 * SyncAudio scale the other stream's pts to their own rate and compare it with the frame in hand.
 * Without a usable clock, video is paced from a base frame instead. OnVideoRendered derives the
 * frame-rate estimate that limits how late a frame may be, and ReportPlayStatus compares it with
 * the rate achieved. Methods ending in Locked need mutex_ held and leave any log or callback in a
 * Deferred that their caller runs after unlocking.
 */
#include "media/render/av_sync.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vmedia::render {

namespace {
constexpr const char* kTag = "AVSync";
constexpr int64_t kNoWake = std::numeric_limits<int32_t>::max();
}  // namespace

// Decisions take the lock only for their arithmetic; what they want logged or
// reported is collected here and run once the lock is released, so a
// statistics callback may call back into this AVSync.
struct AVSync::Deferred {
  // Actions run without the lock, so they must capture copies of guarded values and not read the
  // fields.
  std::vector<std::function<void()>> actions;
  void Add(std::function<void()> action) { actions.push_back(std::move(action)); }
};

AVSync::AVSync(int64_t renderHandle) : renderHandle_(renderHandle) {}

void AVSync::SetSyncMode(int mode) { syncMode_.store(mode); }

void AVSync::SetMaster(std::shared_ptr<AVSync> master) {
  vutil::MutexLock lock(mutex_);
  master_ = std::move(master);
}

void AVSync::SetSpeed(float speed) { speed_.store(speed); }

void AVSync::SetPendingPts(bool isAudio, int64_t pts) { (isAudio ? audioPendingPts_ : videoPendingPts_).store(pts); }

void AVSync::MarkStreamEnd(bool isAudio) { (isAudio ? audioEndMarked_ : videoEndMarked_).store(true); }

void AVSync::SetStatisticsCallbacks(StatisticsCB* callbacks) { statisticsCallbacks_.store(callbacks); }

void AVSync::SetPlayRateRule(const PlayRateRule& rule) {
  vutil::MutexLock lock(mutex_);
  rule_ = rule;
}

void AVSync::SetStatisticsEnabled(bool enabled) { statisticsEnabled_.store(enabled); }

int AVSync::SetAudioClockRate(int rate) {
  if (rate <= 0) return -1;
  audioClockRate_.store(rate);
  return 0;
}

int AVSync::SetVideoClockRate(int rate) {
  if (rate <= 0) return -1;
  videoClockRate_.store(rate);
  return 0;
}

void AVSync::SetAudioOverflow(bool on) {
  vutil::MutexLock lock(mutex_);
  if (audioOverflow_ != on) ResetSyncStateLocked();
  audioOverflow_ = on;
}

void AVSync::SetVideoOverflow(bool on) {
  const int64_t now = vutil::steadyClockMs();
  vutil::MutexLock lock(mutex_);
  if (videoOverflow_ != on) ResetSyncStateLocked();
  videoOverflow_ = on;
  // Has to follow the reset, which sets catchUpTime_ to -1. Starting the window at now puts the
  // first catch-up drop more than 500 ms away.
  catchUpTime_ = now;
}

float AVSync::EstimatedFrameRate() {
  vutil::MutexLock lock(mutex_);
  return estimatedFrameRate_;
}

// Forgets clocks, bases and the running measurement but keeps the frame-rate estimate and the
// overflow marks. lastAudioTime_ may stay stale because it is read only once lastAudioPts_ is
// valid again, and OnAudioPlayed sets both under the lock.
void AVSync::ResetSyncStateLocked() {
  lastAudioPts_.store(-1);
  audioStartTime_.store(-1);
  lastVideoPts_.store(-1);
  lastRenderedPts_ = -1;
  freeRunBaseTime_ = -1;
  freeRunBasePts_ = -1;
  framesInMeasure_ = 0;
  stableCount_ = 0;
  measureStartPts_ = -1;
  lastInterval_ = -1;
  catchUpTime_ = -1;
  lastRenderTime_ = -1;
}

void AVSync::RunDeferred(const Deferred& deferred) {
  for (const auto& action : deferred.actions) action();
}

std::optional<int64_t> AVSync::SyncVideo(int64_t videoPts) {
  if (videoPts == -1) return std::nullopt;
  const int64_t now = vutil::steadyClockMs();
  Deferred deferred;
  std::optional<int64_t> result;
  {
    vutil::MutexLock lock(mutex_);
    const int64_t pending = videoPendingPts_.load();
    if (pending != -1 && pending == videoPts) {
      deferred.Add([this, pending] {
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "[%p]Reset avsync recv video pending pts(cause singal from esbuffer), VideoPendingPTS: %lld",
                        static_cast<void*>(this), static_cast<long long>(pending));
      });
      ResetSyncStateLocked();
    }
    const int64_t vrate = videoClockRate_.load();
    int mode = syncMode_.load();
    // Without a master there is no clock to follow, so the audio rules apply.
    if (mode == kSyncMaster && !master_) mode = kSyncAudio;
    switch (mode) {
      case kFreeRun:
        result = FreeRunVideoLocked(videoPts, now, deferred);
        break;
      case kSyncMaster: {
        const int64_t masterRate = master_->VideoClockRate();
        // The master's pts in this stream's ticks, plus 10 ms. Master pts 180000 at rate 90000
        // with vrate 1000 gives 2000 + 10 = 2010. Multiplying first keeps the integer division
        // from losing the fraction early.
        const int64_t clock = master_->LastVideoPts() * vrate / masterRate + vrate * 10 / 1000;
        result = videoPts <= clock ? DecideBehindLocked(videoPts, clock, vrate)
                                   : DecideAheadLocked(videoPts, clock, vrate, now);
        break;
      }
      case kSyncVideo:
        // Video is the clock here, so frames are shown at once, except that overflow drops one
        // frame per window of more than 500 ms.
        if (videoOverflow_ && now - catchUpTime_ > 500) {
          catchUpTime_ = now;
          result = std::nullopt;
        } else {
          result = 0;
        }
        break;
      case kSyncAudio: {
        const int64_t audioPts = lastAudioPts_.load();
        if (audioPts < 0) {
          result = FreeRunVideoLocked(videoPts, now, deferred);
          break;
        }
        // Clears an old base so that a later free run starts from its own first frame. While the
        // far-ahead state lasts the base must survive, or each frame would become a new base and
        // be shown at once.
        if (!videoAheadLogged_) freeRunBaseTime_ = -1;
        const int64_t arate = audioClockRate_.load();
        // Extends the last played audio pts by the time since it was reported, plus 10 ms, in
        // video ticks. With audio pts 48000 at rate 48000, vrate 90000 and 30 ms elapsed: 3600 +
        // 90000 = 93600.
        const int64_t clock = (now - lastAudioTime_ + 10) * vrate / 1000 + audioPts * vrate / arate;
        if (videoPts <= clock) {
          videoAheadLogged_ = false;
          result = DecideBehindLocked(videoPts, clock, vrate);
        } else if (videoPts <= clock + 4 * vrate) {
          videoAheadLogged_ = false;
          if (!audioFinished_.load()) {
            result = DecideAheadLocked(videoPts, clock, vrate, now);
          } else {
            deferred.Add([this] {
              vutil::logPrint(vutil::kLogDebug, kTag, "[%p]Audio render finish, just reset av sync",
                              static_cast<void*>(this));
            });
            // Sets lastAudioPts_ to -1, so later frames take the free-run branch until audio is
            // reported again.
            ResetSyncStateLocked();
            result = FreeRunVideoLocked(videoPts, now, deferred);
          }
        } else {
          // More than 4 seconds ahead of audio, the frame is free-run rather than held. The flag
          // limits the log to one line until video is back in range.
          if (!videoAheadLogged_) {
            const long long audioSec = audioPts / arate;
            const long long videoSec = lastVideoPts_.load() / vrate;
            deferred.Add([this, audioSec, videoSec] {
              vutil::logPrint(vutil::kLogDebug, kTag, "[%p]Video pts large too much: Audio: %lld, Video: %lld",
                              static_cast<void*>(this), audioSec, videoSec);
            });
            videoAheadLogged_ = true;
          }
          result = FreeRunVideoLocked(videoPts, now, deferred);
        }
        break;
      }
      default:
        result = std::nullopt;
        break;
    }
  }
  RunDeferred(deferred);
  return result;
}

// Allows two frame intervals of lateness: at 25 fps and rate 90000 that is 7200 ticks, so 7200
// behind is still shown and 7201 is dropped. With no estimate nothing is dropped.
std::optional<int64_t> AVSync::DecideBehindLocked(int64_t videoPts, int64_t clock, int64_t rate) {
  if (estimatedFrameRate_ > 0 &&
      static_cast<float>(clock - videoPts) > 2.0f * static_cast<float>(rate) / estimatedFrameRate_) {
    return std::nullopt;
  }
  return 0;
}

std::optional<int64_t> AVSync::DecideAheadLocked(int64_t videoPts, int64_t clock, int64_t rate, int64_t now) {
  // In overflow a frame need not wait for the clock once a frame interval has passed since the
  // last render; 40 ms stands in when there is no estimate.
  if (videoOverflow_) {
    const int64_t interval = estimatedFrameRate_ > 0 ? static_cast<int64_t>(1000.0f / estimatedFrameRate_) : 40;
    if (now - lastRenderTime_ >= interval) return 0;
  }
  return (videoPts - clock) * 1000 / rate;
}

std::optional<int64_t> AVSync::FreeRunVideoLocked(int64_t videoPts, int64_t now, Deferred& deferred) {
  if (videoOverflow_) {
    if (now - catchUpTime_ > 500) {
      catchUpTime_ = now;
      return std::nullopt;
    }
    return 0;
  }
  const int64_t vrate = videoClockRate_.load();
  // A jump of over 10 seconds in either direction makes the old base useless, so pacing restarts
  // from this frame.
  if (lastRenderedPts_ != -1 && std::llabs(videoPts - lastRenderedPts_) > 10 * vrate) {
    const long long last = lastRenderedPts_;
    deferred.Add([this, last, videoPts] {
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "[%p]Reset av sync cause 10 second gap between two video frame, lastReadyVideoPTS: %lld, "
                      "videoPTS: %lld",
                      static_cast<void*>(this), last, static_cast<long long>(videoPts));
    });
    ResetSyncStateLocked();
  }
  if (freeRunBaseTime_ == -1) {
    freeRunBaseTime_ = now;
    freeRunBasePts_ = videoPts;
  }
  const float speed = speed_.load();
  // Compares stream time with wall time scaled by speed, then converts the rest back to wall time.
  // A frame 1000 ms past the base, 400 ms in at speed 2, has 1000 - 800 = 200 ms left and waits
  // 100 ms.
  const int64_t ptsMs = std::llabs(videoPts - freeRunBasePts_) * 1000 / vrate;
  const auto elapsed = static_cast<int64_t>(std::fabs(static_cast<float>(now - freeRunBaseTime_) * speed));
  if (elapsed < ptsMs) return static_cast<int64_t>(std::fabs(static_cast<float>(ptsMs - elapsed) / speed));
  if (estimatedFrameRate_ > 0 && static_cast<float>(elapsed - ptsMs) > 2000.0f / estimatedFrameRate_) {
    return std::nullopt;
  }
  return 0;
}

int64_t AVSync::SyncAudio(int64_t audioPts) {
  const int64_t arate = audioClockRate_.load();
  const int64_t pending = audioPendingPts_.load();
  // Audio accepts a frame up to one second past the pending pts, while SyncVideo needs an exact
  // match.
  if (pending != -1 && pending <= audioPts && audioPts <= pending + arate) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p]Reset avsync recv audio pending pts(cause singal from esbuffer), %lld",
                    static_cast<void*>(this), static_cast<long long>(pending));
    vutil::MutexLock lock(mutex_);
    ResetSyncStateLocked();
  }
  const int mode = syncMode_.load();
  if (mode == kSyncAudio) return 0;
  if (mode != kSyncVideo) return -1;
  const int64_t videoPts = lastVideoPts_.load();
  if (videoPts < 0) return 0;
  const int64_t clock = videoPts * arate / videoClockRate_.load() + arate * 10 / 1000;
  // A finished video clock stands still, so waiting on it would hold back the remaining audio.
  if (videoFinished_.load()) return 0;
  // With video pts 180000 at rate 90000 and arate 48000 the clock is 96000 + 480 = 96480, so audio
  // pts 100800 waits 4320 ticks, or 90 ms.
  return (audioPts - clock) * 1000 / arate;
}

// Follows the deadlines of ReportPlayStatus: one second between evaluations, or 30 seconds without
// a render when statistics are off. An overdue deadline yields a full period, so the result is
// never 0.
int64_t AVSync::NextWakeDelay() {
  const int64_t now = vutil::steadyClockMs();
  vutil::MutexLock lock(mutex_);
  if (statisticsEnabled_.load()) {
    const int64_t delay = lastEvaluationTime_ + 1000 - now;
    return delay > 0 ? delay : 1000;
  }
  if (lastRenderTime_ <= 0) return kNoWake;
  const int64_t delay = lastRenderTime_ + 30000 - now;
  return delay > 0 ? delay : 30000;
}

void AVSync::OnAudioPlayed(int64_t pts, int framesLeft) {
  const int64_t now = vutil::steadyClockMs();
  vutil::MutexLock lock(mutex_);
  // A repeated pts must not renew lastAudioTime_, or the clock extrapolated in SyncVideo would
  // jump back.
  if (pts == lastAudioPts_.load()) return;
  lastAudioPts_.store(pts);
  lastAudioTime_ = now;
  if (audioEndMarked_.load() && framesLeft == 0) audioFinished_.store(true);
}

void AVSync::OnVideoPts(int64_t pts, int framesLeft) {
  lastVideoPts_.store(pts);
  if (videoEndMarked_.load() && framesLeft == 0) videoFinished_.store(true);
}

void AVSync::OnVideoRendered(int64_t pts, bool displayed) {
  const int64_t now = vutil::steadyClockMs();
  vutil::MutexLock lock(mutex_);
  // With statistics off framesInMeasure_ is not counted up, so the estimate settles at 0 and the
  // lateness checks stop dropping frames.
  if (statisticsEnabled_.load()) {
    ++framesThisSecond_;
    ++framesInMeasure_;
  }
  // The first frame opens the measurement uncounted, so the count equals the number of intervals.
  if (measureStartPts_ == -1) {
    measureStartPts_ = pts;
    framesInMeasure_ = 0;
  }
  const int64_t vrate = videoClockRate_.load();
  const int64_t diff = pts - lastRenderedPts_;
  if (diff > 0 && lastRenderedPts_ > 0) {
    if (stableCount_ >= 2 && std::llabs(lastInterval_ - diff) > vrate / 2) stableCount_ = 0;
    lastInterval_ = diff;
  }
  if (pts - measureStartPts_ >= vrate) {
    // Measured in pts, so playback speed does not affect it: 25 frames over 90000 ticks at rate
    // 90000 give 25 fps.
    const float measured =
        static_cast<float>(vrate) / static_cast<float>(pts - measureStartPts_) * static_cast<float>(framesInMeasure_);
    measureStartPts_ = pts;
    framesInMeasure_ = 0;
    // A measurement within 10% of the estimate counts as agreement: against 25, 27 agrees and 28
    // replaces the estimate at once. The second agreement in a row makes the estimate stable and
    // trims the history to three entries, so the 8-entry check needs five more.
    if (estimatedFrameRate_ * 10 / 100 > std::fabs(estimatedFrameRate_ - measured) && estimatedFrameRate_ > 0 &&
        measured > 0) {
      if (++stableCount_ == 2) {
        estimatedFrameRate_ = measured;
        while (rateHistory_.size() > 3) rateHistory_.pop_front();
      }
    } else {
      estimatedFrameRate_ = measured;
      stableCount_ = 0;
    }
  }
  if (displayed && pts != lastRenderedPts_) ++displayedThisSecond_;
  lastRenderedPts_ = pts;
  lastRenderTime_ = now;
}

void AVSync::ReportPlayStatus() {
  const int64_t now = vutil::steadyClockMs();
  StatisticsCB* callbacks = statisticsCallbacks_.load();
  const int64_t handle = renderHandle_;
  Deferred deferred;
  {
    vutil::MutexLock lock(mutex_);
    // The first call only starts the period: elapsed is 0 and the next line returns.
    if (lastEvaluationTime_ == -1) lastEvaluationTime_ = now;
    const int64_t elapsed = now - lastEvaluationTime_;
    if (elapsed <= 1000) return;
    lastEvaluationTime_ = now;
    if (lastRenderTime_ > 0 && now - lastRenderTime_ > 30000) {
      deferred.Add([this, callbacks, handle] {
        vutil::logPrint(vutil::kLogWarning, kTag, "[%p]report long time no play!!", static_cast<void*>(this));
        if (callbacks && callbacks->abnormal) callbacks->abnormal(handle, kRenderAbnormalNothingShown);
      });
      // Clearing the time gives one report per stall; the next rendered frame arms it again.
      lastRenderTime_ = -1;
    }
    displayFrameRate_.store(static_cast<float>(displayedThisSecond_) * 1000.0f / static_cast<float>(elapsed));
    displayedThisSecond_ = 0;
    if (statisticsEnabled_.load()) {
      if (statisticsStartTime_ == -1) statisticsStartTime_ = now;
      // Scaled by the real period and rounded: 25 frames in 1010 ms give 24.75, stored as 25.
      currentFrameRate_ =
          static_cast<int32_t>(static_cast<double>(framesThisSecond_) * 1000.0 / static_cast<double>(elapsed) + 0.5);
      if (stableCount_ >= 2 &&
          estimatedFrameRate_ * speed_.load() * static_cast<float>(rule_.abnormalPercent) / 100.0f >
              static_cast<float>(currentFrameRate_)) {
        abnormalTime_ += elapsed;
      }
      // Zero rates before the first rendered frame stay out of the history, so a slow start does
      // not count as abnormal; later zeros are kept.
      if (currentFrameRate_ != 0 || !rateHistory_.empty()) {
        if (rule_.historySeconds > 0 && static_cast<int32_t>(rateHistory_.size()) >= rule_.historySeconds) {
          rateHistory_.pop_front();
        }
        rateHistory_.push_back(currentFrameRate_);
      }
      const auto size = static_cast<int32_t>(rateHistory_.size());
      if (size >= 8) {
        int sum8 = 0;
        int sumAll = 0;
        for (int32_t i = 0; i < size; ++i) {
          sumAll += rateHistory_[static_cast<size_t>(i)];
          if (i >= size - 8) sum8 += rateHistory_[static_cast<size_t>(i)];
        }
        // The recent-window report is given once, guarded by abnormalReported_. The whole-history
        // report below has no such flag and can recur at each evaluation.
        if (!abnormalReported_ && IsPlayAbnormalLocked(sum8, 8, deferred)) {
          deferred.Add([callbacks, handle] {
            if (callbacks && callbacks->abnormal) callbacks->abnormal(handle, kRenderAbnormalRecent);
          });
          abnormalReported_ = true;
        }
        if (size == rule_.historySeconds && IsPlayAbnormalLocked(sumAll, rule_.historySeconds, deferred)) {
          deferred.Add([callbacks, handle] {
            if (callbacks && callbacks->abnormal) callbacks->abnormal(handle, kRenderAbnormalWholeHistory);
          });
        }
      }
      framesThisSecond_ = 0;
      if (lastRateReportTime_ == -1) lastRateReportTime_ = now;
      const int64_t sinceStart = (now - statisticsStartTime_) / 1000;
      // A bound of -1 is open. The interval starts at the first evaluation, so a positive interval
      // delays the first report.
      if ((rule_.reportStopSec == -1 || sinceStart <= rule_.reportStopSec) &&
          (rule_.reportStartSec == -1 || sinceStart >= rule_.reportStartSec) &&
          now - lastRateReportTime_ >= rule_.reportIntervalMs) {
        const int fps = currentFrameRate_;
        deferred.Add([callbacks, handle, fps] {
          if (callbacks && callbacks->frameRate) callbacks->frameRate(handle, fps);
        });
        lastRateReportTime_ = now;
      }
    }
  }
  RunDeferred(deferred);
}

bool AVSync::IsPlayAbnormal(int sum, int seconds) {
  Deferred deferred;
  bool abnormal;
  {
    vutil::MutexLock lock(mutex_);
    abnormal = IsPlayAbnormalLocked(sum, seconds, deferred);
  }
  RunDeferred(deferred);
  return abnormal;
}

bool AVSync::IsPlayAbnormalLocked(int sum, int seconds, Deferred& deferred) {
  if (seconds <= 0) return false;
  const float quotient = static_cast<float>(sum) / static_cast<float>(seconds);
  const auto average = static_cast<int>(static_cast<double>(quotient) + 0.5);
  const float threshold = speed_.load() * estimatedFrameRate_ * static_cast<float>(rule_.abnormalPercent) / 100.0f;
  // An unstable estimate is trusted only when nothing was rendered at all. With estimate 25, speed
  // 1 and abnormalPercent 60 the threshold is 15, so a sum of 80 over 8 seconds averages 10 and is
  // abnormal. A zero estimate never is.
  if (!(threshold > static_cast<float>(average) && (stableCount_ >= 2 || sum == 0))) return false;
  const double estimate = estimatedFrameRate_;
  deferred.Add([this, sum, seconds, estimate] {
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "[%p]Play status is abnormal: FPSSum: %d, Duration: %d, EvaluateFrameRate: %lf\n ",
                    static_cast<void*>(this), sum, seconds, estimate);
  });
  return true;
}

void AVSync::ReportAbnormalRatio() {
  StatisticsCB* callbacks = statisticsCallbacks_.load();
  if (callbacks == nullptr || !callbacks->abnormalRatio) return;
  const int64_t now = vutil::steadyClockMs();
  double ratio;
  {
    vutil::MutexLock lock(mutex_);
    ratio = static_cast<double>(abnormalTime_) / static_cast<double>(now - statisticsStartTime_);
  }
  // Called after the lock is released, so the callback may use this AVSync.
  callbacks->abnormalRatio(renderHandle_, ratio);
}

void AVSync::Reset(bool full) {
  vutil::MutexLock lock(mutex_);
  ResetSyncStateLocked();
  if (full) {
    // Written directly because the overflow setters take mutex_ themselves.
    audioOverflow_ = false;
    videoOverflow_ = false;
  }
}

void AVSync::ResetStatistics(bool full) {
  vutil::MutexLock lock(mutex_);
  estimatedFrameRate_ = 0;
  framesThisSecond_ = 0;
  framesInMeasure_ = 0;
  currentFrameRate_ = 0;
  displayedThisSecond_ = 0;
  displayFrameRate_.store(0);
  stableCount_ = 0;
  // Makes the next ReportPlayStatus open a new period instead of counting the time before the
  // reset.
  lastEvaluationTime_ = -1;
  lastRateReportTime_ = -1;
  measureStartPts_ = -1;
  lastInterval_ = -1;
  rateHistory_.clear();
  // A partial reset keeps the start time and abnormal total, so the ratio from ReportAbnormalRatio
  // still spans the earlier playback.
  if (full) {
    statisticsStartTime_ = -1;
    abnormalTime_ = 0;
  }
}

}  // namespace vmedia::render
