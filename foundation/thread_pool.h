// A fixed set of worker threads ("ThreadPool") running ThreadPoolTasks, the
// highest priority first and, among equal priorities, in the order of their
// pushes. A task whose Run returns 1 is pushed again, behind the tasks that
// arrived meanwhile.
//
// The order of arrival is a 64-bit count kept by the pool, so it never wraps;
// the 24-bit seqNum a task carries is only its display stamp.
//
// Thread safety: Push may be called from any thread, also from inside a
// task's Run or Finished. The destructor must not run on a worker (it joins
// them), and nobody else may push once it has begun.
//
// Ownership: the pool holds a reference to every waiting and running task.
// On destruction the running tasks complete their current Run, every task
// still waiting (or asking to run again) is finished without running, and the
// workers are joined.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_annotations.h"
#include "foundation/thread_pool_task.h"

namespace vutil::threads {

class ThreadPool {
 public:
  static constexpr int kQueueFull = -2;

  // Starts threadCount workers (at least one) and returns once every one has
  // started. At most maxTasks tasks may wait; with 0 or less every push is
  // refused.
  ThreadPool(int threadCount, int maxTasks);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // 0 when queued (also for a null task, which queues nothing), kQueueFull
  // when maxTasks tasks already wait; a refused task is left to its caller.
  // The task gets its new seqNum in either case.
  int Push(std::shared_ptr<ThreadPoolTask> task);

  // The media stack's pool (decode, encode, snapshot and processing tasks):
  // one worker per logical processor (1 when the system does not say), at
  // most 10,000 waiting tasks. Made on first use from any thread; joined
  // when the library is unloaded.
  static ThreadPool& Instance();

  int ThreadCount() const { return static_cast<int>(workers_.size()); }
  int MaxTasks() const { return maxTasks_; }

 private:
  struct Entry {
    int32_t priority;
    uint64_t arrival;
    std::shared_ptr<ThreadPoolTask> task;
  };
  // The heap keeps the entry that runs next on top.
  static bool RunsLater(const Entry& a, const Entry& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.arrival > b.arrival;
  }

  void WorkerLoop();
  // Takes the next task, or null once the pool stops with nothing waiting.
  // *stopping tells whether the task is to be finished without running.
  std::shared_ptr<ThreadPoolTask> Take(bool* stopping);
  bool NothingToDo();

  const int maxTasks_;
  container::SequenceGenerator sequence_{0};
  const std::shared_ptr<Semaphore> wake_;

  Mutex mutex_;
  std::vector<Entry> queue_ ZEL_GUARDED_BY(mutex_);
  uint64_t nextArrival_ ZEL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ZEL_GUARDED_BY(mutex_) = false;
  int started_ ZEL_GUARDED_BY(mutex_) = 0;

  std::vector<std::thread> workers_;
};

}  // namespace vutil::threads
