/*
 * Times the stages of one play and reports them through the kernel event functions. SetKind must
 * come before Start, because the kind supplies the event's name. SetGetUrlTime then closes one
 * stage and opens the next, and End closes the last one, builds the parameters and resets the
 * collector. An event id of 0 means that no event runs, and stage changes and End are then
 * ignored. Stage times come from the steady clock, so wall-clock changes do not distort them.
 */
#include "net/statistics/kernel_data_collector.h"

#include <cinttypes>

#include "foundation/log.h"
#include "net/statistics/ds_interface.h"

namespace vnet::statistics {

namespace {

const char kTag[] = "KernelDataCollector";

// A later time minus the latest earlier one that is set; "0" when the later
// time is unset. A difference below zero (clocks stamped out of order) is
// written as 0 rather than as a huge unsigned number.
std::string timeDifference(int64_t later, int64_t earlier) {
  if (later == 0) return "0";
  const int64_t difference = later - earlier;
  return std::to_string(difference > 0 ? difference : 0);
}

}  // namespace

// The empty default matters to CloseStage: a stage without a name yields no phase, and an event
// that ends in one is cancelled.
std::string kernelStageName(int32_t stage) {
  switch (stage) {
    case kStageGetUrl:
      return "GetUrl";
    case kStageBuffering:
      return "Buffering";
    case kStageReady:
      return "Ready";
    case kStageCsIndex:
      return "CSIndex";
    case kStageCsDataUnit:
      return "CSDataUnit";
    case kStageCsDataParse:
      return "CSDataParse";
    case kStageCsCached:
      return "CSCached";
    default:
      return "";
  }
}

// An unlisted kind gets an empty name, which keeps Start from beginning an event.
std::string kernelKindName(int32_t kind) {
  switch (kind) {
    case kKindPreview:
      return "Kernel.Preview";
    case kKindPlayback:
      return "Kernel.Playback";
    case kKindCloudStorage:
      return "Kernel.CloudStorage";
    case kKindAudio:
      return "Kernel.Audio";
    default:
      return "";
  }
}

// During a running event this changes which parameters are reported, but not the event's name,
// which was fixed by Start.
void KernelDataCollector::SetKind(int32_t kind) {
  params_.kind = kind;
  params_.kindName = kernelKindName(kind);
}

void KernelDataCollector::Start() {
  if (eventId_ != 0 || params_.kindName.empty()) return;
  eventId_ = beginKernelEvent(params_.kindName);
  vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] start %s\n", eventId_, params_.kindName.c_str());
}

// Overwrites all six facts, so a field left at its default in times clears an earlier value. The
// get-url time is not among them; SetGetUrlTime stamps it.
void KernelDataCollector::SetParams(const KernelConnectTimes& times) {
  params_.preRelay = times.preRelay;
  params_.connectionType = times.connectionType;
  params_.retryCount = times.retryCount;
  params_.punchTime = times.punchTime;
  params_.getSessionTime = times.getSessionTime;
  params_.firstDataTime = times.firstDataTime;
}

bool KernelDataCollector::CloseStage(std::string* name, int64_t* durationMs) {
  std::string stageName = kernelStageName(stage_);
  if (stageName.empty()) return false;
  const int64_t now = steadyClockMs();
  *durationMs = now - stageStart_;
  // One clock reading both ends this stage and starts the next, so no time is lost between them:
  // opened at 1000 and closed at 1400, with the next closed at 1900, they last 400 and 500 ms.
  stageStart_ = now;
  *name = std::move(stageName);
  return true;
}

void KernelDataCollector::SetGetUrlTime(int32_t newStage, int32_t result) {
  if (eventId_ == 0) return;
  if (newStage == kStageGetUrl) {
    params_.getUrlTime = steadyClockMs();
    vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] get url time:%" PRId64 "\n", eventId_, params_.getUrlTime);
  }
  // A start of 0 means no stage is open yet, so the first call only opens one and its result goes
  // unused. Leaving a nameless stage keeps the old start: entered at 1000 and left at 1200 for
  // Buffering, which closes at 1500, it gives Buffering 500 ms.
  if (stageStart_ != 0) {
    std::string name;
    int64_t duration = 0;
    if (CloseStage(&name, &duration)) {
      trackKernelPhase(eventId_, false, name, duration, result, "", {});
      vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] trace: %s, %" PRId64 ", %d\n", eventId_, name.c_str(),
                      duration, result);
    }
    stage_ = newStage;
  } else {
    stageStart_ = steadyClockMs();
    stage_ = newStage;
  }
}

