// A render manager for running whole pipelines on real threads: its
// renders consume their frame queues on threads of their own and report
// their end from there, as the real one does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "media/frame/frame_queue.h"
#include "media/render/render_manager.h"

namespace vmedia::player::test {

class ThreadedRenderManager : public render::RenderManager {
 public:
  ~ThreadedRenderManager() override {
    std::map<int64_t, std::shared_ptr<Render>> renders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renders.swap(renders_);
    }
    for (auto& [handle, render] : renders) render->Join();
  }

  // A handle added again keeps its render and takes the new queues.
  void addProgram(const render::RenderProgram& program) override {
    if (Find(program.handle)) {
      updateProgram(program);
      return;
    }
    auto render = std::make_shared<Render>();
    render->video = program.videoQueue;
    render->audio = program.audioQueue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renders_[program.handle] = render;
    }
    render->thread = std::thread([this, render, handle = program.handle] { Run(*render, handle); });
  }
  void updateProgram(const render::RenderProgram& program) override {
    if (auto render = Find(program.handle)) {
      std::lock_guard<std::mutex> lock(render->mutex);
      render->video = program.videoQueue;
      render->audio = program.audioQueue;
    }
  }
  // Stop modes answer "later": the render thread reports finished.
  int setRenderMode(int64_t handle, unsigned mode) override {
    auto render = Find(handle);
    if (!render) return 0;
    std::lock_guard<std::mutex> lock(render->mutex);
    render->mode = mode;
    render->wake.notify_all();
    return mode == 4 || mode == 5 ? -2 : 0;
  }
  int flush(int64_t) override { return 0; }
  void getRenderStatus(int64_t handle, render::RenderStatus* out) override {
    if (auto render = Find(handle)) {
      std::lock_guard<std::mutex> lock(render->mutex);
      out->lastVideoPts = render->lastVideoPts;
      out->videoClockRate = render->clockRate;
    }
  }

  int64_t Shown(int64_t handle) {
    auto render = Find(handle);
    return render ? render->shown.load() : 0;
  }

 private:
  struct Render {
    void Join() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
        wake.notify_all();
      }
      if (thread.joinable()) thread.join();
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<FrameQueue> video, audio;
    unsigned mode = 0;
    bool quit = false;
    int64_t lastVideoPts = -1;
    int32_t clockRate = 1;
    std::atomic<int64_t> shown{0};
    std::thread thread;
  };

  std::shared_ptr<Render> Find(int64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = renders_.find(handle);
    return it == renders_.end() ? nullptr : it->second;
  }

  // Takes the front frame of a queue, as the render, its one consumer, does:
  // without the queue's lock, which Next takes itself for a queue that keeps
  // its last frame. False when it is empty.
  static bool Consume(FrameQueue* queue, int64_t* pts, int32_t* rate) {
    if (queue == nullptr) return false;
    Frame* frame = queue->Peek();
    if (frame != nullptr) {
      if (pts != nullptr) *pts = frame->Pts();
      if (rate != nullptr) *rate = frame->clockRate;
      queue->Next();
    }
    return frame != nullptr;
  }

  void Run(Render& render, int64_t handle) {
    std::unique_lock<std::mutex> lock(render.mutex);
    while (!render.quit) {
      if (render.mode == 4) break;
      if (render.mode == 1 || render.mode == 5) {
        int64_t pts = -1;
        int32_t rate = 1;
        const bool video = Consume(render.video.get(), &pts, &rate);
        bool audio = false;
        while (Consume(render.audio.get(), nullptr, nullptr)) audio = true;
        // Only pictures with a time count as shown.
        if (video && pts != -1) {
          render.lastVideoPts = pts;
          render.clockRate = rate;
          ++render.shown;
        }
        if (!video && !audio && render.mode == 5) break;
      }
      render.wake.wait_for(lock, std::chrono::milliseconds(2));
    }
    const bool report = !render.quit;
    lock.unlock();
    if (report) notifyFinished(handle);
  }

  std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<Render>> renders_;
};

}  // namespace vmedia::player::test
