// A P2P context and NAT detector for the pipe manager's tests: they record
// what the manager hands them and on which thread, and let a test choose
// the context's next deadline or wake the manager as a P2P queue would.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/npm/p2p_context_interface.h"
#include "tests/support/test_support.h"

namespace vnet::npm::test {

using zeltest::currentThreadName;

class FakeP2PContext : public P2PContextInterface {
 public:
  std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore,
                                      bool queueLocking) override {
    std::lock_guard<std::mutex> lock(mutex);
    semaphore_ = std::move(semaphore);
    locking = queueLocking;
    return std::nullopt;
  }
  std::optional<int32_t> SetClientInfo(const P2PClientInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    clientInfos.push_back(info);
    clientInfoThreads.push_back(currentThreadName());
    return std::nullopt;
  }
  void SetUserParams(const NPMUserParams& params) override {
    std::lock_guard<std::mutex> lock(mutex);
    userParams.push_back(params);
  }
  void Process() override {
    pending.store(false);
    if (onProcess) onProcess();
    processCount.fetch_add(1);
  }
  int64_t GetNextTimeout() override { return pending.load() ? 0 : nextTimeoutMs.load(); }
  void StopThread() override { stopThreadCalls.fetch_add(1); }
  // The manager makes no service yet.
  std::optional<int32_t> Connect(const P2PParams& /*params*/, int32_t* /*serviceId*/) override {
    return vutil::kErrP2PMissingObject;
  }
  void DestroyService(int32_t /*serviceId*/) override {}
  void ReuseService(int32_t /*serviceId*/, std::function<void()> /*reuse*/) override {}
  void UpdatePassword(int32_t /*serviceId*/, const std::string& /*password*/) override {}
  void UpdateTimeout(int32_t /*serviceId*/, int64_t /*readTimeoutMs*/) override {}
  void UpdateLifeTime(int32_t /*serviceId*/) override {}
  void UpdateServiceType(int32_t /*serviceId*/, const std::string& /*serviceType*/) override {}
  void UpdateShare(int32_t /*serviceId*/, uint8_t /*sharer*/, const std::string& /*shareInfo*/,
                   const std::string& /*shareString*/) override {}

  // What a P2P queue does on a push: work becomes due, the manager wakes.
  void WakeManager() {
    std::shared_ptr<vutil::threads::Semaphore> semaphore;
    {
      std::lock_guard<std::mutex> lock(mutex);
      semaphore = semaphore_;
    }
    pending.store(true);
    semaphore->PostAll();
  }

  std::atomic<int64_t> nextTimeoutMs{kMaxNextTimeoutMs};
  std::atomic<bool> pending{false};
  std::atomic<int> processCount{0};
  std::atomic<int> stopThreadCalls{0};
  std::function<void()> onProcess;  // set before the manager starts

  std::mutex mutex;
  bool locking = false;
  std::vector<P2PClientInfo> clientInfos;
  std::vector<std::string> clientInfoThreads;
  std::vector<NPMUserParams> userParams;

 private:
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
};

class FakeNatDetector : public NatDetectorInterface {
 public:
  void SetServer(const std::string& host, int32_t port) override {
    std::lock_guard<std::mutex> lock(mutex);
    servers.emplace_back(host, port);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, int32_t>> servers;
};

}  // namespace vnet::npm::test
