#include "media/render/video_render_manager.h"

namespace vmedia::render {

VideoRenderManager::VideoRenderManager()
    : pool_(RenderThreadPool<VideoRender>::create("VideoThread", kRendersPerVideoThread, false)) {}

VideoRenderManager::~VideoRenderManager() { pool_->stopAll(); }

void VideoRenderManager::addRender(const RenderProgram& program, std::shared_ptr<AVSync> sync,
                                   std::shared_ptr<PrepareInfo> prepare, VideoRenderCB* callbacks) {
  auto render = std::make_shared<VideoRender>(program.handle, program.window, std::move(sync));
  // The order matters: the display type must be known before the input
  // queue makes the display, and the display must exist for the rest.
  if (prepare) {
    if (prepare->displayParam) render->setDisplayParam(prepare->displayParam);
    render->setDisplayType(prepare->displayType);
  }
  render->setInputQueue(program.videoQueue);
  if (prepare && prepare->displayInfo) render->setDisplayInfo(prepare->displayInfo);
  render->setCallbacks(callbacks);
  if (prepare) {
    render->setScaleMode(prepare->scaleMode, prepare->scaleRatio);
    render->setTransformType(prepare->transformType);
  }
  pool_->attach(program.handle, program.videoQueue, render);
}

void VideoRenderManager::updateRender(const RenderProgram& program, std::shared_ptr<AVSync> sync,
                                      std::shared_ptr<PrepareInfo> prepare, VideoRenderCB* callbacks) {
  if (pool_->rebind(program.handle, program.videoQueue)) return;
  if (!program.videoQueue) return;
  addRender(program, std::move(sync), std::move(prepare), callbacks);
  pool_->apply(program.handle, [](VideoRender& r) { r.setRenderMode(kRenderPlay); });
}

bool VideoRenderManager::removeRender(int64_t handle) { return pool_->remove(handle); }

bool VideoRenderManager::isFlushing(int64_t handle) { return pool_->isFlushing(handle); }

bool VideoRenderManager::isFinished(int64_t handle) { return pool_->isFinished(handle); }

}  // namespace vmedia::render
