// A player whose scheduling answers the test scripts: it counts its steps,
// can hold the thread that steps it inside Step until released, and can
// say it has finished or is due at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "media/player/player.h"

namespace vmedia::player::test {

class ScriptedPlayer : public Player {
 public:
  ScriptedPlayer() : Player(false) {}

  int Step() override {
    steps.fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_) {
      inStep_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_; });
    }
    return finish.load() ? 1 : 0;
  }
  bool CanSleep() override { return true; }
  int64_t NextDeadline() override { return deadlineMs.load(); }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Waits until the stepping thread sits inside Step.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return inStep_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    cv_.notify_all();
  }

  std::atomic<int> steps{0};
  std::atomic<bool> finish{false};
  std::atomic<int64_t> deadlineMs{2147483647};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool inStep_ = false;
};

// Polls a condition another thread makes true; bounds the test only.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Runs body on a thread and gives up on the process when it hangs, since a
// hung join cannot be failed any other way.
template <typename F>
void withWatchdog(F body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: the cycles hang\n");
    std::abort();
  }
  runner.join();
  done.get();
}

// The threads of the process now. A sanitizer runtime starts a helper
// thread of its own once the first thread is made; baselineThreadCount
// makes one first so that helper is already counted.
inline int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

inline int baselineThreadCount() {
  std::thread([] {}).join();
  return threadCount();
}

}  // namespace vmedia::player::test