void KernelDataCollector::End(int32_t result) {
  if (eventId_ == 0) return;
  // Ready is the goal and gets no phase when the event ends in it. Ending in another named stage,
  // such as Buffering, adds that stage as a last phase with the final result.
  if (stage_ != kStageReady) {
    std::string name;
    int64_t duration = 0;
    // Also the way out when no stage was ever entered: stage 0 has no name, so the event is
    // dropped and no record is delivered.
    if (!CloseStage(&name, &duration)) {
      cancelKernelEvent(eventId_);
      vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] cancel %s\n", eventId_, params_.kindName.c_str());
      Reset();
      return;
    }
    trackKernelPhase(eventId_, false, name, duration, result, "", {});
    vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] trace: %s, %" PRId64 ", %d\n", eventId_, name.c_str(),
                    duration, result);
  }
  const DataParams params = BuildParams();
  for (const auto& [key, value] : params) {
    vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] param: %s: %s\n", eventId_, key.c_str(), value.c_str());
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "kernel data[%u] end, ec:%d\n", eventId_, result);
  endKernelEvent(eventId_, result, params, -1);
  Reset();
}

void KernelDataCollector::Reset() {
  eventId_ = 0;
  stage_ = 0;
  stageStart_ = 0;
  // Clears the kind, versions, device model and quality too, so the player must set them again
  // before the next Start.
  params_ = KernelDataParams();
}

DataParams KernelDataCollector::BuildParams() const {
  DataParams map;
  const KernelDataParams& p = params_;
  // The empty map makes the generator leave out "op" altogether.
  if (p.kind == kKindCloudStorage) return map;
  if (p.kind == kKindPreview) {
    switch (p.quality) {
      case 0:
        map["quality"] = "vga";
        break;
      case 2:
        map["quality"] = "hd";
        break;
      case 3:
        map["quality"] = "third";
        break;
      // Takes in the unset value -1 as well as 1.
      default:
        map["quality"] = "none";
        break;
    }
    if (p.preRelay) map["preRelayFlag"] = "1";
  }
  if (p.kind == kKindPlayback && !p.playbackVersion.empty()) map["playbackVersion"] = p.playbackVersion;
  map["deviceModel"] = p.deviceModel;
  map["deviceSoftwareVersion"] = p.deviceSoftwareVersion;
  map["strategyVersion"] = p.strategyVersion;
  map["retryCount"] = std::to_string(p.retryCount);
  if (p.connectionType == 1) {
    map["connectionType"] = "relay";
    map["connectionVersion"] = p.relayConnectionVersion;
    map["streamVersion"] = p.streamVersion;
  } else if (p.connectionType == 2) {
    map["connectionType"] = "p2p";
    map["connectionVersion"] = p.p2pConnectionVersion;
    map["streamVersion"] = p.streamVersion;
  } else {
    map["connectionType"] = "none";
    map["connectionVersion"] = "";
  }
  // Each step is measured from the latest earlier one that is set. Get-url 1000, punch 1300,
  // session 1450 and first data 1700 give 300, 150 and 250. Without a punch time they give 0, 450
  // and 250, and without a session time as well, 0, 0 and 700.
  map["punchDt"] = p.punchTime == 0 ? "0" : timeDifference(p.punchTime, p.getUrlTime);
  const int64_t beforeSession = p.punchTime != 0 ? p.punchTime : p.getUrlTime;
  map["getSessionDt"] = timeDifference(p.getSessionTime, beforeSession);
  const int64_t beforeData = p.getSessionTime != 0 ? p.getSessionTime : beforeSession;
  map["getFirstDataDt"] = timeDifference(p.firstDataTime, beforeData);
  return map;
}

}  // namespace vnet::statistics
