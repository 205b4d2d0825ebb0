/*
 * Forwards calls by handle to one shared render pool, building a render and giving it its
 * callbacks and queue before the pool attaches it.
 */
#include "media/render/audio_render_manager.h"

namespace vmedia::render {

AudioRenderManager::AudioRenderManager()
    : pool_(RenderThreadPool<AudioRender>::create("AudioThread", SIZE_MAX, true)) {}

AudioRenderManager::~AudioRenderManager() { pool_->stopAll(); }

void AudioRenderManager::addRender(const RenderProgram& program, std::shared_ptr<AVSync> sync,
                                   AudioRenderCB* callbacks) {
  auto render = std::make_shared<AudioRender>(program.handle, program.window, std::move(sync));
  render->setCallbacks(callbacks);
  render->setInputQueue(program.audioQueue);
  pool_->attach(program.handle, program.audioQueue, render);
}

void AudioRenderManager::updateRender(const RenderProgram& program, std::shared_ptr<AVSync> sync,
                                      AudioRenderCB* callbacks) {
  // A successful rebind ends the update. Otherwise a program without an audio queue is left
  // without a render.
  if (pool_->rebind(program.handle, program.audioQueue)) return;
  if (!program.audioQueue) return;
  addRender(program, std::move(sync), callbacks);
  // addRender queues no render mode and mode_ starts at 0, so play has to be requested here.
  pool_->apply(program.handle, [](AudioRender& r) { r.setRenderMode(1); });  // play
}

bool AudioRenderManager::removeRender(int64_t handle) { return pool_->remove(handle); }

int AudioRenderManager::getLatency(int64_t handle) {
  // The shared pointer keeps the render alive through the query even if another thread removes the
  // handle meanwhile.
  std::shared_ptr<AudioRender> render = pool_->find(handle);
  return render ? render->getLatency() : -1;
}

bool AudioRenderManager::isFlushing(int64_t handle) { return pool_->isFlushing(handle); }

bool AudioRenderManager::isFinished(int64_t handle) { return pool_->isFinished(handle); }

}  // namespace vmedia::render
