// The threads that step the renders, and the pool that spreads renders over
// them.
//
// RenderThread<Render> is one thread ("AudioThread" or "VideoThread") with
// the renders it steps, keyed by render handle. Each pass steps every
// render once, then sleeps until the earliest render needs it (its
// nextWakeDelay, at most a day) or until its wake Semaphore is posted: the
// renders' command queues and their input frame queues post it.
//
// RenderThreadPool<Render> assigns handles to threads, at most maxPerThread
// renders to a thread, and removes a render once it reports finished, on a
// short-lived detached thread so that a render thread is never asked to
// join itself. That thread reaches the pool through a guard the pool's
// destructor clears under its mutex, so a removal either ends before the
// pool goes or finds it gone: no removal outlives the pool (and logs or
// joins while the process tears down). Adding a render and starting its
// thread, and removing one and stopping a thread left empty, run under the
// thread's state mutex, so a thread runs whenever it holds renders.
//
// A Render provides (all called on its render thread, except the wake set-up):
//   void renderStep();  bool canSleep();  bool isFinished();
// and, through RenderHooks, its next wait in ms and the wake set-up.
// canSleep and nextWakeDelay run under the wake Semaphore's mutex and the
// map mutex, so they must not block or call back into the pool.
//
// Thread safety: the pool's members may be called from any thread; the
// finished function runs on a detached thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/thread_annotations.h"
#include "foundation/thread_name.h"
#include "media/frame/frame_queue.h"

namespace vmedia::render {

// An idle thread looks again at least once a day.
constexpr int64_t kMaxRenderWaitMs = 86400000;
constexpr int64_t kNoRenderWaitMs = 2147483647;

// How a thread reaches a render's wake-signal and wait; a render kind with
// other names for them specialises this.
template <typename Render>
struct RenderHooks {
  static void setWake(Render& render, std::shared_ptr<vutil::threads::Semaphore> wake) {
    render.setWakeSignal(std::move(wake));
  }
  static int64_t nextWait(Render& render) { return render.nextWakeDelay(); }
};

template <typename Render>
class RenderThread {
 public:
  RenderThread(std::string name, std::function<void(int64_t)> finished)
      : name_(std::move(name)), wake_(vutil::threads::makeSemaphore()), finished_(std::move(finished)) {}
  ~RenderThread() { stop(); }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  const std::string& name() const { return name_; }
  const std::shared_ptr<vutil::threads::Semaphore>& wake() const { return wake_; }

  void start() {
    vutil::MutexLock lock(stateMutex_);
    startLocked();
  }

  void stop() {
    vutil::MutexLock lock(stateMutex_);
    stopLocked();
  }

  // Inserts the render and starts the thread when it is not running; false
  // (the render dropped) when the handle already has one or an argument is
  // missing.
  bool addAndStart(int64_t handle, const std::shared_ptr<FrameQueue>& queue, const std::shared_ptr<Render>& render) {
    vutil::MutexLock lock(stateMutex_);
    const bool added = addRender(handle, queue, render);
    startLocked();
    wake_->PostAll();
    return added;
  }

  // Removes the handle's render; stops the thread when none is left. False
  // when the handle had none.
  bool removeAndStopIfEmpty(int64_t handle) {
    vutil::MutexLock lock(stateMutex_);
    bool removed = false;
    bool empty = false;
    {
      vutil::MutexLock map(mapMutex_);
      removed = renders_.erase(handle) != 0;
      if (removed) changed_ = true;
      empty = renders_.empty();
    }
    if (removed && empty) stopLocked();
    wake_->PostAll();
    return removed;
  }

  std::shared_ptr<Render> find(int64_t handle) {
    vutil::MutexLock map(mapMutex_);
    auto it = renders_.find(handle);
    return it == renders_.end() ? nullptr : it->second;
  }

  size_t size() {
    vutil::MutexLock map(mapMutex_);
    return renders_.size();
  }

  bool running() {
    vutil::MutexLock lock(stateMutex_);
    return thread_.joinable();
  }

  void post() { wake_->PostAll(); }

  // Tests: passes of the loop so far.
  int64_t passes() const { return passes_.load(); }

 private:
  bool addRender(int64_t handle, const std::shared_ptr<FrameQueue>& queue, const std::shared_ptr<Render>& render) {
    if (!queue || !render) return false;
    {
      vutil::MutexLock map(mapMutex_);
      if (!renders_.emplace(handle, render).second) return false;
      changed_ = true;
    }
    RenderHooks<Render>::setWake(*render, wake_);
    // The producer posts the data signal after each push, which is what an
    // idle render waits for.
    queue->SetDataSignal(wake_);
    return true;
  }

