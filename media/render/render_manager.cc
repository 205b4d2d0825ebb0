/*
 * Keeps three separate tables of callback bundles keyed by render handle, and turns a report about
 * a handle into a call of one function from that handle's bundle. Registering and unregistering
 * change a table and log the size it returns. The notify methods differ only in the table and the
 * member they name; notifyIn does the lookup and the call for all of them. Nothing is queued here,
 * so a bundle has to be registered before the first report it should receive.
 */
#include "media/render/render_manager.h"

#include <utility>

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

void RenderManager::registerAudioDataCallback(int64_t handle, const AudioDataCallbacks& callbacks) {
  size_t size = audioDataRegistry_.Register(handle, callbacks);
  logRegistry("register audio data", handle, size);
}

void RenderManager::unregisterAudioDataCallback(int64_t handle) {
  size_t size = audioDataRegistry_.Unregister(handle);
  logRegistry("unregister audio data", handle, size);
}

void RenderManager::registerStatisticsCallback(int64_t handle, const StatisticsCallbacks& callbacks) {
  size_t size = statisticsRegistry_.Register(handle, callbacks);
  logRegistry("register statistics", handle, size);
}

void RenderManager::unregisterStatisticsCallback(int64_t handle) {
  size_t size = statisticsRegistry_.Unregister(handle);
  logRegistry("unregister statistics", handle, size);
}

void RenderManager::logRegistry(const char* what, int64_t handle, size_t size) {
  // The handle and the size are cast to match %lld and %d, which a variadic call cannot check for
  // itself. With what as "register statistics", handle 7 and size 1, the text after the pointer is
  // "[7]register statistics callback, size:1".
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%lld]%s callback, size:%d", static_cast<void*>(this),
                  static_cast<long long>(handle), what, static_cast<int>(size));
}

// A registered bundle may leave any of its functions empty.
template <typename Registry, typename Member, typename... Args>
static void notifyIn(const Registry& registry, Member member, int64_t handle, Args&&... args) {
  // The member pointer selects the function, so one template serves bundles of three unrelated
  // types. The notify methods pass their named parameters, so the arguments travel as references
  // to the caller's values: a snapshot path, for example, must stay alive until this call returns.
  registry.Notify(handle, [&](const auto& bundle) {
    const auto& fn = bundle.*member;
    if (fn) fn(handle, std::forward<Args>(args)...);
  });
}

void RenderManager::notifyPlayTime(int64_t handle, int64_t frameTime, int64_t playMs) {
  notifyIn(statusRegistry_, &StatusCallbacks::playTime, handle, frameTime, playMs);
}

void RenderManager::notifyPlayPts(int64_t handle, int64_t pts) {
  notifyIn(statusRegistry_, &StatusCallbacks::playPts, handle, pts);
}

void RenderManager::notifyFlushed(int64_t handle) { notifyIn(statusRegistry_, &StatusCallbacks::flushed, handle); }

void RenderManager::notifySnapshotFinished(int64_t handle, bool ok, const std::string& path, SnapshotType type) {
  notifyIn(statusRegistry_, &StatusCallbacks::snapshotFinished, handle, ok, path, type);
}

void RenderManager::notifyFinished(int64_t handle) { notifyIn(statusRegistry_, &StatusCallbacks::finished, handle); }

// The frame pointer is handed on as it came, with no copy and no ownership taken here.
void RenderManager::notifyAudioFrame(int64_t handle, const Frame* frame) {
  notifyIn(audioDataRegistry_, &AudioDataCallbacks::audioFrame, handle, frame);
}

void RenderManager::notifyAudioFrameInfo(int64_t handle, const AudioFrameInfo* info) {
  notifyIn(audioDataRegistry_, &AudioDataCallbacks::audioFrameInfo, handle, info);
}

void RenderManager::notifyAbnormal(int64_t handle, RenderAbnormalType kind) {
  notifyIn(statisticsRegistry_, &StatisticsCallbacks::abnormal, handle, kind);
}

void RenderManager::notifyFrameRate(int64_t handle, int fps) {
  notifyIn(statisticsRegistry_, &StatisticsCallbacks::frameRate, handle, fps);
}

void RenderManager::notifyAbnormalRatio(int64_t handle, double ratio) {
  notifyIn(statisticsRegistry_, &StatisticsCallbacks::abnormalRatio, handle, ratio);
}

}  // namespace vmedia::render
