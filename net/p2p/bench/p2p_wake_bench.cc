// Send-buffer wake latency: the time from a write into a connected relay
// service's send buffer on one thread to the protocol's Send on the
// "pipeManager" thread (real manager, real context, a fake relay), beside
// a bare Semaphore post/wait hand-off between two threads measured in the
// same run. Before each write both sides are given time to fall asleep, so
// each figure is the wake-up of a sleeping thread. Prints their ratio
// (goal: at most 2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "foundation/semaphore.h"
#include "net/p2p/tests/p2p_manager_fixture.h"

namespace {

// Untimed pause before each hand-off: long enough for the other thread to
// finish its pass and block.
constexpr auto kSettle = std::chrono::microseconds(300);

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double semaphoreNs = 0;
  double wakeNs = 0;
};

Figures& figures() {
  static Figures f;
  return f;
}

void BM_SemaphoreHandOff(benchmark::State& state) {
  std::shared_ptr<vutil::threads::Semaphore> semaphore = vutil::threads::makeSemaphore();
  std::atomic<uint64_t> posted{0};
  std::atomic<uint64_t> seen{0};
  std::atomic<int64_t> wokeAt{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) {
      semaphore->Wait([&] { return !stop.load() && posted.load() == seen.load(); });
      const uint64_t now = posted.load();
      if (now != seen.load()) {
        wokeAt.store(nowNs());
        seen.store(now);
      }
    }
  });
  double total = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettle);
    const uint64_t target = seen.load() + 1;
    const int64_t start = nowNs();
    posted.store(target);
    semaphore->PostAll();
    while (seen.load() != target) std::this_thread::yield();
    const double elapsed = static_cast<double>(wokeAt.load() - start);
    total += elapsed;
    state.SetIterationTime(elapsed / 1e9);
  }
  stop.store(true);
  semaphore->PostAll();
  waiter.join();
  figures().semaphoreNs = total / static_cast<double>(state.iterations());
}

void BM_SendBufferWake(benchmark::State& state) {
  vnet::p2p::test::ManagerWithFakes harness;
  auto script = harness.factory->Next();
  std::atomic<uint64_t> sends{0};
  std::atomic<int64_t> sentAt{0};
  script->onSend = [&](int32_t) {
    sentAt.store(nowNs());
    sends.fetch_add(1);
  };
  if (!harness.Start()) {
    state.SkipWithError("the pipe manager did not start");
    return;
  }
  auto connected = harness.Connect(vnet::p2p::test::userParams(), vnet::p2p::test::relayParams());
  if (connected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    state.SkipWithError("the relay did not connect");
    return;
  }
  const vnet::npm::P2PResultBack result = connected.get();
  double total = 0;
  const char byte = 'x';
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettle);
    const uint64_t target = sends.load() + 1;
    const int64_t start = nowNs();
    if (result.sendBuffer->Write(&byte, 1)) {
      state.SkipWithError("the send buffer refused a byte");
      break;
    }
    while (sends.load() != target) std::this_thread::yield();
    const double elapsed = static_cast<double>(sentAt.load() - start);
    total += elapsed;
    state.SetIterationTime(elapsed / 1e9);
  }
  figures().wakeNs = total / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_SemaphoreHandOff)->Iterations(3000)->UseManualTime();
BENCHMARK(BM_SendBufferWake)->Iterations(3000)->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = figures();
  if (f.semaphoreNs > 0 && f.wakeNs > 0) {
    std::printf("write-to-Send %.0f ns, Semaphore hand-off %.0f ns, ratio %.2f (goal <= 2)\n", f.wakeNs, f.semaphoreNs,
                f.wakeNs / f.semaphoreNs);
  }
  return 0;
}
