// A registry of callback bundles keyed by render handle.
//
// The render manager keeps one per kind of report (status, audio data,
// statistics). Registering replaces the handle's bundle; unregistering an
// unknown handle changes nothing. A report copies the bundle out under the
// lock and runs it after releasing it, so a callback may unregister its own
// handle (or register another) without deadlock; a report that races an
// unregister may therefore still run the bundle it copied.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "foundation/mutex.h"

namespace vmedia::render {

template <typename Bundle>
class CallbackRegistry {
 public:
  // Returns the number of handles registered afterwards.
  size_t Register(int64_t handle, const Bundle& bundle) {
    vutil::MutexLock lock(mutex_);
    entries_[handle] = bundle;
    return entries_.size();
  }

  size_t Unregister(int64_t handle) {
    vutil::MutexLock lock(mutex_);
    entries_.erase(handle);
    return entries_.size();
  }

  std::optional<Bundle> Find(int64_t handle) const {
    vutil::MutexLock lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Calls fn(bundle) with a copy of the handle's bundle; nothing when the
  // handle has no entry.
  template <typename Fn>
  void Notify(int64_t handle, Fn&& fn) const {
    std::optional<Bundle> bundle = Find(handle);
    if (bundle) std::forward<Fn>(fn)(*bundle);
  }

  size_t Size() const {
    vutil::MutexLock lock(mutex_);
    return entries_.size();
  }

 private:
  mutable vutil::Mutex mutex_;
  std::unordered_map<int64_t, Bundle> entries_ ZEL_GUARDED_BY(mutex_);
};

}  // namespace vmedia::render
