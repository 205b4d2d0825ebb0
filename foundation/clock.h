// The one clock every time-out, deadline and back-off of the library reads.
//
// In production it is the machine's clock. Tests install a ManualClock with
// ScopedClockOverride and move time by hand: a timed wait under a manual clock
// ends when the clock is advanced past its deadline (or when it is woken),
// never because real time passed, so tests do not sleep.
//
// Thread safety: every function here may be called from any thread. The
// override is meant to be installed before the threads that read it start
// and removed after they end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vutil {

namespace threads {
// The mutex and condition variable a timed wait blocks on. Held by shared
// ownership so that a clock can wake a waiter without outliving it.
struct WaitCore {
  std::mutex mutex;
  std::condition_variable cv;
};
}  // namespace threads

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic milliseconds; only differences mean anything.
  virtual int64_t SteadyMs() = 0;
  // Wall-clock milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t SystemMs() = 0;
  // Wall-clock time in 100-nanosecond ticks since 1970-01-01 00:00 UTC.
  virtual int64_t SystemTicks100ns() = 0;

  // Blocks once on core->cv, whose mutex `lock` holds, until it is notified,
  // a spurious wake-up happens, or SteadyMs() reaches deadlineMs. Returns at
  // once when the deadline has already passed.
  virtual void WaitUntil(const std::shared_ptr<threads::WaitCore>& core, std::unique_lock<std::mutex>& lock,
                         int64_t deadlineMs) = 0;
};

// The process clock: the machine's, unless a test installed another.
Clock& clock();
int64_t steadyClockMs();
int64_t systemClockMs();

// A clock that moves only when told. Starts at steady 0 and at the given wall
// time (default 2024-01-01 00:00:00 UTC).
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t systemMs = 1704067200000);

  int64_t SteadyMs() override;
  int64_t SystemMs() override;
  int64_t SystemTicks100ns() override;
  void WaitUntil(const std::shared_ptr<threads::WaitCore>& core, std::unique_lock<std::mutex>& lock,
                 int64_t deadlineMs) override;

  // Moves both the steady and the wall time forward by ms and wakes every
  // waiter whose deadline is then reached.
  void AdvanceMs(int64_t ms);
  void SetSystemMs(int64_t systemMs);
  // Sets the wall time to the tick, for tests of sub-millisecond stamps.
  void SetSystemTicks100ns(int64_t ticks);

  // Waiters currently blocked in WaitUntil: lets a test advance only once the
  // thread under test is asleep.
  int WaiterCount();

 private:
  struct Waiter {
    std::shared_ptr<threads::WaitCore> core;
    int64_t deadlineMs;
  };

  Mutex mutex_;
  int64_t steadyMs_ ZEL_GUARDED_BY(mutex_) = 0;
  int64_t systemTicks_ ZEL_GUARDED_BY(mutex_);
  std::vector<Waiter*> waiters_ ZEL_GUARDED_BY(mutex_);
};

// Installs a clock as the process clock for its scope (tests only).
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace vutil
