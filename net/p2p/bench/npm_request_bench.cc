// Pipe-request latency: 10,000 requests over 1,000 device keys from four
// threads, each a version-1 relay request (the SDK road) against the real
// manager and P2P context with a fake relay that connects at once; each
// requester closes its pipe once answered. Measures Request to onResult,
// beside a bare std::condition_variable ping-pong between two threads in
// the same run (one hand-off each way), and prints p50 and p99 of both with
// their ratios (goal: p99 at most 3 times the anchor's).
//
// Log lines are formatted as always but not written, so that the terminal
// does not set the pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "net/gateway/service_gateway.h"
#include "net/npm/network_pipe_manager.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/fake_p2p_protocols.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRequests = 10000;
constexpr int kDevices = 1000;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<int64_t> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return static_cast<double>(samples[static_cast<size_t>(q * (samples.size() - 1))]); };
  return {at(0.50), at(0.99)};
}

Percentiles& anchor() {
  static Percentiles p;
  return p;
}
Percentiles& request() {
  static Percentiles p;
  return p;
}

void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int64_t turn = 0;  // odd: the other thread's turn
  int64_t sentAt = 0;
  std::vector<int64_t> samples;
  bool stop = false;
  std::thread other([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      cv.wait(lock, [&] { return stop || turn % 2 == 1; });
      if (stop) return;
      samples.push_back(nowNs() - sentAt);
      sentAt = nowNs();
      ++turn;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    sentAt = nowNs();
    ++turn;
    cv.notify_all();
    cv.wait(lock, [&] { return turn % 2 == 0; });
    samples.push_back(nowNs() - sentAt);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_all();
  other.join();
  anchor() = percentiles(samples);
}

void BM_PipeRequestToResult(benchmark::State& state) {
  vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
  auto factory = std::make_shared<zeltest::FakeProtocolFactory>();
  vnet::npm::NetworkPipeManager::Parts parts;
  parts.p2pContext = std::make_unique<zeltest::TaskingP2PContext>(factory);
  vnet::npm::NetworkPipeManager manager(std::move(parts));
  vnet::npm::NPMUserParams user;
  user.token = "token";
  user.serviceKey = "service.relay";
  user.gateway = std::make_shared<vnet::gateway::ServiceGateway>();
  manager.SetUserParams(user, false);
  if (manager.Start() != 0) {
    state.SkipWithError("the pipe manager did not start");
    return;
  }
  std::vector<int64_t> samples;
  for (auto _ : state) {
    std::vector<std::vector<int64_t>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mutex mutex;
        std::condition_variable cv;
        bool answered = false;
        int64_t answeredAt = 0;
        for (int i = t; i < kRequests; i += kThreads) {
          auto dev = std::make_shared<vnet::npm::NPMDevParam>();
          dev->tryType = 1;
          dev->relayMode = 1;
          dev->device.devID = "dev-" + std::to_string(i % kDevices);
          dev->device.statisticsDeviceId = dev->device.devID;
          dev->device.relayVersion = "1.3";
          auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
          args->callbacks.onResult = [&](const vnet::npm::PipeResult&) {
            const int64_t at = nowNs();
            std::lock_guard<std::mutex> lock(mutex);
            answered = true;
            answeredAt = at;
            cv.notify_all();
          };
          {
            std::lock_guard<std::mutex> lock(mutex);
            answered = false;
          }
          const int64_t start = nowNs();
          auto id = manager.Request(args, dev);
          if (!id.ok()) continue;
          std::unique_lock<std::mutex> lock(mutex);
          if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; })) continue;
          perThread[t].push_back(answeredAt - start);
          lock.unlock();
          manager.ClosePipe(id.value());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& s : perThread) samples.insert(samples.end(), s.begin(), s.end());
  }
  manager.Stop();
  manager.Join();
  vutil::Log::Instance().SetSinkForTesting(nullptr);
  state.counters["answered"] = static_cast<double>(samples.size());
  request() = percentiles(samples);
}

}  // namespace

BENCHMARK(BM_ConditionVariablePingPong)->Iterations(20000);
BENCHMARK(BM_PipeRequestToResult)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Percentiles& a = anchor();
  const Percentiles& r = request();
  const zeltest::BenchSpread spread = zeltest::runBenchRounds(
      5, [&] { anchor() = request() = {}; },
      [&]() -> std::optional<double> {
        if (a.p99 <= 0 || r.p99 <= 0) return std::nullopt;
        return r.p99 / a.p99;
      });
  benchmark::Shutdown();
  if (spread.rounds > 0) {
    std::printf("p99 ratio over %zu rounds: min %.2f median %.2f max %.2f (goal <= 3)\n", spread.rounds, spread.min,
                spread.median, spread.max);
  }
  if (a.p50 > 0 && r.p50 > 0) {
    std::printf("Request to onResult p50 %.0f ns, p99 %.0f ns; condition_variable hand-off p50 %.0f ns, p99 %.0f ns\n",
                r.p50, r.p99, a.p50, a.p99);
    std::printf("ratios: p50 %.2f, p99 %.2f (goal: p99 <= 3)\n", r.p50 / a.p50, r.p99 / a.p99);
  }
  return 0;
}
