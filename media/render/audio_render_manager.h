// AudioRenderManager: every AudioRender of the process, on one thread
// "AudioThread" that stops with its last render and starts again with the
// next one. Made by the render manager on the first program with audio and
// kept for the life of the process.
//
// Thread safety: every member may be called from any thread. Per-handle
// operations find the render under the pool's locks and run it without
// one; a removal may join the audio thread, so it never runs on it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/render/audio_render.h"
#include "media/render/av_sync.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_manager.h"
#include "media/render/render_thread.h"

namespace vmedia::render {

template <>
struct RenderHooks<AudioRender> {
  static void setWake(AudioRender& render, std::shared_ptr<vutil::threads::Semaphore> wake) {
    render.setSignal(std::move(wake));
  }
  static int64_t nextWait(AudioRender& render) { return render.nextWait(); }
};

class AudioRenderManager {
 public:
  AudioRenderManager();
  ~AudioRenderManager();

  void addRender(const RenderProgram& program, std::shared_ptr<AVSync> sync, AudioRenderCB* callbacks);
  // A new queue for an existing render, render mode 4 for a program without
  // audio, or a new render (played at once) for one that has none yet.
  void updateRender(const RenderProgram& program, std::shared_ptr<AVSync> sync, AudioRenderCB* callbacks);
  bool removeRender(int64_t handle);

  // 0, or -1 when the handle has no render.
  template <typename Fn>
  int apply(int64_t handle, Fn&& fn) {
    return pool_->apply(handle, std::forward<Fn>(fn)) ? 0 : -1;
  }
  int getLatency(int64_t handle);
  bool isFlushing(int64_t handle);
  bool isFinished(int64_t handle);

  void stopAll() { pool_->stopAll(); }
  RenderThreadPool<AudioRender>& pool() { return *pool_; }

 private:
  std::shared_ptr<RenderThreadPool<AudioRender>> pool_;
};

}  // namespace vmedia::render
