#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_errors.h"
#include "net/npm/tests/fake_p2p_context.h"
#include "tests/support/test_support.h"

namespace vnet::npm {
namespace {

using test::currentThreadName;
using test::FakeNatDetector;
using test::FakeP2PContext;

// Collects every onResult a manager delivers, with the thread it came on.
struct ResultLog {
  std::mutex mutex;
  std::vector<PipeResult> results;
  std::vector<std::string> threads;
  std::atomic<int> count{0};

  std::shared_ptr<NetworkStartDetectArgs> Args() {
    auto args = std::make_shared<NetworkStartDetectArgs>();
    args->callbacks.onResult = [this](const PipeResult& result) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(result);
        threads.push_back(currentThreadName());
      }
      count.fetch_add(1);
    };
    return args;
  }
};

std::shared_ptr<NPMDevParam> relayDevice() {
  auto device = std::make_shared<NPMDevParam>();
  device->tryType = kKindRelay;
  device->relayMode = 1;
  device->device.devID = "dev1";
  return device;
}

class PipeManagerTest : public ::testing::Test {
 protected:
  void Build(std::function<std::thread(std::function<void()>)> startThread = {}) {
    auto p2p = std::make_unique<FakeP2PContext>();
    auto nat = std::make_unique<FakeNatDetector>();
    p2p_ = p2p.get();
    nat_ = nat.get();
    manager_ = std::make_unique<NetworkPipeManager>(
        NetworkPipeManager::Parts{std::move(p2p), std::move(nat), std::move(startThread)});
  }
  void SetUp() override { Build(); }
  void TearDown() override { manager_.reset(); }

  FakeP2PContext* p2p_ = nullptr;
  FakeNatDetector* nat_ = nullptr;
  std::unique_ptr<NetworkPipeManager> manager_;
  ResultLog log_;
};

TEST_F(PipeManagerTest, RequestIsAnsweredWithNoPipeOnThePipeManagerThread) {
  ASSERT_EQ(manager_->Start(), 0);
  EXPECT_EQ(manager_->state(), NetworkPipeManager::kRunning);
  EXPECT_EQ(manager_->Start(), kErrPipeManagerStart);  // already running: left alone

  auto id = manager_->Request(log_.Args(), relayDevice());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), 0);  // the first identifier of kind 0
  ASSERT_TRUE(zeltest::waitFor([&] { return log_.count.load() == 1; }));
  std::lock_guard<std::mutex> lock(log_.mutex);
  EXPECT_EQ(log_.threads[0], "pipeManager");
  EXPECT_EQ(log_.results[0].pipeId, -1);
  EXPECT_EQ(log_.results[0].iRet, kErrNoPipe);
  EXPECT_EQ(log_.results[0].source, 0);
  EXPECT_FALSE(log_.results[0].connection || log_.results[0].companion || log_.results[0].additional);
}

TEST_F(PipeManagerTest, RefusedRequestsPostNothingAndDrawNoIdentifier) {
  ASSERT_EQ(manager_->Start(), 0);
  auto noKind = relayDevice();
  noKind->tryType = 0;
  auto negativeKind = relayDevice();
  negativeKind->tryType = -1;
  struct Case {
    std::shared_ptr<NetworkStartDetectArgs> args;
    std::shared_ptr<NPMDevParam> device;
    int32_t code;
  };
  const Case cases[] = {
      {nullptr, relayDevice(), kErrMissingPipeRecord},
      {log_.Args(), nullptr, kErrMissingPipeRecord},
      {nullptr, nullptr, kErrMissingPipeRecord},
      {log_.Args(), std::make_shared<NPMDevParam>(), kErrNoConnectionKind},  // a default record allows nothing
      {log_.Args(), noKind, kErrNoConnectionKind},
      {log_.Args(), negativeKind, kErrNoConnectionKind},
  };
  for (const Case& c : cases) {
    auto result = manager_->Request(c.args, c.device);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.code);
  }
  auto accepted = manager_->Request(log_.Args(), relayDevice());
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.value(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return log_.count.load() == 1; }));
  // Nothing further arrives: the refused ones were never posted.
  manager_->Stop();
  manager_->Join();
  EXPECT_EQ(log_.count.load(), 1);
}

