/*
 * Turns a player's calls into telemetry events for one activity at a time. RegisterActivity
 * obtains the activity id, the methods that send events refuse to run without one, and
 * unregisterActivity sends the finish event and drops the id. Stream events of a preview that has
 * frame-rate samples take a detour: they are parked in pendingRelay_ or pendingP2P_ until
 * fillLowFPSToEvent supplies the low-fps share. So the samples must be added before the stream
 * event is filled, and the share must follow before unregisterActivity.
 */
#include "net/statistics/log_data_collect.h"

#include <cinttypes>

#include "foundation/log.h"
#include "net/statistics/kernel_data_collector.h"
#include "net/statistics/log_service.h"

namespace vnet::statistics {

namespace {
const char kTag[] = "LogDataCollect";
}  // namespace

// log_ is set only here and is never null, so the other methods use it without a test.
LogDataCollect::LogDataCollect(ActivityLog* log) : log_(log != nullptr ? log : &LogService::GetInstance()) {}

// Id 0 stands for no activity. The caller's text goes through "%s", so a percent sign in it is not
// taken for a format.
bool LogDataCollect::Registered(const char* refusal) const {
  if (logActivityId_ > 0) return true;
  vutil::logPrint(vutil::kLogDebug, kTag, "%s", refusal);
  return false;
}

void LogDataCollect::Send(std::shared_ptr<Event> event) { log_->SendEvent(logActivityId_, std::move(event)); }

void LogDataCollect::RegisterActivity(int32_t playFlags) {
  std::string activityType;
  // Preview is tested first, so flags 3, with both bits set, register as "preview"; flags 0 or 4
  // register nothing and leave the id as it was.
  if (playFlags & kPlayFlagPreview) {
    activityType = "preview";
  } else if (playFlags & kPlayFlagPlayback) {
    activityType = "playback";
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "Unknown playtype\n");
    return;
  }
  const ActivityDevice device{deviceId, firmwareVersion, deviceModel, local};
  // The call writes the id and returns 0 on success. LogService refuses an empty deviceId and then
  // leaves the id unwritten, so the player has to fill in the device fields first.
  if (log_->RegisterActivity(role ? "role" : "owner", activityType, device, &logActivityId_) == 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Register log activity succeeded, logActivityID = %" PRId64 "\n",
                    logActivityId_);
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "Register log activity failed\n");
  }
}

void LogDataCollect::SendFirstPlayTime(int64_t firstPlayTime) {
  if (!Registered("send FirstPlayTime failed, activityID is invalid\n")) return;
  auto event = std::make_shared<EventFirstPlayTime>();
  event->firstPlayTime = firstPlayTime;
  Send(event);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Send firstPlayTime event , logActivityID = %" PRId64 ", firstPlayTime = %" PRId64 "\n",
                  logActivityId_, firstPlayTime);
}

void LogDataCollect::fillP2PEvent(int32_t playFlags, const ConnStatsSummary& summary) {
  if (!Registered("fillP2PEvent failed, activityID is invalid\n")) return;
  auto event = std::make_shared<EventP2P>();
  event->sessionId = summary.sessionId;
  event->stopReason = summary.stopReason;
  event->streamStartTime = summary.streamStartTime;
  event->endTime = summary.endTime;
  event->bytesReceived = summary.bytesReceived;
  // With flags 1 and five samples the event is parked; with flags 2, or with no samples, it goes
  // out now. The samples stay, because fillLowFPSToEvent copies them into the event's series.
  if ((playFlags & kPlayFlagPreview) && !frameRates_.empty()) {
    // Completed by fillLowFPSToEvent with the share and the samples.
    pendingP2P_ = event;
    return;
  }
  if (playFlags & kPlayFlagPreview) event->lowFpsRate = 0;
  Send(event);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Send P2P event, logActivityID = %" PRId64 ", streamStartTime = %" PRId64 ", endTime = %" PRId64
                  ", bytesReceived = %" PRId64 ", stopReason = %d\n",
                  logActivityId_, event->streamStartTime, event->endTime, event->bytesReceived, event->stopReason);
}

