// A std::mutex that clang's thread-safety analysis can follow, and its scoped
// guard. libstdc++'s own mutex carries no annotations, so members guarded by
// a lock use this type to get the compile-time check.
#pragma once

#include <condition_variable>
#include <mutex>

#include "foundation/thread_annotations.h"

namespace vutil {

class ZEL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ZEL_ACQUIRE() { m_.lock(); }
  void Unlock() ZEL_RELEASE() { m_.unlock(); }
  bool TryLock() ZEL_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For condition variables; the analysis cannot see through it.
  std::mutex& Native() ZEL_RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

class ZEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZEL_ACQUIRE(mutex) : lock_(mutex.Native()) {}
  ~MutexLock() ZEL_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // The held std::unique_lock, for condition_variable::wait.
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vutil
