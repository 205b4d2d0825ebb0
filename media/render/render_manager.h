// The render manager: the renders of every render handle, and the registries
// through which the renders report to whoever registered for a handle.
//
// This header holds the registry half that the player engine and the
// business players call. The engine registers a handle's status callbacks
// just before it adds the handle's program and unregisters them when it
// removes it; reports for a handle without an entry are dropped, and the
// manager never removes entries itself.
//
// Thread safety: registration and the notify functions may be called from
// any thread. A notify function copies the handle's bundle out under the
// registry's lock and calls it after releasing it, on the reporting thread
// (a render thread or an audio output's fill thread); so a registered
// function may unregister itself. The three registries are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/render/callback_registry.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_types.h"

namespace vmedia::render {

// Reports about one render handle, registered by the player engine.
struct StatusCallbacks {
  // frameTime: the time value the shown frame carries; playMs: stream time
  // since the first frame the video render showed.
  std::function<void(int64_t handle, int64_t frameTime, int64_t playMs)> playTime;
  std::function<void(int64_t handle, int64_t pts)> playPts;
  std::function<void(int64_t handle)> flushed;
  std::function<void(int64_t handle, bool ok, const std::string& path, SnapshotType type)> snapshotFinished;
  std::function<void(int64_t handle)> finished;
};

class RenderManager {
 public:
  virtual ~RenderManager() = default;

  // Adds or replaces the status callbacks of a handle.
  virtual void registerStatusCallback(int64_t handle, const StatusCallbacks& callbacks);
  // Removes them; an unknown handle changes nothing.
  virtual void unregisterStatusCallback(int64_t handle);
  // The same for the audio-data and statistics reports of a handle.
  virtual void registerAudioDataCallback(int64_t handle, const AudioDataCallbacks& callbacks);
  virtual void unregisterAudioDataCallback(int64_t handle);
  virtual void registerStatisticsCallback(int64_t handle, const StatisticsCallbacks& callbacks);
  virtual void unregisterStatisticsCallback(int64_t handle);

  // Reports for a handle: each runs the registered function when the handle
  // has an entry and the function is set, else does nothing.
  void notifyPlayTime(int64_t handle, int64_t frameTime, int64_t playMs);
  void notifyPlayPts(int64_t handle, int64_t pts);
  void notifyFlushed(int64_t handle);
  void notifySnapshotFinished(int64_t handle, bool ok, const std::string& path, SnapshotType type);
  void notifyFinished(int64_t handle);
  void notifyAudioFrame(int64_t handle, const Frame* frame);
  void notifyAudioFrameInfo(int64_t handle, const AudioFrameInfo* info);
  void notifyAbnormal(int64_t handle, RenderAbnormalType kind);
  void notifyFrameRate(int64_t handle, int fps);
  void notifyAbnormalRatio(int64_t handle, double ratio);

 protected:
  CallbackRegistry<StatusCallbacks> statusRegistry_;
  CallbackRegistry<AudioDataCallbacks> audioDataRegistry_;
  CallbackRegistry<StatisticsCallbacks> statisticsRegistry_;

 private:
  void logRegistry(const char* what, int64_t handle, size_t size);
};

}  // namespace vmedia::render
