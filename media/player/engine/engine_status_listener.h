// EngineStatusListener: what an engine reports to its owner (the Player),
// and the small records those reports carry.
//
// The engine calls every slot on the thread that steps it (the media master
// thread or the player's own thread). Argument records are only read during
// the call; a listener that wants them later copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/frame/media_id.h"
#include "media/player/snapshot_types.h"

namespace vmedia::player {

// A run state or stream state with its reason: {runState, reason} for a
// program, {state, error} for a stream.
struct StatusRecord {
  int32_t status = 0;
  int32_t error = 0;
};

struct RecordEvent {
  bool ok = false;
  int32_t code = 0;
  std::string path;
};

// The media information of a stream as the engine passes it on; the owner
// stores it and shares the payload.
struct MediaInfoRecord {
  int32_t type = 0;
  int32_t size = 0;
  std::shared_ptr<void> data;
};

struct VideoInfo {
  int32_t codec = -1;
  int64_t value = 0;
  int32_t extra = 0;
};

class EngineStatusListener {
 public:
  virtual ~EngineStatusListener() = default;

  virtual void OnProgramFinished(const StatusRecord& status, const MediaID& id) = 0;
  virtual void OnProgramStatus(const StatusRecord& status, const MediaID& id) = 0;
  virtual void OnRecordEvent(const RecordEvent& event, const MediaID& id) = 0;
  virtual void OnSnapshotResult(const SnapshotStatus& status, const MediaID& id) = 0;
  virtual void OnPlayTime(int64_t playTime, int64_t extra, const MediaID& id) = 0;
  virtual void OnRecordDuration(int64_t ms, const MediaID& id) = 0;
  virtual void OnVolume(float volume, const MediaID& id) = 0;
  virtual void OnAudioLevel(float level, const MediaID& id) = 0;
  virtual void OnSessionStatus(int32_t status, const MediaID& id) = 0;
  virtual void OnDataStatistics(int64_t totalBytes, int64_t intervalBytes, double bytesPerSecond,
                                const MediaID& id) = 0;
  virtual void OnVideoEvent(int32_t event, const MediaID& id) = 0;
  virtual void OnMediaInfo(const MediaInfoRecord& info, const MediaID& id) = 0;
  virtual void OnVideoInfo(const VideoInfo& info, const MediaID& id) = 0;
  virtual void OnDataOutError(const std::string& path, const MediaID& id) = 0;
  virtual void OnStreamNotice(const MediaID& id) = 0;
  // One image of a multi snapshot (ok, with its path) or its end (not ok,
  // with the code).
  virtual void OnMultiSnapshotImage(const RecordEvent& image, const MediaID& id) = 0;
  virtual void OnDecodeEvent(int32_t width, int32_t height, const MediaID& id) = 0;
  virtual bool OnSourceQuery(const MediaID& id, int64_t a, int64_t b) = 0;
  // The decoder met a codec change; the owner restarts the stream.
  virtual void OnDecoderRestart(const MediaID& id) = 0;
};

}  // namespace vmedia::player
