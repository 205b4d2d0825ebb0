// The render manager: the renders of every render handle, and the registries
// through which the renders report to whoever registered for a handle.
//
// This header holds the registry half that the player engine and the
// business players call. The engine registers a handle's status callbacks
// just before it adds the handle's program and unregisters them when it
// removes it; reports for a handle without an entry are dropped, and the
// manager never removes entries itself.
//
// Thread safety: registration may be called from any thread. The callbacks
// run on the render threads, without the registry's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/render/callback_registry.h"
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

 protected:
  CallbackRegistry<StatusCallbacks> statusRegistry_;
};

}  // namespace vmedia::render
