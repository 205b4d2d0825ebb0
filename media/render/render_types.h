// Small records and enumerations the renders exchange with the render
// manager, the player engine and the business players.
#pragma once

#include <cstdint>

namespace vmedia::render {

// What a snapshot request asked for; carried back unchanged with its result.
enum SnapshotType : int32_t {
  kSnapshotNow = 0,         // write the current frame now
  kSnapshotNextFrame = 1,   // write the next frame shown
  kSnapshotFirstFrame = 2,  // write the first frame shown
  kSnapshotMultiImage = 3,  // one image of a multi snapshot
  kSnapshotNowAlt = 4,      // as 0; kept apart because callers tell them apart
  kSnapshotByRenderManager = 8,
};

// Why the statistics callback calls a render abnormal.
enum RenderAbnormalType : int32_t {
  kRenderAbnormalWholeHistory = 0,  // abnormal frame rate over the whole history
  kRenderAbnormalRecent = 1,        // abnormal over the newest 8 seconds
  kRenderAbnormalNothingShown = 2,  // nothing rendered for more than 30 s
};

// How a handle's frame-rate statistics are reported and judged. The engine
// keeps one per program; the business players fill it with 2000, 5, 67, 50, 10.
struct PlayRateRule {
  int32_t reportIntervalMs = 2000;
  int32_t reportStartSec = -1;  // -1: from the start
  int32_t reportStopSec = -1;   // -1: without end
  int32_t abnormalPercent = 50;
  int32_t historySeconds = 10;
};

// The description of a block of audio handed to the output: a frame it wrote,
// or the silence it wrote in place of a frame that was not ready.
struct AudioFrameInfo {
  int32_t sampleRate = 8000;
  int32_t channels = 0;
  int32_t samples = 0;
  int32_t lineSize = 0;  // bytes of the first data plane
  int32_t clockRate = 1;
  int64_t pts = -1;
  int64_t renderTime = 0;
  int32_t renderTimeBase = 1;  // 1000000 when renderTime is in µs
};

}  // namespace vmedia::render
