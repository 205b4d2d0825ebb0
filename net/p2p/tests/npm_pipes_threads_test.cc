// Requesters on four threads request, stop, close and release while their
// pipes connect, break and expire (the test moves the manual clock), and
// every request is answered once, on the "pipeManager" thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/tests/pipes_fixture.h"

namespace vnet::npm::testing {
namespace {

// Every third connection breaks right after it connected.
class BreakingFactory : public zeltest::FakeProtocolFactory {
 public:
  std::shared_ptr<vnet::p2p::RelayProtocol> CreateRelayProtocol(int32_t code) override {
    Script();
    return FakeProtocolFactory::CreateRelayProtocol(code);
  }
  std::shared_ptr<vnet::p2p::LocalProtocol> CreateLocalProtocol(int32_t code) override {
    Script();
    return FakeProtocolFactory::CreateLocalProtocol(code);
  }

 private:
  void Script() {
    if (made_++ % 3 == 0) Next()->Queue("connected", {-600555});
  }
  std::atomic<int> made_{0};
};

// What each request heard, by the identifier the callbacks carry (the
// request's own: every request here gets a pipe).
class Ledger {
 public:
  PipeRequestCallbacks Callbacks() {
    PipeRequestCallbacks callbacks;
    callbacks.onResult = [this](const PipeResult& r) { Add(r.pipeId, false); };
    callbacks.onBroken = [this](const PipeBrokenInfo& b) { Add(b.pipeId, true); };
    return callbacks;
  }
  struct Entry {
    int results = 0;
    int broken = 0;
    bool otherThread = false;
  };
  std::map<int32_t, Entry> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  bool WaitResult(int32_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_[id].results > 0; });
  }

 private:
  void Add(int32_t id, bool broken) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Entry& entry = entries_[id];
      (broken ? entry.broken : entry.results) += 1;
      entry.otherThread = entry.otherThread || zeltest::p2pThreadName() != "pipeManager";
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int32_t, Entry> entries_;
};

class PipesThreadsTest : public PipesTest {};

TEST_F(PipesThreadsTest, EveryRequestIsAnsweredOnceWhilePipesConnectBreakAndExpire) {
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  Ledger ledger;
  std::vector<std::vector<int32_t>> answered(kThreads);
  std::vector<std::vector<int32_t>> stoppedEarly(kThreads);
  size_t left = 0;
  zeltest::LogCapture logs;
  {
    PipeWorld world(NetworkPipeManager::kNatTypeUndetected, 0, nullptr, std::make_shared<BreakingFactory>());
    world.Start();
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string devId = "dev-" + std::to_string(t) + "-" + std::to_string(i);
          auto dev = (i + t) % 2 == 0 ? PipeWorld::Dev(1, "", "1.3", 1, devId) : PipeWorld::Dev(4, "", "", 2, devId);
          auto args = std::make_shared<NetworkStartDetectArgs>();
          args->callbacks = ledger.Callbacks();
          auto id = world.manager->Request(args, dev);
          ASSERT_TRUE(id.ok());
          const int32_t requestId = id.value();
          if (i % 5 == 0) {  // stopped while it connects: at most one answer
            world.manager->StopPipe(requestId, 31);
            stoppedEarly[t].push_back(requestId);
            continue;
          }
          answered[t].push_back(requestId);
          ASSERT_TRUE(ledger.WaitResult(requestId)) << requestId;
          switch (i % 5) {
            case 1:
              world.manager->StopPipe(requestId, 31);
              break;
            case 2:
              world.manager->ClosePipe(requestId);
              break;
            case 3:
              world.manager->UpdateUsing(requestId, false);
              break;  // released: it expires
            default:
              break;  // kept: it may break
          }
        }
      });
    }
    // Time moves while the requesters work, so released pipes expire: two
    // seconds per few manager passes, slow enough for the fakes to connect
    // well within their ten-second connect time-out.
    std::thread mover([&] {
      while (!done.load()) {
        const int passes = world.Passes();
        for (int spin = 0; spin < 100000 && world.Passes() < passes + 3 && !done.load(); ++spin) {
          std::this_thread::yield();
        }
        clock_.AdvanceMs(2000);
      }
    });
    for (auto& thread : threads) thread.join();
    done.store(true);
    mover.join();
    clock_.AdvanceMs(Pipe::kLifeTimeMs + 1);
    world.Settle();
    left = world.Kinds().size();
    world.StopManager();
  }
  const auto entries = ledger.Entries();
  for (int t = 0; t < kThreads; ++t) {
    for (int32_t id : answered[t]) {
      auto found = entries.find(id);
      ASSERT_NE(found, entries.end()) << id;
      EXPECT_EQ(found->second.results, 1) << id;
    }
    for (int32_t id : stoppedEarly[t]) {
      auto found = entries.find(id);
      if (found != entries.end()) {
        EXPECT_LE(found->second.results, 1) << id;
      }
    }
  }
  int broken = 0;
  for (const auto& [id, entry] : entries) {
    EXPECT_FALSE(entry.otherThread) << id;
    EXPECT_NE(id, -1);
    broken += entry.broken;
  }
  // Kept pipes (every fifth) and the broken ones were still listed; the
  // released ones had expired.
  EXPECT_GT(broken, 0);
  EXPECT_GT(logs.Count("will delete self when it is expired"), 0);
  EXPECT_LE(left, static_cast<size_t>(kThreads * kEach / 5 + 1));
}

}  // namespace
}  // namespace vnet::npm::testing
