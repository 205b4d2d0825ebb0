#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "business/cloud/region.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using zeltest::currentThreadName;

// Answers every request from a worker thread of its own, as a service
// whose HTTP client learns the outcome on a runner thread would.
class RunnerCompletingService : public vnet::gateway::Service {
 public:
  RunnerCompletingService() : worker_([this] { Work(); }) {}
  ~RunnerCompletingService() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  int64_t NextTimeout() override { return 3600; }
  void SendRequest(vnet::gateway::GatewayRequestEntry entry) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(entry));
    }
    wake_.notify_all();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto entry = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      auto body =
          std::make_shared<std::string>(R"({"error_code":0,"result":{"regionId":"n","regionLevel":1,"order":2}})");
      CompleteOnGateway(entry.delegate, entry.id, {}, nullptr, body);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<vnet::gateway::GatewayRequestEntry> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

TEST(CloudRequestRoadThreads, ManyCallersGetUniqueIdsAndOneSerialCompletionEachOnTheGatewayThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  auto gateway = std::make_shared<vnet::gateway::ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  auto service = std::make_shared<RunnerCompletingService>();
  gateway->RegisterService(kCloudApiServiceKey, service);
  ScopedCloudGatewayForTesting scope(gateway);

  std::mutex mutex;
  std::map<uint32_t, int> builderIds;
  std::vector<std::string> threads;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::atomic<int> wrongValues{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        const int32_t id =
            region::addRegion("n", 2, "p", [&](int32_t code, const std::string& regionId, int32_t, int32_t order) {
              if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
              if (code != 0 || regionId != "n" || order != 2) wrongValues.fetch_add(1);
              {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(currentThreadName());
              }
              inside.fetch_sub(1);
              done.fetch_add(1);
            });
        std::lock_guard<std::mutex> lock(mutex);
        ++builderIds[static_cast<uint32_t>(id)];
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(zeltest::waitFor([&] { return done.load() == kThreads * kPerThread; }, 20000));
  gateway->Stop();

  EXPECT_EQ(done.load(), kThreads * kPerThread);  // no completion ran twice after the wait
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrongValues.load(), 0);
  ASSERT_EQ(builderIds.size(), static_cast<size_t>(kThreads * kPerThread));
  // Consecutive from the gateway's first id, each with 4 in the top byte.
  EXPECT_EQ(builderIds.begin()->first, 0x04000000u);
  EXPECT_EQ(builderIds.rbegin()->first, 0x04000000u + kThreads * kPerThread - 1);
  for (const std::string& name : threads) ASSERT_EQ(name, "ServiceGateway");
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