void LogDataCollect::fillRelayEvent(int32_t playFlags, const ConnStatsSummary& summary) {
  if (!Registered("fillRelayEvent failed, activityID is invalid\n")) return;
  auto event = std::make_shared<EventRelay>();
  event->impVersion = 1;
  event->startTime = summary.startTime;
  event->streamStartTime = summary.streamStartTime;
  event->endTime = summary.endTime;
  event->bytesReceived = summary.bytesReceived;
  event->stopReason = summary.stopReason;
  if ((playFlags & kPlayFlagPreview) && !frameRates_.empty()) {
    pendingRelay_ = event;
    // A relay event has no series to hold the samples, so only their presence mattered. Clearing
    // them keeps them out of a P2P event that follows.
    frameRates_.clear();
    return;
  }
  if (playFlags & kPlayFlagPreview) event->lowFpsRate = 0;
  Send(event);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Send Relay event, logActivityID_ = %" PRId64 ", startTime = %" PRId64 ", streamStartTime = %" PRId64
                  ", endTime = %" PRId64 ", bytesReceived = %" PRId64 ", stopReason = %d\n",
                  logActivityId_, event->startTime, event->streamStartTime, event->endTime, event->bytesReceived,
                  event->stopReason);
}

void LogDataCollect::fillRelayToP2PEvent(const ConnSwitchSummary& summary) {
  if (!Registered("fillRelayToP2PEvent failed, activityID is invalid\n")) return;
  // Counted before the event is built, so the first switch carries count 1.
  ++switchCount_;
  auto event = std::make_shared<EventP2PSwitch>(summary.direction);
  event->count = switchCount_;
  event->startTime = summary.startTime;
  event->endTime = summary.endTime;
  event->stopReason = summary.stopReason;
  Send(event);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Send %s event, logActivityID = %" PRId64 ", startTime = %" PRId64 ", endTime = %" PRId64
                  ", p2pSwitchCount = %d, stopReason = %d\n",
                  summary.direction == EventP2PSwitch::kRelayToP2P ? "RelayToP2P" : "P2PToRelay", logActivityId_,
                  event->startTime, event->endTime, switchCount_, event->stopReason);
}

void LogDataCollect::AddFrameRateSample(int32_t framesPerSecond) {
  // Once 31 samples are held, further ones are ignored, so the earliest are the ones kept.
  if (frameRates_.size() < kMaxFrameRateSamples) frameRates_.push_back(framesPerSecond);
}

void LogDataCollect::fillLowFPSToEvent(double lowFpsShare) {
  if (!Registered("fillLowFPSToEvent failed, activityID is invalid\n")) return;
  // Both parked events may be present; each then gets the same share, relay first. Emptying the
  // member makes a second call send nothing.
  if (pendingRelay_) {
    auto event = std::move(pendingRelay_);
    pendingRelay_.reset();
    event->lowFpsRate = lowFpsShare;
    Send(event);
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Send Relay event, logActivityID_ = %" PRId64 ", startTime = %" PRId64
                    ", streamStartTime = %" PRId64 ", endTime = %" PRId64 ", bytesReceived = %" PRId64
                    ", lowFPSRate = %lf, stopReason = %d\n",
                    logActivityId_, event->startTime, event->streamStartTime, event->endTime, event->bytesReceived,
                    event->lowFpsRate, event->stopReason);
  }
  if (pendingP2P_) {
    auto event = std::move(pendingP2P_);
    pendingP2P_.reset();
    event->lowFpsRate = lowFpsShare;
    if (!event->series) event->series = std::make_shared<InstantLog>();
    // A copy, so clearing the samples below leaves the event's series whole.
    event->series->framesPerSecond = frameRates_;
    Send(event);
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Send P2P event, logActivityID_ = %" PRId64 ", streamStartTime = %" PRId64 ", endTime = %" PRId64
                    ", bytesReceived = %" PRId64 ", lowFPSRate = %lf, stopReason = %d\n",
                    logActivityId_, event->streamStartTime, event->endTime, event->bytesReceived, event->lowFpsRate,
                    event->stopReason);
    frameRates_.clear();
  }
}

void LogDataCollect::unregisterActivity(int64_t bytesReceived, int32_t resultCode) {
  if (!Registered("unregisterActivity failed, activityID is invalid\n")) return;
  auto event = std::make_shared<EventFinish>();
  event->reason = finishReasonFor(resultCode);
  event->finishTime = steadyClockMs();
  event->bytesReceived = bytesReceived;
  Send(event);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Send finish event, logActivityID = %" PRId64 ", finishTime = %" PRId64 ", bytesReceived = %" PRId64
                  ", reason = %s\n",
                  logActivityId_, event->finishTime, bytesReceived, event->reason.c_str());
  // Comes last because Send and the log line still need the id. With it at 0 a second call is
  // refused, so one registration yields one finish event.
  logActivityId_ = 0;
}

}  // namespace vnet::statistics
