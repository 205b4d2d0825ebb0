// The one way the engine reaches the render manager: the process-wide
// RenderManagerWindows, which a test replaces with its own for a scope.
//
// Thread safety: engineRenderManager() may be called from any thread; the
// override is installed before the engines under test run and removed after.
#pragma once

#include "media/render/render_manager.h"

namespace vmedia::player {

render::RenderManager& engineRenderManager();

class ScopedEngineRenderManager {
 public:
  explicit ScopedEngineRenderManager(render::RenderManager& manager);
  ~ScopedEngineRenderManager();
  ScopedEngineRenderManager(const ScopedEngineRenderManager&) = delete;
  ScopedEngineRenderManager& operator=(const ScopedEngineRenderManager&) = delete;

 private:
  render::RenderManager* previous_;
};

}  // namespace vmedia::player
