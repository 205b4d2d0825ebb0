// LogDataCollect turns the life of one play into a log activity and its
// events: it registers the activity when the play starts, reports the first
// picture, the P2P or relay stream, switches between them, frame-rate
// samples with the low-frame-rate share, and the end of the play.
//
// Thread safety: a collector belongs to its player and has no lock; the
// player must not call it from two threads at once (the render callbacks
// that add samples and the connection callbacks that fill events share the
// samples and the pending events). The activity log it reports to may be
// called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/statistics/activity_log.h"
#include "net/statistics/log_records.h"

namespace vnet::statistics {

// Bits of the play flags.
inline constexpr int32_t kPlayFlagPreview = 1;
inline constexpr int32_t kPlayFlagPlayback = 2;

// Statistics of one stream; times in steady ms.
struct ConnStatsSummary {
  int32_t connectionKind = 0;  // 1 relay, 2 P2P
  int32_t stopReason = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t streamStartTime = 0;
  int64_t bytesReceived = 0;
  std::string sessionId;
};

// One switch between relay and P2P.
struct ConnSwitchSummary {
  int32_t direction = 0;  // 1 relay to P2P, 2 P2P to relay
  int32_t stopReason = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
};

class LogDataCollect {
 public:
  static constexpr size_t kMaxFrameRateSamples = 31;

  // Reports to log, or to the process's log service when it is null. The
  // log must outlive the collector.
  explicit LogDataCollect(ActivityLog* log = nullptr);

  void RegisterActivity(int32_t playFlags);
  void SendFirstPlayTime(int64_t firstPlayTime);
  void fillP2PEvent(int32_t playFlags, const ConnStatsSummary& summary);
  void fillRelayEvent(int32_t playFlags, const ConnStatsSummary& summary);
  void fillRelayToP2PEvent(const ConnSwitchSummary& summary);
  void AddFrameRateSample(int32_t framesPerSecond);
  void fillLowFPSToEvent(double lowFpsShare);
  void unregisterActivity(int64_t bytesReceived, int32_t resultCode);

  // The player's description of the device.
  std::string deviceId;
  std::string deviceModel;
  std::string firmwareVersion;
  bool local = false;
  bool role = false;

  int64_t logActivityId() const { return logActivityId_; }
  size_t frameRateSampleCount() const { return frameRates_.size(); }

 private:
  // Logs refusal and answers false when no activity is registered.
  bool Registered(const char* refusal) const;
  void Send(std::shared_ptr<Event> event);

  ActivityLog* log_;
  int64_t logActivityId_ = 0;
  int32_t switchCount_ = 0;
  std::shared_ptr<EventRelay> pendingRelay_;
  std::shared_ptr<EventP2P> pendingP2P_;
  std::vector<int32_t> frameRates_;
};

}  // namespace vnet::statistics
