/*
 * Hands engines the render manager a live scope object installed, or else one process-wide
 * instance built on first need.
 */
#include "media/player/engine_render_manager.h"

#include <atomic>

namespace vmedia::player {

namespace {
// Borrowed, so an installed manager must outlive its scope.
std::atomic<render::RenderManager*> g_override{nullptr};
}

render::RenderManager& engineRenderManager() {
  if (render::RenderManager* manager = g_override.load(std::memory_order_acquire)) return *manager;
  static render::RenderManager processManager;
  return processManager;
}

ScopedEngineRenderManager::ScopedEngineRenderManager(render::RenderManager& manager)
    : previous_(g_override.exchange(&manager, std::memory_order_acq_rel)) {}

// Restores whatever the constructor displaced, so nested scopes must end in reverse order.
ScopedEngineRenderManager::~ScopedEngineRenderManager() { g_override.store(previous_, std::memory_order_release); }

}  // namespace vmedia::player
