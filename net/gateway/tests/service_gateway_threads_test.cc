#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/message.h"
#include "foundation/result_codes.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/tests/gateway_test_service.h"
#include "tests/support/test_support.h"

namespace vnet::gateway {
namespace {

using test::currentThreadName;
using test::RecordingService;

struct Outcome {
  uint32_t id = 0;
  Error error{};
  std::string thread;
  std::thread::id threadId;
};

// Collects completions; each request must complete exactly once.
class Completions {
 public:
  CompletionHandler Handler() {
    return [this](uint32_t id, Error error, std::shared_ptr<Response>, std::shared_ptr<std::string>) {
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back({id, error, currentThreadName(), std::this_thread::get_id()});
      changed_.notify_all();
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.size();
  }
  // Real time bounds the wait only so that a lost completion fails the test
  // instead of hanging it.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outcomes_.size() >= n; });
  }
  std::vector<Outcome> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

std::shared_ptr<Request> makeRequest() { return std::make_shared<ZELCloudRequest>(); }

TEST(ServiceGateway, NumbersRequestsAndFailsUnknownKeysOnItsThread) {
  auto gateway = std::make_shared<ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  Completions done;
  EXPECT_EQ(gateway->SendRequest("service.none", makeRequest(), done.Handler()), 0x4000000u);
  EXPECT_EQ(gateway->SendRequest("service.none", makeRequest(), done.Handler()), 0x4000001u);
  ASSERT_TRUE(done.WaitForCount(2));
  for (const auto& outcome : done.All()) {
    EXPECT_EQ(outcome.error.code, -600000);
    EXPECT_EQ(outcome.error.category, 6000);
    EXPECT_EQ(outcome.thread, "ServiceGateway");
  }
  gateway->Stop();
  EXPECT_EQ(done.Count(), 2u);
}

TEST(ServiceGateway, RoutesByKeyWithRegistrationsAndConfigsAppliedFirst) {
  auto gateway = std::make_shared<ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  auto first = std::make_shared<RecordingService>();
  auto second = std::make_shared<RecordingService>();
  Completions done;
  first->onRequest = [&](const GatewayRequestEntry& e) { first->Complete(e, Error{0, 0}); };
  second->onRequest = [&](const GatewayRequestEntry& e) { second->Complete(e, Error{0, 0}); };

  // Posted back to back: the registration and the configuration must be in
  // effect by the time the request is dispatched.
  gateway->RegisterService("service.zelAPICloud", first);
  gateway->PostServiceConfig("service.zelAPICloud", std::make_shared<vutil::container::Message>());
  gateway->PostServiceConfig("service.unknown", std::make_shared<vutil::container::Message>());
  gateway->SendRequest("service.zelAPICloud", makeRequest(), done.Handler());
  ASSERT_TRUE(done.WaitForCount(1));

  gateway->RegisterService("service.zelAPICloud", second);  // re-binding replaces
  gateway->SendRequest("service.zelAPICloud", makeRequest(), done.Handler());
  ASSERT_TRUE(done.WaitForCount(2));

  gateway->UnregisterService(ServiceGateway::kAllServices);
  gateway->SendRequest("service.zelAPICloud", makeRequest(), done.Handler());
  ASSERT_TRUE(done.WaitForCount(3));
  gateway->Stop();

  {
    std::lock_guard<std::mutex> lock(first->mutex);
    ASSERT_EQ(first->ids.size(), 1u);
    EXPECT_EQ(first->configsSeenAtDispatch[0], 1);
    EXPECT_EQ(first->threads[0], "ServiceGateway");
  }
  {
    std::lock_guard<std::mutex> lock(second->mutex);
    EXPECT_EQ(second->ids.size(), 1u);
  }
  const auto outcomes = done.All();
  EXPECT_EQ(outcomes[0].error.code, 0);
  EXPECT_EQ(outcomes[1].error.code, 0);
  EXPECT_EQ(outcomes[2].error.code, -600000);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.thread, "ServiceGateway");
}

TEST(ServiceGateway, ACycleAppliesMessagesThenTicksThenDispatchesInOrder) {
  auto gateway = std::make_shared<ServiceGateway>();
  auto service = std::make_shared<RecordingService>();
  Completions done;
  service->onRequest = [&](const GatewayRequestEntry& e) { service->Complete(e, Error{0, 0}); };
  // Everything is queued before the thread starts, so one cycle sees it all.
  gateway->RegisterService("svc", service);
  gateway->PostServiceConfig("svc", std::make_shared<vutil::container::Message>());
  std::vector<uint32_t> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(gateway->SendRequest("svc", makeRequest(), done.Handler()));
  ASSERT_TRUE(gateway->Start());
  ASSERT_TRUE(done.WaitForCount(3));
  gateway->Stop();
  std::lock_guard<std::mutex> lock(service->mutex);
  EXPECT_EQ(service->ids, sent);
  EXPECT_EQ(service->ticksSeenAtDispatch, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(service->configsSeenAtDispatch, (std::vector<int>{1, 1, 1}));
}

TEST(ServiceGateway, CompletionsFromOtherThreadsRunOnTheGatewayThread) {
  auto gateway = std::make_shared<ServiceGateway>();
  auto service = std::make_shared<RecordingService>();
  Completions done;
  std::vector<std::thread> runners;
  std::mutex runnersMutex;
  // The service answers from a thread of its own, as a network runner does.
  service->onRequest = [&](const GatewayRequestEntry& e) {
    std::lock_guard<std::mutex> lock(runnersMutex);
    runners.emplace_back([&service, e] { service->Complete(e, Error{0, 0}); });
  };
  gateway->RegisterService("svc", service);
  ASSERT_TRUE(gateway->Start());
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) gateway->SendRequest("svc", makeRequest(), done.Handler());
  ASSERT_TRUE(done.WaitForCount(kRequests));
  gateway->Stop();
  for (auto& t : runners) t.join();
  EXPECT_EQ(done.Count(), static_cast<size_t>(kRequests));
  for (const auto& outcome : done.All()) EXPECT_EQ(outcome.thread, "ServiceGateway");
}

TEST(ServiceGateway, SleepsUntilTheEarliestServiceTimeout) {
  vutil::ManualClock manual;
  vutil::ScopedClockOverride installed(manual);
  auto gateway = std::make_shared<ServiceGateway>();
  auto slow = std::make_shared<RecordingService>(30);
  auto fast = std::make_shared<RecordingService>(5);
  gateway->RegisterService("slow", slow);
  gateway->RegisterService("fast", fast);
  ASSERT_TRUE(gateway->Start());

  // Settle: the registrations wake the gateway, then it sleeps on the clock.
  ASSERT_TRUE(zeltest::waitFor([&] { return manual.WaiterCount() == 1 && fast->ticks.load() >= 1; }));
  const uint64_t cycles = gateway->CycleCount();
  const int ticks = fast->ticks.load();

  manual.AdvanceMs(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong wake-up to show
  EXPECT_EQ(gateway->CycleCount(), cycles);

  manual.AdvanceMs(1);
  ASSERT_TRUE(zeltest::waitFor([&] { return gateway->CycleCount() == cycles + 1 && manual.WaiterCount() == 1; }));
  // Every service is ticked exactly once per cycle.
  EXPECT_EQ(fast->ticks.load(), ticks + 1);
  EXPECT_EQ(slow->ticks.load(), ticks + 1);
  gateway->Stop();
}

TEST(ServiceGateway, WithoutServicesItSleepsOneDay) {
  vutil::ManualClock manual;
  vutil::ScopedClockOverride installed(manual);
  auto gateway = std::make_shared<ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  ASSERT_TRUE(zeltest::waitFor([&] { return manual.WaiterCount() == 1; }));
  const uint64_t cycles = gateway->CycleCount();
  manual.AdvanceMs(86400LL * 1000 - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gateway->CycleCount(), cycles);
  manual.AdvanceMs(1);
  ASSERT_TRUE(zeltest::waitFor([&] { return gateway->CycleCount() == cycles + 1; }));
  gateway->Stop();
}

TEST(ServiceGateway, AServiceDueNowKeepsItAwake) {
  vutil::ManualClock manual;
  vutil::ScopedClockOverride installed(manual);
  auto gateway = std::make_shared<ServiceGateway>();
  auto busy = std::make_shared<RecordingService>(0);
  gateway->RegisterService("busy", busy);
  ASSERT_TRUE(gateway->Start());
  // The clock never moves, yet the gateway keeps cycling and ticking.
  ASSERT_TRUE(zeltest::waitFor([&] { return busy->ticks.load() > 1000; }));
  EXPECT_EQ(manual.WaiterCount(), 0);
  gateway->Stop();
}

TEST(ServiceGateway, NoWakeUpIsLostWhileItSleeps) {
  vutil::ManualClock manual;  // the clock never moves: only posts can wake it
  vutil::ScopedClockOverride installed(manual);
  auto gateway = std::make_shared<ServiceGateway>();
  auto service = std::make_shared<RecordingService>(3600);
  service->onRequest = [&](const GatewayRequestEntry& e) { service->Complete(e, Error{0, 0}); };
  gateway->RegisterService("svc", service);
  ASSERT_TRUE(gateway->Start());
  Completions done;
  // One request at a time, each sent the moment the previous completed, so
  // that every send races with the gateway going back to sleep.
  constexpr size_t kRounds = 5000;
  for (size_t i = 0; i < kRounds; ++i) {
    gateway->SendRequest("svc", makeRequest(), done.Handler());
    ASSERT_TRUE(done.WaitForCount(i + 1)) << "round " << i;
  }
  gateway->Stop();
}

TEST(ServiceGateway, RequestsThatCanNoLongerBeDispatchedAreCancelledOnce) {
  auto gateway = std::make_shared<ServiceGateway>();
  Completions done;
  // Queued while the gateway has not started; Stop finds them pending.
  const uint32_t pendingId = gateway->SendRequest("svc", makeRequest(), done.Handler());
  EXPECT_EQ(done.Count(), 0u);
  std::thread stopper([&] { gateway->Stop(); });
  const std::thread::id stopperId = stopper.get_id();
  stopper.join();
  ASSERT_EQ(done.Count(), 1u);
  EXPECT_EQ(done.All()[0].id, pendingId);
  EXPECT_EQ(done.All()[0].error.code, vutil::kErrRequestCancelled);
  EXPECT_EQ(done.All()[0].threadId, stopperId);

  // Posted after Stop: completes before SendRequest returns, on this thread.
  const uint32_t lateId = gateway->SendRequest("svc", makeRequest(), done.Handler());
  ASSERT_EQ(done.Count(), 2u);
  EXPECT_EQ(done.All()[1].id, lateId);
  EXPECT_EQ(done.All()[1].error.code, vutil::kErrRequestCancelled);
  EXPECT_EQ(done.All()[1].threadId, std::this_thread::get_id());
}

TEST(ServiceGateway, StopWhileBusyCompletesEveryRequestExactlyOnce) {
  auto gateway = std::make_shared<ServiceGateway>();
  auto service = std::make_shared<RecordingService>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  std::vector<std::thread> late;
  std::mutex lateMutex;
  service->onRequest = [&](const GatewayRequestEntry& e) {
    if (first.exchange(false)) released.wait();  // hold the gateway thread inside a service
    std::lock_guard<std::mutex> lock(lateMutex);
    late.emplace_back([&service, e] { service->Complete(e, Error{0, 0}); });
  };
  gateway->RegisterService("svc", service);
  ASSERT_TRUE(gateway->Start());
  Completions done;
  constexpr int kRequests = 50;
  for (int i = 0; i < kRequests; ++i) gateway->SendRequest("svc", makeRequest(), done.Handler());
  std::thread stopper([&] { gateway->Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release.set_value();
  stopper.join();
  {
    std::lock_guard<std::mutex> lock(lateMutex);
    for (auto& t : late) t.join();
  }
  const auto outcomes = done.All();
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(kRequests));
  std::vector<int> seen(kRequests, 0);
  for (const auto& outcome : outcomes) {
    ASSERT_GE(outcome.id, 0x4000000u);
    ++seen[outcome.id - 0x4000000u];
    EXPECT_TRUE(outcome.error.code == 0 || outcome.error.code == vutil::kErrRequestCancelled);
  }
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace vnet::gateway
