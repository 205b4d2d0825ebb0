// A recorder for the C callbacks: each call's code, whether data was null,
// the thread, and whatever the test's reader took from the data during the
// call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "sdk/include/ZELCloudSDK.h"
#include "tests/support/test_support.h"

namespace vsdk::test {

// One export call's callbacks. read runs inside the callback, on success
// only, so that the test copies what it checks while the data is alive.
class CallbackRecorder {
 public:
  explicit CallbackRecorder(std::function<void(void* data)> read = {}) : read_(std::move(read)) {}

  ZELSDKCallback Callback() { return ZELSDKCallback{&CallbackRecorder::Trampoline, this}; }

  // Waits (real time bounds it only so that a lost callback fails the
  // test) for the first call, then briefly for any further one.
  bool WaitOnce() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; })) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return calls_ > 1; });
    return calls_ == 1;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int32_t code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
  }
  bool dataNull() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataNull_;
  }
  std::string thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  static void Trampoline(void* userData, ZELSDKResponse* response) {
    auto* self = static_cast<CallbackRecorder*>(userData);
    if (response->code == 0 && response->data != nullptr && self->read_) self->read_(response->data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->calls_;
    self->code_ = response->code;
    self->dataNull_ = response->data == nullptr;
    self->thread_ = zeltest::currentThreadName();
    self->changed_.notify_all();
  }

  std::function<void(void* data)> read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int32_t code_ = 0;
  bool dataNull_ = false;
  std::string thread_;
};

}  // namespace vsdk::test
