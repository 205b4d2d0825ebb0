/*
 * Keeps one atomic pointer that a scope swaps in and later puts back, and falls back to the
 * process-wide instance while that pointer is null.
 */
#include "media/player/engine/engine_render_manager.h"

#include <atomic>

#include "media/render/render_manager_windows.h"

namespace vmedia::player {

namespace {
std::atomic<render::RenderManager*> g_override{nullptr};
}

render::RenderManager& engineRenderManager() {
  if (render::RenderManager* manager = g_override.load(std::memory_order_acquire)) return *manager;
  return *render::RenderManagerWindows::instance();
}

ScopedEngineRenderManager::ScopedEngineRenderManager(render::RenderManager& manager)
    : previous_(g_override.exchange(&manager, std::memory_order_acq_rel)) {}

// Puts back the earlier override, so nested scopes must end in reverse order.
ScopedEngineRenderManager::~ScopedEngineRenderManager() { g_override.store(previous_, std::memory_order_release); }

}  // namespace vmedia::player
