// VideoRenderManager: the VideoRenders of the process on "VideoThread"s of
// at most 8 renders each; a thread stops with its last render and its
// object goes with its last handle. Made by the render manager on the first
// program with video and kept for the life of the process.
//
// Thread safety: every member may be called from any thread. Per-handle
// operations find the render under the pool's locks and run it without
// one; a removal may join a video thread, so it never runs on one.
#pragma once

#include <cstdint>
#include <memory>

#include "media/render/av_sync.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_manager.h"
#include "media/render/render_thread.h"
#include "media/render/video_render.h"

namespace vmedia::render {

constexpr size_t kRendersPerVideoThread = 8;

class VideoRenderManager {
 public:
  VideoRenderManager();
  ~VideoRenderManager();

  // prepare: settings stored before the render existed, or null.
  void addRender(const RenderProgram& program, std::shared_ptr<AVSync> sync, std::shared_ptr<PrepareInfo> prepare,
                 VideoRenderCB* callbacks);
  void updateRender(const RenderProgram& program, std::shared_ptr<AVSync> sync, std::shared_ptr<PrepareInfo> prepare,
                    VideoRenderCB* callbacks);
  bool removeRender(int64_t handle);

  template <typename Fn>
  int apply(int64_t handle, Fn&& fn) {
    return pool_->apply(handle, std::forward<Fn>(fn)) ? 0 : -1;
  }
  std::shared_ptr<VideoRender> find(int64_t handle) { return pool_->find(handle); }
  bool isFlushing(int64_t handle);
  bool isFinished(int64_t handle);

  void stopAll() { pool_->stopAll(); }
  RenderThreadPool<VideoRender>& pool() { return *pool_; }

 private:
  std::shared_ptr<RenderThreadPool<VideoRender>> pool_;
};

}  // namespace vmedia::render
