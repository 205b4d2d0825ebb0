// A reader-writer lock: any number of shared holders, or one exclusive
// holder. The media players guard their per-media render maps with it:
// shared for look-ups, exclusive for insertions and erasures.
//
// It is a capability for clang's thread-safety analysis, so members guarded
// by one can be declared ZEL_GUARDED_BY(lock). Prefer the scoped guards
// below to the bare calls. It is not recursive: a holder that locks it again
// deadlocks, as the platform's slim lock does.
//
// Thread safety: every member may be called from any thread; a thread
// unlocks only what it locked.
#pragma once

#include <shared_mutex>

#include "foundation/thread_annotations.h"

namespace vutil::threads {

class ZEL_CAPABILITY("rwlock") RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // The lock is ready once constructed; kept for callers written against the
  // platform's initialise call.
  void Init() {}

  void LockShared() ZEL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void LockExclusive() ZEL_ACQUIRE() { mutex_.lock(); }
  void UnlockShared() ZEL_RELEASE_SHARED() { mutex_.unlock_shared(); }
  void UnlockExclusive() ZEL_RELEASE() { mutex_.unlock(); }

 private:
  std::shared_mutex mutex_;
};

class ZEL_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(RWLock& lock) ZEL_ACQUIRE_SHARED(lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedLock() ZEL_RELEASE() { lock_.UnlockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  RWLock& lock_;
};

class ZEL_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(RWLock& lock) ZEL_ACQUIRE(lock) : lock_(lock) { lock_.LockExclusive(); }
  ~ExclusiveLock() ZEL_RELEASE() { lock_.UnlockExclusive(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  RWLock& lock_;
};

}  // namespace vutil::threads
