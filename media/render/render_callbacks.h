// The callback records the render manager builds once and hands to every
// render and AVSync, and the bundles business players register per handle.
//
// A record's functions are set once, before any render holds the record, and
// never changed afterwards, so renders call them from their own threads
// without a lock. Each function receives the render handle it reports about;
// the render manager behind it looks the handle up in the matching registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/render/render_types.h"

namespace vmedia {
class Frame;
}

namespace vmedia::render {

// Filled by the render manager, called by a video render.
struct VideoRenderCB {
  // (handle, the shown frame's time value, ms of stream time since the first
  // shown frame)
  std::function<void(int64_t, int64_t, int64_t)> playTime;
  std::function<void(int64_t, int64_t)> playPts;  // (handle, pts)
  std::function<void(int64_t)> flushed;           // its flush command has run
  std::function<void(int64_t)> finished;
  std::function<void(int64_t, bool, const std::string&, SnapshotType)> snapshotFinished;
};

// Filled by the render manager, called by an audio render and its output.
struct AudioRenderCB {
  std::function<void(int64_t)> flushed;   // fill thread: its flush is done
  std::function<void(int64_t)> finished;  // render thread
  // Fill thread, for every frame written to the device.
  std::function<void(int64_t, const Frame*)> audioFrame;
  // Fill thread, for every block of silence written in place of a frame.
  std::function<void(int64_t, const AudioFrameInfo*)> audioFrameInfo;
};

// Filled by the render manager, called by AVSync.
struct StatisticsCB {
  std::function<void(int64_t, RenderAbnormalType)> abnormal;
  std::function<void(int64_t, int)> frameRate;
  std::function<void(int64_t, double)> abnormalRatio;
};

// Registered by a business player for the render handles of its media.
struct AudioDataCallbacks {
  std::function<void(int64_t handle, const Frame* frame)> audioFrame;
  std::function<void(int64_t handle, const AudioFrameInfo* info)> audioFrameInfo;
};

// Registered by a business player for the render handles of its media.
struct StatisticsCallbacks {
  std::function<void(int64_t handle, RenderAbnormalType kind)> abnormal;
  std::function<void(int64_t handle, int fps)> frameRate;
  std::function<void(int64_t handle, double ratio)> abnormalRatio;
};

}  // namespace vmedia::render
