#include "media/render/render_manager.h"

#include "foundation/log.h"

namespace vmedia::render {

namespace {
constexpr const char* kTag = "RenderManager";
}

void RenderManager::registerStatusCallback(int64_t handle, const StatusCallbacks& callbacks) {
  size_t size = statusRegistry_.Register(handle, callbacks);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%lld]register status callback, size:%d", static_cast<void*>(this),
                  static_cast<long long>(handle), static_cast<int>(size));
}

void RenderManager::unregisterStatusCallback(int64_t handle) {
  size_t size = statusRegistry_.Unregister(handle);
  // The wording of this line is the system's own; log readers grep for it.
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%lld]uregister status callback, size:%d", static_cast<void*>(this),
                  static_cast<long long>(handle), static_cast<int>(size));
}

}  // namespace vmedia::render