  void startLocked() ZEL_REQUIRES(stateMutex_) {
    if (thread_.joinable()) {
      vutil::logPrint(vutil::kLogDebug, name_, "%s already running", name_.c_str());
      return;
    }
    // Set before the thread exists, so a stop that follows at once is seen.
    running_.store(true);
    thread_ = std::thread([this] { loop(); });
  }

  void stopLocked() ZEL_REQUIRES(stateMutex_) {
    if (!thread_.joinable()) {
      vutil::logPrint(vutil::kLogDebug, name_, "%s already stopped", name_.c_str());
      return;
    }
    running_.store(false);
    wake_->PostAll();
    thread_.join();
    thread_ = std::thread();
    vutil::logPrint(vutil::kLogDebug, name_, "%s stopped", name_.c_str());
  }

  void loop() {
    vutil::threads::setThreadName(name_.c_str());
    while (running_.load()) {
      step();
      passes_.fetch_add(1);
      const int64_t wait = nextWait();
      const int64_t deadline = vutil::steadyClockMs() + wait;
      const auto passEnd = std::chrono::steady_clock::now();
      // Sleeps only when nothing is due; a render that became due sooner
      // since the wait was computed makes the thread look again at once.
      wake_->WaitUntil(deadline, [this, wait] { return running_.load() && allCanSleep() && nextWait() >= wait; });
      // At least 1 ms between passes, so renders with work due never spin;
      // a wait that already lasted that long adds nothing to a frame's
      // wake-up.
      const auto rest = std::chrono::milliseconds(1) - (std::chrono::steady_clock::now() - passEnd);
      if (rest > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(rest);
    }
  }

  void step() {
    {
      vutil::MutexLock map(mapMutex_);
      if (changed_) {
        working_ = renders_;
        changed_ = false;
      }
    }
    for (auto& [handle, render] : working_) {
      if (render->isFinished()) continue;
      render->renderStep();
      if (render->isFinished() && finished_) finished_(handle);
    }
  }

  // A render added since the last pass has not been stepped yet, so the
  // thread looks again before it trusts the answers.
  bool allCanSleep() {
    vutil::MutexLock map(mapMutex_);
    if (changed_) return false;
    return std::all_of(renders_.begin(), renders_.end(), [](const auto& entry) { return entry.second->canSleep(); });
  }

  int64_t nextWait() {
    int64_t wait = kNoRenderWaitMs;
    vutil::MutexLock map(mapMutex_);
    for (const auto& entry : renders_) wait = std::min(wait, RenderHooks<Render>::nextWait(*entry.second));
    return std::clamp<int64_t>(wait, 0, kMaxRenderWaitMs);
  }

  const std::string name_;
  const std::shared_ptr<vutil::threads::Semaphore> wake_;
  const std::function<void(int64_t)> finished_;

  vutil::Mutex stateMutex_ ZEL_ACQUIRED_BEFORE(mapMutex_);
  std::thread thread_ ZEL_GUARDED_BY(stateMutex_);
  std::atomic<bool> running_{false};
  std::atomic<int64_t> passes_{0};

  vutil::Mutex mapMutex_;
  std::unordered_map<int64_t, std::shared_ptr<Render>> renders_ ZEL_GUARDED_BY(mapMutex_);
  bool changed_ ZEL_GUARDED_BY(mapMutex_) = false;
  // Only the thread itself reads and rebuilds it.
  std::unordered_map<int64_t, std::shared_ptr<Render>> working_;
};

template <typename Render>
class RenderThreadPool {
 public:
  using Thread = RenderThread<Render>;

  // keepThreads: thread objects stay when their last render goes (the audio
  // thread is made once and kept); otherwise they are dropped.
  static std::shared_ptr<RenderThreadPool> create(std::string threadName, size_t maxPerThread, bool keepThreads) {
    return std::shared_ptr<RenderThreadPool>(new RenderThreadPool(std::move(threadName), maxPerThread, keepThreads));
  }

  ~RenderThreadPool() {
    {
      // Waits for a removal in progress; later ones find no pool.
      vutil::MutexLock lock(guard_->mutex);
      guard_->pool = nullptr;
    }
    stopAll();
  }

