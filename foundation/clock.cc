#include "foundation/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/system_clock.h"

namespace vutil {
namespace {

class MachineClock final : public Clock {
 public:
  int64_t SteadyMs() override { return platform::monotonicMs(); }
  int64_t SystemMs() override { return platform::realtimeTicks100ns() / 10000; }
  int64_t SystemTicks100ns() override { return platform::realtimeTicks100ns(); }

  void WaitUntil(const std::shared_ptr<threads::WaitCore>& core, std::unique_lock<std::mutex>& lock,
                 int64_t deadlineMs) override {
    const int64_t remaining = deadlineMs - SteadyMs();
    if (remaining <= 0) return;
    core->cv.wait_for(lock, std::chrono::milliseconds(remaining));
  }
};

MachineClock& machineClock() {
  static MachineClock instance;
  return instance;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& clock() {
  Clock* installed = g_clock.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : machineClock();
}

int64_t steadyClockMs() { return clock().SteadyMs(); }
int64_t systemClockMs() { return clock().SystemMs(); }

ManualClock::ManualClock(int64_t systemMs) : systemTicks_(systemMs * 10000) {}

int64_t ManualClock::SteadyMs() {
  MutexLock lock(mutex_);
  return steadyMs_;
}

int64_t ManualClock::SystemMs() {
  MutexLock lock(mutex_);
  return systemTicks_ / 10000;
}

int64_t ManualClock::SystemTicks100ns() {
  MutexLock lock(mutex_);
  return systemTicks_;
}

void ManualClock::WaitUntil(const std::shared_ptr<threads::WaitCore>& core, std::unique_lock<std::mutex>& lock,
                            int64_t deadlineMs) {
  // The caller holds core->mutex from before this registration until wait()
  // releases it, and AdvanceMs takes that mutex before it notifies: so an
  // advance either happens before the check below, or finds us registered and
  // blocked. Lock order: core->mutex, then mutex_; AdvanceMs never nests them.
  Waiter self{core, deadlineMs};
  {
    MutexLock guard(mutex_);
    if (steadyMs_ >= deadlineMs) return;
    waiters_.push_back(&self);
  }
  core->cv.wait(lock);
  MutexLock guard(mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
}

void ManualClock::AdvanceMs(int64_t ms) {
  std::vector<std::shared_ptr<threads::WaitCore>> due;
  {
    MutexLock guard(mutex_);
    steadyMs_ += ms;
    systemTicks_ += ms * 10000;
    for (Waiter* waiter : waiters_) {
      if (waiter->deadlineMs <= steadyMs_) due.push_back(waiter->core);
    }
  }
  for (const auto& core : due) {
    std::lock_guard<std::mutex> lock(core->mutex);
    core->cv.notify_all();
  }
}

void ManualClock::SetSystemMs(int64_t systemMs) {
  MutexLock guard(mutex_);
  systemTicks_ = systemMs * 10000;
}

void ManualClock::SetSystemTicks100ns(int64_t ticks) {
  MutexLock guard(mutex_);
  systemTicks_ = ticks;
}

int ManualClock::WaiterCount() {
  MutexLock guard(mutex_);
  return static_cast<int>(waiters_.size());
}

ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { g_clock.store(previous_, std::memory_order_release); }

}  // namespace vutil
