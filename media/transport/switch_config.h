// R2PSwitchConfig: how often a session on a relay pipe tries to move to
// P2P. The player side fills it and may change it while sessions run; the
// media master thread reads it at every switch step, so both sides go
// through the record's lock. The low-frame-rate threshold is the player's:
// a P2P connection that rendered a larger share of slow frames than it is
// not worth moving back to.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace vmedia::transport {

struct R2PSwitchConfig {
  // The wait before the n-th try (n from 0) is interval × base^n seconds.
  struct Values {
    int32_t interval = 0;
    int32_t base = 0;
    double lowFpsThreshold = 0;
  };

  void Set(int32_t interval, int32_t base) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    values.interval = interval;
    values.base = base;
  }
  void Set(const Values& next) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    values = next;
  }
  Values Get() const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    return values;
  }

  mutable std::shared_mutex mutex;
  Values values;
};

// The wait before try number count, in seconds; -1 when the settings allow
// no try (interval or base below 1) or the wait no longer fits an int32.
inline int32_t switchTryWait(const R2PSwitchConfig::Values& values, int32_t count) {
  if (values.interval < 1 || values.base < 1 || count < 0) return -1;
  int64_t wait = values.interval;
  for (int32_t i = 0; i < count; ++i) {
    wait *= values.base;
    if (wait > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(wait);
}

}  // namespace vmedia::transport
