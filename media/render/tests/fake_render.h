// A render for the render-thread tests: it counts its steps and answers the
// thread's questions from values the test sets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "foundation/semaphore.h"
#include "media/render/render_thread.h"

namespace vmedia::render::testing {

struct FakeRender {
  void renderStep() {
    steps.fetch_add(1);
    if (finishOnStep.load()) finished.store(true);
  }
  bool canSleep() { return sleepy.load(); }
  int64_t nextWakeDelay() { return wait.load(); }
  bool isFinished() { return finished.load(); }
  void setWakeSignal(std::shared_ptr<vutil::threads::Semaphore> signal) { std::atomic_store(&wake, std::move(signal)); }

  std::atomic<int> steps{0};
  std::atomic<bool> sleepy{true};
  std::atomic<int64_t> wait{kNoRenderWaitMs};
  std::atomic<bool> finished{false};
  std::atomic<bool> finishOnStep{false};
  std::shared_ptr<vutil::threads::Semaphore> wake;
};

// Polls cond in real time; the threads under test run on their own.
template <typename Cond>
bool eventually(Cond cond, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace vmedia::render::testing
