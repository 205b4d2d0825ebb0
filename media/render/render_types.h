// Small enumerations the renders report through the render manager's
// registries; the player engine and the business players read them.
#pragma once

#include <cstdint>

namespace vmedia::render {

// What a snapshot request asked for; carried back unchanged with its result.
enum SnapshotType : int32_t {
  kSnapshotNow = 0,           // write the current frame now
  kSnapshotNextFrame = 1,     // write the next frame shown
  kSnapshotFirstFrame = 2,    // write the first frame shown
  kSnapshotMultiImage = 3,    // one image of a multi snapshot
  kSnapshotNowAlt = 4,        // as 0; kept apart because callers tell them apart
  kSnapshotByRenderManager = 8,
};

// Why the statistics callback calls a render abnormal.
enum RenderAbnormalType : int32_t {
  kRenderAbnormalWholeHistory = 0,  // abnormal frame rate over the whole history
  kRenderAbnormalRecent = 1,        // abnormal over the newest 8 seconds
  kRenderAbnormalNothingShown = 2,  // nothing rendered for more than 30 s
};

}  // namespace vmedia::render