  // Gives the render a thread: the first with room, else a new one. A
  // handle that already has a render keeps it and the new one is dropped.
  void attach(int64_t handle, const std::shared_ptr<FrameQueue>& queue, const std::shared_ptr<Render>& render) {
    std::shared_ptr<Thread> thread;
    {
      vutil::MutexLock lock(mutex_);
      auto mapped = handles_.find(handle);
      if (mapped != handles_.end()) {
        thread = mapped->second;
      } else {
        for (Slot& slot : threads_) {
          if (slot.assigned < maxPerThread_) {
            thread = slot.thread;
            ++slot.assigned;
            break;
          }
        }
        if (!thread) {
          std::shared_ptr<RemovalGuard> guard = guard_;
          thread = std::make_shared<Thread>(threadName_, [guard](int64_t finishedHandle) {
            // Off the render thread: the removal may have to join it.
            std::thread([guard, finishedHandle] {
              vutil::MutexLock held(guard->mutex);
              if (guard->pool != nullptr) guard->pool->remove(finishedHandle);
            }).detach();
          });
          threads_.push_back({thread, 1});
        }
        handles_[handle] = thread;
      }
    }
    thread->addAndStart(handle, queue, render);
  }

  // Takes the handle's render out; a thread left without renders stops.
  // False when the handle has none.
  bool remove(int64_t handle) {
    std::shared_ptr<Thread> thread;
    {
      vutil::MutexLock lock(mutex_);
      auto mapped = handles_.find(handle);
      if (mapped == handles_.end()) return false;
      thread = mapped->second;
      handles_.erase(mapped);
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->thread != thread) continue;
        if (--it->assigned == 0 && !keepThreads_) threads_.erase(it);
        break;
      }
    }
    return thread->removeAndStopIfEmpty(handle);
  }

  std::shared_ptr<Render> find(int64_t handle) {
    std::shared_ptr<Thread> thread = threadOf(handle);
    return thread ? thread->find(handle) : nullptr;
  }

  // Runs fn(render) without a lock and wakes the render's thread; false
  // when the handle has no render.
  template <typename Fn>
  bool apply(int64_t handle, Fn&& fn) {
    std::shared_ptr<Thread> thread = threadOf(handle);
    std::shared_ptr<Render> render = thread ? thread->find(handle) : nullptr;
    if (!render) return false;
    std::forward<Fn>(fn)(*render);
    thread->post();
    return true;
  }

  // An existing render takes a new input queue (woken by its thread), or
  // stops (mode 4) when the program no longer has one. False when the
  // handle has no render.
  bool rebind(int64_t handle, const std::shared_ptr<FrameQueue>& queue) {
    std::shared_ptr<Thread> thread = threadOf(handle);
    std::shared_ptr<Render> render = thread ? thread->find(handle) : nullptr;
    if (!render) return false;
    if (queue) {
      render->setInputQueue(queue);
      queue->SetDataSignal(thread->wake());
    } else {
      render->setRenderMode(4);
    }
    thread->post();
    return true;
  }

  // A render that does not exist has no flush pending and has finished.
  bool isFlushing(int64_t handle) {
    std::shared_ptr<Render> render = find(handle);
    return render && render->isFlushing();
  }
  bool isFinished(int64_t handle) {
    std::shared_ptr<Render> render = find(handle);
    return !render || render->isFinished();
  }

  std::shared_ptr<Thread> threadOf(int64_t handle) {
    vutil::MutexLock lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Thread>> threads() {
    vutil::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Thread>> out;
    for (const Slot& slot : threads_) out.push_back(slot.thread);
    return out;
  }

  // Stops and joins every thread (library teardown, and tests).
  void stopAll() {
    for (const std::shared_ptr<Thread>& thread : threads()) thread->stop();
  }

 private:
  struct Slot {
    std::shared_ptr<Thread> thread;
    size_t assigned;
  };

  // What a finished render's removal thread holds instead of the pool.
  struct RemovalGuard {
    vutil::Mutex mutex;
    RenderThreadPool* pool ZEL_GUARDED_BY(mutex) = nullptr;
  };

  RenderThreadPool(std::string threadName, size_t maxPerThread, bool keepThreads)
      : threadName_(std::move(threadName)),
        maxPerThread_(maxPerThread),
        keepThreads_(keepThreads),
        guard_(std::make_shared<RemovalGuard>()) {
    vutil::MutexLock lock(guard_->mutex);
    guard_->pool = this;
  }

  const std::string threadName_;
  const size_t maxPerThread_;
  const bool keepThreads_;
  const std::shared_ptr<RemovalGuard> guard_;
  vutil::Mutex mutex_;
  std::vector<Slot> threads_ ZEL_GUARDED_BY(mutex_);
  std::unordered_map<int64_t, std::shared_ptr<Thread>> handles_ ZEL_GUARDED_BY(mutex_);
};

}  // namespace vmedia::render
