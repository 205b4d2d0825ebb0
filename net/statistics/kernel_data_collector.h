// KernelDataCollector traces the start-up of one play as a kernel data
// event: the event begins when the play starts, each named start-up stage
// becomes a phase with its duration and result, and the event ends with
// parameters that describe the connection and the device.
//
// Thread safety: a collector belongs to its player and is called from the
// player's callbacks only, never from two threads at once; it has no lock.
// The event generator behind it is locked.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/clock.h"
#include "net/statistics/data_event.h"

namespace vnet::statistics {

// The library's monotonic millisecond clock: the foundation's, so that a
// test's manual clock drives it.
using vutil::steadyClockMs;

enum KernelStage : int32_t {
  kStageGetUrl = 2,
  kStageBuffering = 3,
  kStageReady = 4,
  kStageCsIndex = 6,
  kStageCsDataUnit = 7,
  kStageCsDataParse = 8,
  kStageCsCached = 9,
};

enum KernelKind : int32_t {
  kKindPreview = 1,
  kKindPlayback = 2,
  kKindCloudStorage = 4,
  kKindAudio = 4096,
};

// The connection facts the player learns; times in steady ms, 0 when unset.
struct KernelConnectTimes {
  bool preRelay = false;
  int32_t connectionType = 0;  // 1 relay, 2 P2P
  int32_t retryCount = 0;
  int64_t punchTime = 0;
  int64_t getSessionTime = 0;
  int64_t firstDataTime = 0;
};

struct KernelDataParams {
  bool preRelay = false;
  int32_t kind = 0;
  int32_t quality = -1;  // 0 VGA, 2 HD, 3 third stream
  int32_t connectionType = 0;
  int32_t retryCount = 0;
  int64_t getUrlTime = 0;
  int64_t punchTime = 0;
  int64_t getSessionTime = 0;
  int64_t firstDataTime = 0;
  std::string p2pConnectionVersion;
  std::string relayConnectionVersion;
  std::string deviceSoftwareVersion;
  std::string streamVersion;
  std::string strategyVersion;
  std::string playbackVersion;
  std::string kindName;
  std::string deviceModel;
};

// The phase name of a stage, or "" for a stage without one.
std::string kernelStageName(int32_t stage);
// The event name of a kind, or "".
std::string kernelKindName(int32_t kind);

class KernelDataCollector {
 public:
  KernelDataCollector() = default;

  void SetKind(int32_t kind);
  // Begins the event; nothing when one runs or no kind is set.
  void Start();
  void SetParams(const KernelConnectTimes& times);
  // The player entered newStage; result is that of the stage that ends.
  void SetGetUrlTime(int32_t newStage, int32_t result);
  // Ends the event (or cancels it when the stage it ends in has no name).
  void End(int32_t result);

  // The player fills the versions, the model and the quality directly.
  KernelDataParams& params() { return params_; }
  uint32_t eventId() const { return eventId_; }
  int32_t currentStage() const { return stage_; }

  // The parameters End reports, sorted by key.
  DataParams BuildParams() const;

 private:
  // Closes the current stage: true with its name and duration when it has
  // a name (the next stage then starts now), false and no change otherwise.
  bool CloseStage(std::string* name, int64_t* durationMs);
  void Reset();

  uint32_t eventId_ = 0;
  int32_t stage_ = 0;
  int64_t stageStart_ = 0;
  KernelDataParams params_;
};

}  // namespace vnet::statistics
