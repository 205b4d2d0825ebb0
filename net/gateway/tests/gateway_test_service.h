// A service double for the gateway tests: records what the gateway hands
// it, on which thread, and answers from a configurable schedule.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/gateway/service.h"
#include "tests/support/test_support.h"

namespace vnet::gateway::test {

using zeltest::currentThreadName;

class RecordingService : public Service {
 public:
  // Seconds until the next tick is due; a negative value: due now.
  explicit RecordingService(int64_t periodSeconds = 3600) : periodSeconds_(periodSeconds) {}

  int64_t NextTimeout() override {
    if (periodSeconds_ <= 0) return periodSeconds_;
    const int64_t remainingMs = nextDueMs_ - vutil::steadyClockMs();
    return remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
  }
  void Tick() override {
    ticks.fetch_add(1);
    if (periodSeconds_ > 0 && vutil::steadyClockMs() >= nextDueMs_)
      nextDueMs_ = vutil::steadyClockMs() + periodSeconds_ * 1000;
  }
  void SendRequest(GatewayRequestEntry entry) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ids.push_back(entry.id);
      threads.push_back(currentThreadName());
      configsSeenAtDispatch.push_back(configs.load());
      ticksSeenAtDispatch.push_back(ticks.load());
    }
    if (onRequest) onRequest(entry);
  }
  void OnConfigMessage(std::shared_ptr<vutil::container::Message> /*config*/) override { configs.fetch_add(1); }

  // Lets a test complete a request from any thread the way a real service
  // does.
  void Complete(const GatewayRequestEntry& entry, Error error) {
    CompleteOnGateway(entry.delegate, entry.id, error, nullptr, nullptr);
  }

  std::function<void(const GatewayRequestEntry&)> onRequest;
  std::atomic<int> ticks{0};
  std::atomic<int> configs{0};
  std::mutex mutex;
  std::vector<uint32_t> ids;
  std::vector<std::string> threads;
  std::vector<int> configsSeenAtDispatch;
  std::vector<int> ticksSeenAtDispatch;

 private:
  const int64_t periodSeconds_;
  int64_t nextDueMs_ = vutil::steadyClockMs() + periodSeconds_ * 1000;
};

}  // namespace vnet::gateway::test
