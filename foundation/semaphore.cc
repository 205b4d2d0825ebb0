#include "foundation/semaphore.h"

#include <mutex>

namespace vutil::threads {

Semaphore::Semaphore() : core_(std::make_shared<WaitCore>()) {}

void Semaphore::Wait(const std::function<bool()>& keepWaiting) {
  if (!keepWaiting) return;
  std::unique_lock<std::mutex> lock(core_->mutex);
  while (keepWaiting()) core_->cv.wait(lock);
}

void Semaphore::WaitUntil(int64_t deadlineMs, const std::function<bool()>& keepWaiting) {
  if (!keepWaiting) return;
  std::unique_lock<std::mutex> lock(core_->mutex);
  if (!keepWaiting()) return;
  vutil::clock().WaitUntil(core_, lock, deadlineMs);
}

void Semaphore::WaitFor(int64_t timeoutMs, const std::function<bool()>& keepWaiting) {
  WaitUntil(steadyClockMs() + timeoutMs, keepWaiting);
}

void Semaphore::Post() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->cv.notify_one();
}

void Semaphore::PostAll() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->cv.notify_all();
}

std::unique_ptr<Semaphore> makeSemaphore() { return std::make_unique<Semaphore>(); }

}  // namespace vutil::threads
