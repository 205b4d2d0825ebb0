// The wake-up object of every service thread: a mutex and a condition
// variable, without a count. A post that finds nobody waiting is not
// remembered, which is why a consumer always sleeps through a predicate.
//
// The protocol (one consumer thread owns the Semaphore and installs it as the
// data signal of every queue it drains):
//   1. drain every queue;
//   2. Wait or WaitUntil with a keepWaiting predicate that is true exactly
//      when there is nothing to do (no element anywhere, no stop request).
// The predicate runs under the Semaphore's mutex, producers publish their
// element before they post, and a post takes that mutex: either the consumer
// sees the element and does not sleep, or it is blocked when the post comes.
// A stopping thread sets its stop flag first and posts afterwards.
//
// Timed waits read their deadline from vutil::clock(), so a test's manual
// clock ends them.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/clock.h"

namespace vutil::threads {

class Semaphore {
 public:
  Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // While keepWaiting() is true, waits for a post. An empty predicate returns
  // at once.
  void Wait(const std::function<bool()>& keepWaiting);

  // Evaluates keepWaiting() and, only if it is true, waits once: until a
  // post, until the steady clock reaches deadlineMs, or a spurious wake-up.
  // The caller then re-examines its work and computes its next deadline.
  void WaitUntil(int64_t deadlineMs, const std::function<bool()>& keepWaiting);
  // WaitUntil(steadyClockMs() + timeoutMs, keepWaiting).
  void WaitFor(int64_t timeoutMs, const std::function<bool()>& keepWaiting);

  // Wakes one waiter.
  void Post();
  // Wakes every waiter.
  void PostAll();

 private:
  std::shared_ptr<WaitCore> core_;
};

// A new Semaphore with a sole owner; owners usually move it into a
// shared_ptr that the queues feeding them share.
std::unique_ptr<Semaphore> makeSemaphore();

}  // namespace vutil::threads
