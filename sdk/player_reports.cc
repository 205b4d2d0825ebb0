#include "sdk/player_reports.h"

#include <vector>

#include "foundation/clock.h"

namespace vsdk {
namespace {

constexpr int64_t kStatisticsIntervalMs = 1000;
// The steady time of the latest statistics call; -1 before the first.
std::atomic<int64_t> lastStatisticsMs{-1};

// The report objects whose callbacks run on this thread, innermost last: a
// callback may start another handle's report (a stop from a callback).
thread_local std::vector<const PlayerReports*> reportingHere;

bool reportingOnThisThread(const PlayerReports* reports) {
  for (const PlayerReports* r : reportingHere) {
    if (r == reports) return true;
  }
  return false;
}

}  // namespace

bool takeStatisticsTurn() {
  const int64_t now = vutil::steadyClockMs();
  int64_t last = lastStatisticsMs.load();
  while (last == -1 || now - last >= kStatisticsIntervalMs) {
    if (lastStatisticsMs.compare_exchange_weak(last, now)) return true;
  }
  return false;
}

void resetStatisticsTurn() { lastStatisticsMs.store(-1); }

// Marks one report running for its lifetime; empty when the reports are
// closed (or, for a play's report, when its play is not the open one), and
// then nothing may be called.
class PlayerReports::Reporting {
 public:
  // renderHandle -1: a report apart from the plays.
  Reporting(PlayerReports& reports, int64_t renderHandle) : reports_(reports) {
    std::lock_guard<std::mutex> lock(reports_.mutex_);
    if (reports_.closed_) return;
    if (renderHandle != -1) {
      if (!reports_.playOpen_) return;
      if (renderHandle != 0 && renderHandle != reports_.playRender_) return;
    }
    ++reports_.running_;
    entered_ = true;
    reportingHere.push_back(&reports_);
  }
  ~Reporting() {
    if (!entered_) return;
    reportingHere.pop_back();
    std::lock_guard<std::mutex> lock(reports_.mutex_);
    if (--reports_.running_ == 0) reports_.idle_.notify_all();
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  PlayerReports& reports_;
  bool entered_ = false;
};

void PlayerReports::SetCallbacks(const ZELSDKPlayerCallbacks& callbacks, void* context) {
  auto next = std::make_shared<const CallbackSet>(CallbackSet{callbacks, context});
  std::lock_guard<std::mutex> lock(setMutex_);
  set_.swap(next);
}

std::shared_ptr<const PlayerReports::CallbackSet> PlayerReports::Current() const {
  std::lock_guard<std::mutex> lock(setMutex_);
  return set_;
}

bool PlayerReports::HasPlayStateCallback() const { return Current()->callbacks.onPlayState != nullptr; }

void PlayerReports::OnStatus(bool talk, int64_t renderHandle, PlayerReportSource& source) {
  Reporting reporting(*this, talk ? 0 : renderHandle);
  if (!reporting) return;
  const std::shared_ptr<const CallbackSet> set = Current();
  const ZELSDKPlayerCallbacks& cb = set->callbacks;
  void* const context = set->context;
  if (talk) {
    const PlayerTalkStatus status = source.TalkStatus();
    if ((status.flags & kTalkStatusChanged) != 0 && cb.onTalkState != nullptr) {
      cb.onTalkState(status.state, status.code, handle_, context);
    }
    return;
  }
  const PlayerAllStatus status = source.AllStatus();
  const uint32_t flags = status.flags;
  if ((flags & kStatusPlayState) != 0 && cb.onPlayState != nullptr) {
    cb.onPlayState(status.playState, status.finishReason, status.errorCode, handle_, context);
  }
  // A recording's end, with its file or its failure, comes once as file
  // information; here only its start.
  if ((flags & kStatusRecordEvent) != 0 && cb.onRecordState != nullptr) {
    const PlayerRecordEvent event = source.RecordEvent();
    if (event.success) cb.onRecordState(ZELSDK_RECORD_STATE_STARTED, event.code, "", handle_, context);
  }
  if ((flags & kStatusRecordDuration) != 0 && cb.onRecordDuration != nullptr) {
    cb.onRecordDuration(source.RecordDuration(), handle_, context);
  }
  if ((flags & kStatusQuality) != 0 && cb.onQualityChanged != nullptr) {
    cb.onQualityChanged(status.quality, handle_, context);
  }
  if ((flags & kStatusPlayTime) != 0 && cb.onPlayTime != nullptr) cb.onPlayTime(status.playTime, handle_, context);
  if ((flags & kStatusStatistics) != 0 && cb.onDataStatistics != nullptr && takeStatisticsTurn()) {
    const PlayerDataStatistics statistics = source.Statistics();
    cb.onDataStatistics(statistics.bytes, statistics.bytesPerSecond, handle_, context);
  }
}

void PlayerReports::OnFileInfo(int32_t kind, int32_t code, int64_t renderHandle, const std::string& path) {
  Reporting reporting(*this, renderHandle);
  if (!reporting) return;
  const std::shared_ptr<const CallbackSet> set = Current();
  if (kind == kFileRecording && set->callbacks.onRecordState != nullptr) {
    set->callbacks.onRecordState(ZELSDK_RECORD_STATE_STOPPED, code, path.c_str(), handle_, set->context);
  } else if (kind == kFileSnapshot && set->callbacks.onSnapshotResult != nullptr) {
    set->callbacks.onSnapshotResult(code, path.c_str(), handle_, set->context);
  }
}

void PlayerReports::ReportStopped() {
  Reporting reporting(*this, -1);
  if (!reporting) return;
  const std::shared_ptr<const CallbackSet> set = Current();
  if (set->callbacks.onPlayState != nullptr) {
    set->callbacks.onPlayState(ZELSDK_PLAY_STATE_STOPPED, ZELSDK_FINISH_REASON_STOPPED, 0, handle_, set->context);
  }
}

void PlayerReports::ReportStartRefused(int32_t state, int32_t finishReason, int32_t code) {
  Reporting reporting(*this, -1);
  if (!reporting) return;
  const std::shared_ptr<const CallbackSet> set = Current();
  if (set->callbacks.onPlayState != nullptr)
    set->callbacks.onPlayState(state, finishReason, code, handle_, set->context);
}

bool PlayerReports::ReportingHere() const { return reportingOnThisThread(this); }

bool PlayerReports::AnyReportingHere() { return !reportingHere.empty(); }

void PlayerReports::OpenPlay(int64_t renderHandle) {
  std::lock_guard<std::mutex> lock(mutex_);
  playOpen_ = true;
  if (renderHandle != 0) playRender_ = renderHandle;
}

void PlayerReports::EndPlay() {
  std::unique_lock<std::mutex> lock(mutex_);
  playOpen_ = false;
  WaitIdle(lock);
}

void PlayerReports::WaitIdle(std::unique_lock<std::mutex>& lock) {
  // A stop from inside one of this handle's callbacks cannot wait for the
  // reports this very thread is in: they end when it returns.
  int here = 0;
  for (const PlayerReports* r : reportingHere) here += r == this ? 1 : 0;
  idle_.wait(lock, [this, here] { return running_ <= here; });
}

bool PlayerReports::Close() {
  if (reportingOnThisThread(this)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  WaitIdle(lock);
  return true;
}

}  // namespace vsdk
