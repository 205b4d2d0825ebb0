// Records gateway completions for tests: what each request completed with,
// on which thread, and how often.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/gateway/request.h"
#include "net/gateway/tests/gateway_test_service.h"

namespace vnet::gateway::test {

struct Completion {
  uint32_t id = 0;
  Error error;
  std::shared_ptr<Response> response;
  std::shared_ptr<std::string> body;
  std::string thread;
};

class CompletionRecorder {
 public:
  CompletionHandler Handler() {
    return [this](uint32_t id, Error error, std::shared_ptr<Response> response, std::shared_ptr<std::string> body) {
      std::lock_guard<std::mutex> lock(mutex_);
      all_.push_back(Completion{id, error, std::move(response), std::move(body), currentThreadName()});
      cv_.notify_all();
    };
  }

  // Waits (real time) until at least n completions arrived.
  bool WaitCount(size_t n, int timeoutMs = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return all_.size() >= n; });
  }
  bool WaitFor(uint32_t id, int timeoutMs = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(id) > 0; });
  }

  std::vector<Completion> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }
  size_t Count(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(id);
  }
  // The first completion of id (a default one with code 1 when none came).
  Completion Of(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : all_) {
      if (c.id == id) return c;
    }
    Completion none;
    none.error.code = 1;
    return none;
  }

 private:
  size_t CountLocked(uint32_t id) const {
    size_t n = 0;
    for (const auto& c : all_) n += c.id == id;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Completion> all_;
};

}  // namespace vnet::gateway::test
