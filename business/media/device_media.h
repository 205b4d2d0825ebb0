// The records a business player keeps and hands out about the media it
// plays: who a caller means (DeviceMediaID), what the player keeps per engine
// data id (DeviceMediaInfo and its render entries), the start arguments, the
// per-device playback parameters and the file report of a recording or a
// user snapshot.
//
// Ownership: DeviceMediaInfo is shared between the player's media list and
// whoever looked it up; the render entries belong to their media. The other
// records are plain values.
//
// Threads: a DeviceMediaInfo's render map, status-bit map and collectors are
// guarded by its own reader-writer lock (shared for look-ups, exclusive for
// insertions and erasures); the talk media's deviceID and skipStatistics are
// written under that lock too, since the talk paths run on several threads.
// The stop reason, the preview quality and the render-statistics value are
// written and read under the lock as well; the device player's fields
// (detection region, motor flag, connection kind, low-frame-rate ratio,
// lens mask) likewise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/rw_lock.h"
#include "foundation/thread_annotations.h"
#include "media/player/snapshot_types.h"
#include "net/statistics/kernel_data_collector.h"
#include "net/statistics/log_data_collect.h"

namespace vbusiness::media {

// One rendering of one device channel, in the caller's terms.
struct DeviceMediaID {
  std::string deviceID;
  int32_t channelID = -1;       // channel index; -1 none
  int64_t renderHandle = 0;     // unique per rendering; keys the render-manager registries; 0 none
  int64_t window = 0;           // the native window the video is drawn into
  bool skipStatistics = false;  // no kernel-data or play-log collector for this media
};

// One render handle of a media.
struct RenderEntry {
  int32_t channel = -1;
  bool muted = false;
  float volume = 0.0f;  // the volume to restore on unmute
  int64_t window = 0;
};

// What the business player keeps per engine data id.
struct DeviceMediaInfo {
  int32_t firstValue = -1;                   // reported in the all-status record
  int32_t renderStatistics = 0;              // kept from the render's statistics on a stream notice
  std::array<int32_t, 5> detectionRegion{};  // written by the device player
  int32_t motorFlag = 0;                     // written by the device player
  int32_t connectionKind = 0;                // written by the device player
  double lowFpsRatio = -1.0;                 // written by the device player
  int32_t stopReason = 0;
  int32_t previewQuality = -1;
  int32_t lensMask = 0;  // the device player's lens-mask state; nothing sets it for the SDK
  std::string deviceID;
  bool skipStatistics = false;

  mutable vutil::threads::RWLock lock;
  std::shared_ptr<vnet::statistics::KernelDataCollector> kernelCollector ZEL_GUARDED_BY(lock);
  std::shared_ptr<vnet::statistics::LogDataCollect> logCollector ZEL_GUARDED_BY(lock);
  std::unordered_map<int64_t, RenderEntry> renders ZEL_GUARDED_BY(lock);
  // Status bits accumulated per render handle since the last take.
  std::unordered_map<int64_t, uint32_t> statusBits ZEL_GUARDED_BY(lock);
};

// Start arguments of one start; the play type says which kind it is.
struct BizStartArgs {
  virtual ~BizStartArgs() = default;
};
struct PreviewStartArgs : BizStartArgs {
  int32_t quality = -1;  // -1 none
};
struct PlaybackStartArgs : BizStartArgs {
  int64_t startTime = -1;  // -1 none
  int64_t endTime = -1;
};

// Per-device playback settings; the device player derives its own from it.
struct PlaybackParams {
  virtual ~PlaybackParams() = default;
  int32_t speedNumerator = 0;
  int32_t speedDenominator = 0;
};

// What a snapshot asks of the engine: picture kind (0 a user snapshot, 1 the
// last-frame picture taken at start), then two values the engine reads
// (the callers pass 0 and 3), then the file path.
using SnapshotParams = vmedia::player::SnapshotRequest;

inline constexpr int32_t kFileKindRecording = 1;
inline constexpr int32_t kFileKindSnapshot = 2;

// The report of a finished recording or user snapshot.
struct DevMediaFileEntry {
  int32_t channel = -1;
  int64_t renderHandle = 0;
  std::string path;
};
struct DevMediaFileInfo {
  int32_t code = 0;  // recordCode or snapshotCode of the engine's code
  int32_t kind = 0;  // kFileKindRecording or kFileKindSnapshot
  std::string deviceID;
  std::vector<DevMediaFileEntry> files;  // one entry per report
};

}  // namespace vbusiness::media