TEST_F(PipeManagerTest, RequestsFromFourThreadsGetUniqueIdentifiersInDrawingOrder) {
  ASSERT_EQ(manager_->Start(), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto id = manager_->Request(log_.Args(), relayDevice());
        if (id.ok()) drawn[t].push_back(id.value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int32_t> all;
  for (const auto& ids : drawn) {
    ASSERT_EQ(ids.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // The manager draws from the same sequence for its NPM log lines, so the
  // requests' identifiers need not be contiguous; the first is a request's.
  EXPECT_EQ(*all.begin(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return log_.count.load() == kThreads * kEach; }));
}

TEST_F(PipeManagerTest, TakesAtMostTwentyMessagesPerPass) {
  std::vector<int> answeredAtProcess;
  p2p_->onProcess = [&] { answeredAtProcess.push_back(log_.count.load()); };
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(manager_->Request(log_.Args(), relayDevice()).ok());
  ASSERT_EQ(manager_->Start(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return p2p_->processCount.load() >= 3; }));
  manager_->Stop();
  manager_->Join();
  ASSERT_GE(answeredAtProcess.size(), 3u);
  EXPECT_EQ(answeredAtProcess[0], 20);
  EXPECT_EQ(answeredAtProcess[1], 40);
  EXPECT_EQ(answeredAtProcess[2], 45);
}

TEST_F(PipeManagerTest, SleepsUntilTheContextDeadlineCappedAtOneDay) {
  struct Case {
    int64_t contextMs;
    int64_t sleepMs;
  };
  const Case cases[] = {
      {5000, 5000},
      {P2PContextInterface::kMaxNextTimeoutMs, P2PContextInterface::kMaxNextTimeoutMs},
      {std::numeric_limits<int64_t>::max(), NetworkPipeManager::kMaxWaitMs},
  };
  for (const Case& c : cases) {
    vutil::ManualClock clock;
    vutil::ScopedClockOverride override(clock);
    Build();
    p2p_->nextTimeoutMs = c.contextMs;
    ASSERT_EQ(manager_->Start(), 0);
    ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() == 1 && p2p_->processCount.load() == 1; }));
    clock.AdvanceMs(c.sleepMs - 1);
    // Still asleep: no deadline reached, and nothing posted.
    EXPECT_EQ(clock.WaiterCount(), 1) << c.contextMs;
    EXPECT_EQ(p2p_->processCount.load(), 1) << c.contextMs;
    clock.AdvanceMs(1);
    EXPECT_TRUE(zeltest::waitFor([&] { return p2p_->processCount.load() == 2; })) << c.contextMs;
    manager_.reset();  // stops and joins before the clock goes
  }
}

TEST_F(PipeManagerTest, ContextWakeUpEndsTheSleepAtOnce) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  Build();
  {
    std::lock_guard<std::mutex> lock(p2p_->mutex);
    EXPECT_TRUE(p2p_->locking);
  }
  ASSERT_EQ(manager_->Start(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() == 1; }));
  p2p_->WakeManager();
  EXPECT_TRUE(zeltest::waitFor([&] { return p2p_->processCount.load() >= 2; }));
  // A request wakes it as well, without any time passing.
  ASSERT_TRUE(manager_->Request(log_.Args(), relayDevice()).ok());
  EXPECT_TRUE(zeltest::waitFor([&] { return log_.count.load() == 1; }));
  manager_.reset();
}

TEST_F(PipeManagerTest, StopsJoinsAndRestarts) {
  ASSERT_EQ(manager_->Start(), 0);
  manager_->Stop();
  // No pipe is left, so the next pass finishes the thread.
  ASSERT_TRUE(zeltest::waitFor([&] { return manager_->state() == NetworkPipeManager::kFinished; }));
  EXPECT_EQ(manager_->Start(), kErrPipeManagerStart);  // not idle until joined
  manager_->Join();
  EXPECT_EQ(manager_->state(), NetworkPipeManager::kIdle);
  manager_->Stop();  // idle: nothing to stop
  EXPECT_EQ(manager_->state(), NetworkPipeManager::kIdle);

  ASSERT_EQ(manager_->Start(), 0);
  auto id = manager_->Request(log_.Args(), relayDevice());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return log_.count.load() == 1; }));
  std::lock_guard<std::mutex> lock(log_.mutex);
  EXPECT_EQ(log_.threads[0], "pipeManager");
}

