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

#include "net/npm/p2p_context_interface.h"
#include "tests/support/test_support.h"

namespace vnet::npm::test {

using zeltest::currentThreadName;

class FakeP2PContext : public P2PContextInterface {
 public:
  void SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore, bool queueLocking) override {
    std::lock_guard<std::mutex> lock(mutex);
    semaphore_ = std::move(semaphore);
    locking = queueLocking;
  }
  void SetClientInfo(const P2PClientInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    clientInfos.push_back(info);
    clientInfoThreads.push_back(currentThreadName());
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
