#include "foundation/thread_pool.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/thread_name.h"

namespace vutil::threads {
namespace {
constexpr char kTag[] = "ThreadPool";
}  // namespace

ThreadPool::ThreadPool(int threadCount, int maxTasks) : maxTasks_(maxTasks), wake_(makeSemaphore()) {
  // A pool without workers would accept tasks that never end.
  const int count = std::max(threadCount, 1);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  wake_->Wait([this] {
    MutexLock lock(mutex_);
    return started_ < static_cast<int>(workers_.size());
  });
}

ThreadPool& ThreadPool::Instance() {
  // A function-local static: made once under the runtime's own lock, so
  // concurrent first calls are safe, and joined at unload.
  static ThreadPool pool(
      [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
      }(),
      10000);
  return pool;
}

ThreadPool::~ThreadPool() {
  size_t waiting = 0;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    waiting = queue_.size();
  }
  logPrint(kLogInfo, kTag, "[%p] stopping, %zu task(s) waiting", static_cast<void*>(this), waiting);
  wake_->PostAll();
  for (auto& worker : workers_) worker.join();
}

int ThreadPool::Push(std::shared_ptr<ThreadPoolTask> task) {
  if (!task) return 0;
  task->seqNum_.store(sequence_.Next(), std::memory_order_release);
  const int32_t priority = task->Priority();
  {
    MutexLock lock(mutex_);
    if (static_cast<int64_t>(queue_.size()) >= maxTasks_) return kQueueFull;
    queue_.push_back(Entry{priority, nextArrival_++, std::move(task)});
    std::push_heap(queue_.begin(), queue_.end(), &ThreadPool::RunsLater);
  }
  wake_->Post();
  return 0;
}

bool ThreadPool::NothingToDo() {
  MutexLock lock(mutex_);
  return queue_.empty() && !stopping_;
}

std::shared_ptr<ThreadPoolTask> ThreadPool::Take(bool* stopping) {
  MutexLock lock(mutex_);
  *stopping = stopping_;
  if (queue_.empty()) return nullptr;
  std::pop_heap(queue_.begin(), queue_.end(), &ThreadPool::RunsLater);
  std::shared_ptr<ThreadPoolTask> task = std::move(queue_.back().task);
  queue_.pop_back();
  return task;
}

void ThreadPool::WorkerLoop() {
  setThreadName(kTag);
  {
    MutexLock lock(mutex_);
    ++started_;
  }
  wake_->PostAll();

  for (;;) {
    wake_->Wait([this] { return NothingToDo(); });
    bool stopping = false;
    std::shared_ptr<ThreadPoolTask> task = Take(&stopping);
    if (!task) {
      if (stopping) return;
      continue;
    }
    if (stopping || task->IsCancelled()) {
      task->Finished();
      continue;
    }
    if (task->Run() != 1) {
      task->Finished();
      continue;
    }
    // A task the pool cannot take back would otherwise never hear that it
    // ended, and whoever waits for its Finished would wait forever.
    if (Push(task) != 0) {
      logPrint(kLogWarning, kTag, "[%p] queue full, task %u cannot run again and is finished", static_cast<void*>(this),
               task->SeqNum());
      task->Finished();
    }
  }
}

}  // namespace vutil::threads
