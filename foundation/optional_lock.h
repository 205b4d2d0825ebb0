// A scoped guard that locks only when its container was built with a lock.
// A container created without one is used by a single thread.
#pragma once

#include <mutex>

namespace vutil {

class OptionalLock {
 public:
  OptionalLock(std::mutex& mutex, bool enabled) : mutex_(&mutex), enabled_(enabled), owns_(enabled) {
    if (enabled_) mutex_->lock();
  }
  ~OptionalLock() {
    if (enabled_ && owns_) mutex_->unlock();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;

  // Releases the lock before the end of the scope (for example to post a
  // Semaphore, which must never be done under a container's lock).
  void Unlock() {
    if (enabled_ && owns_) mutex_->unlock();
    owns_ = false;
  }

 private:
  std::mutex* mutex_;
  bool enabled_;
  bool owns_;
};

}  // namespace vutil
