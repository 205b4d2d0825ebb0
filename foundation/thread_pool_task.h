// The base of every unit of work run on a ThreadPool (decode, encode,
// snapshot and audio-processing steps).
//
// A task is held by shared_ptr: its owner keeps one reference, the pool one
// while the task waits or runs. Run and Finished are called on a pool worker,
// never under the pool's lock, so they may push further tasks. Cancel,
// Priority, SetPriority, IsCancelled and SeqNum may be called from any thread.
// A task is in the pool at most once unless its owner pushes it twice.
#pragma once

#include <atomic>
#include <cstdint>

namespace vutil::threads {

class ThreadPool;

class ThreadPoolTask {
 public:
  ThreadPoolTask() = default;
  virtual ~ThreadPoolTask();
  ThreadPoolTask(const ThreadPoolTask&) = delete;
  ThreadPoolTask& operator=(const ThreadPoolTask&) = delete;

  // Does one unit of work. Returning 1 asks the pool to queue the task again;
  // any other value ends it.
  virtual int Run() = 0;

  // Called exactly once, on a worker, when the task ends: after a last Run
  // that did not return 1, in place of running once it was cancelled, or when
  // the pool cannot take it back for another run (queue full, pool going).
  virtual void Finished() {}

  // A waiting task is finished without running when its turn comes; a running
  // task completes its Run and is not run again.
  virtual void Cancel();

  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Higher runs first. Read by the pool when the task is pushed; a change
  // applies from the next push on.
  int32_t Priority() const { return priority_.load(std::memory_order_relaxed); }
  void SetPriority(int32_t priority) { priority_.store(priority, std::memory_order_relaxed); }

  // The stamp the pool gave the task at its latest push (its kind-0
  // identifier, for log lines and look-ups); 0xFFFFFFFF before the first.
  uint32_t SeqNum() const { return seqNum_.load(std::memory_order_acquire); }

 private:
  friend class ThreadPool;

  std::atomic<uint32_t> seqNum_{0xFFFFFFFF};
  std::atomic<int32_t> priority_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace vutil::threads
