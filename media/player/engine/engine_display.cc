// Display settings of one render, handed straight to the render manager:
// they change how a window shows its program, not what the pipeline does,
// and the render manager locks for itself, so no message is posted.
#include "foundation/log.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {
namespace {
constexpr const char* kTag = "Engine";
}  // namespace

bool Engine::SetDisplayInfo(std::shared_ptr<render::DisplayInfo> info, int64_t renderHandle, int32_t mode) {
  if (!info) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] set display mode:%d:%d", static_cast<void*>(this), mode, info->type);
  engineRenderManager().setDisplayInfo(renderHandle, std::move(info));
  return true;
}

bool Engine::SetDisplayParam(std::shared_ptr<render::DisplayParam> param, int64_t renderHandle, int32_t mode) {
  if (!param) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] set display mode:%d:%d", static_cast<void*>(this), mode,
                  param->displayMode);
  engineRenderManager().setDisplayParam(renderHandle, std::move(param));
  return true;
}

bool Engine::SetScaleMode(uint32_t scaleMode, double ratio, int64_t renderHandle, int32_t mode) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] set scale mode:%d", static_cast<void*>(this), mode);
  engineRenderManager().setScaleMode(renderHandle, static_cast<int>(scaleMode), ratio);
  return true;
}

bool Engine::RepaintWindow(int64_t renderHandle) {
  engineRenderManager().onPaint(renderHandle);
  return true;
}

bool Engine::ResizeWindow(int64_t renderHandle) {
  engineRenderManager().onSize(renderHandle);
  return true;
}

}  // namespace vmedia::player