TEST_F(PipeManagerTest, RequestsQueuedBehindAStopAreNeverAnswered) {
  // A thread that only starts running once the test let it, so that the
  // request and the stop are both queued before the first pass.
  std::atomic<bool> go{false};
  Build([&go](std::function<void()> body) {
    return std::thread([&go, body = std::move(body)] {
      while (!go.load()) std::this_thread::yield();
      body();
    });
  });
  ASSERT_EQ(manager_->Start(), 0);
  ASSERT_TRUE(manager_->Request(log_.Args(), relayDevice()).ok());
  manager_->Stop();
  go.store(true);
  manager_->Join();
  EXPECT_EQ(log_.count.load(), 0);
}

TEST_F(PipeManagerTest, ThreadThatCannotStartIsReportedAndLeavesTheManagerIdle) {
  Build([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(manager_->Start(), kErrPipeManagerStart);
  EXPECT_EQ(manager_->state(), NetworkPipeManager::kIdle);
}

TEST_F(PipeManagerTest, RecordsReachTheContextOnTheManagerThreadAndMapsMerge) {
  {
    std::lock_guard<std::mutex> lock(p2p_->mutex);
    ASSERT_EQ(p2p_->clientInfos.size(), 1u);  // the provisional record, at construction
    EXPECT_EQ(p2p_->clientInfos[0].appId, "Surveillance");
  }
  P2PClientInfo info;
  info.terminalId = "TERMINAL-2";
  manager_->SetClientInfo(info);

  NPMUserParams full;
  full.serviceKey = "service.zelAPICloud";
  full.stunServerHost = "stun.example.test";
  full.stunServerPort = 3478;
  full.serverSettings["defaultid"].httpRelayAddress = "relay-a";
  full.serverSettings["dev1"].httpRelayAddress = "relay-1";
  manager_->SetUserParams(full, false);

  NPMUserParams mapOnly;
  mapOnly.serviceKey = "ignored";
  mapOnly.serverSettings["dev1"].httpRelayAddress = "relay-1b";
  mapOnly.serverSettings["dev2"].httpsRelayAddress = "relay-2";
  manager_->SetUserParams(mapOnly, true);

  // Queued until the thread runs: the records change only there.
  EXPECT_EQ(manager_->ClientInfo().appId, "Surveillance");
  ASSERT_EQ(manager_->Start(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return manager_->UserParams().serverSettings.size() == 3; }));

  EXPECT_EQ(manager_->ClientInfo(), info);
  const NPMUserParams params = manager_->UserParams();
  EXPECT_EQ(params.serviceKey, "service.zelAPICloud");
  EXPECT_EQ(params.serverSettings.at("defaultid").httpRelayAddress, "relay-a");
  EXPECT_EQ(params.serverSettings.at("dev1").httpRelayAddress, "relay-1b");
  EXPECT_EQ(params.serverSettings.at("dev2").httpsRelayAddress, "relay-2");
  manager_->Stop();
  manager_->Join();
  {
    std::lock_guard<std::mutex> lock(p2p_->mutex);
    ASSERT_EQ(p2p_->clientInfos.size(), 2u);
    EXPECT_EQ(p2p_->clientInfos[1], info);
    EXPECT_EQ(p2p_->clientInfoThreads[1], "pipeManager");
    ASSERT_EQ(p2p_->userParams.size(), 1u);  // a map-only update stays with the manager
    EXPECT_EQ(p2p_->userParams[0].stunServerHost, "stun.example.test");
  }
  std::lock_guard<std::mutex> lock(nat_->mutex);
  ASSERT_EQ(nat_->servers.size(), 1u);
  EXPECT_EQ(nat_->servers[0], std::make_pair(std::string("stun.example.test"), 3478));
}

}  // namespace
}  // namespace vnet::npm
