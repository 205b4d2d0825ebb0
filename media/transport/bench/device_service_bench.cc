// One media master cycle of the network-device service (Step, NextWakeTime,
// IsIdle) over 256 businesses with 8 idle sessions each, beside a plain loop
// over 2048 records making the same checks, measured in the same run; prints
// their ratio (goal: at most 2). Then the CPU the master-loop double spends
// over 10 s with nothing to do (it must sleep).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/transport/net_device_service.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"

namespace {

using vmedia::transport::NetDeviceService;
using vmedia::transport::SessionLinker;
namespace test = vmedia::transport::test;

constexpr int kDevices = 256;
constexpr int kSessionsEach = 8;

struct Figures {
  double cycleNs = 0;
  double plainNs = 0;
};
Figures& figures() {
  static Figures f;
  return f;
}

// 256 devices, each with its pipe built and 8 sessions waiting on it.
struct IdleWorld {
  zeltest::FakePipeManager fake;
  std::shared_ptr<test::FramingLog> framing = std::make_shared<test::FramingLog>();
  NetDeviceService service{&fake, test::recordingFraming(framing)};
  std::vector<std::shared_ptr<SessionLinker>> linkers;

  IdleWorld() {
    for (int d = 0; d < kDevices; ++d) {
      const auto param = test::makeParam("dev" + std::to_string(d));
      bool mustWait = false;
      int32_t slot = -1;
      auto business = service.GetOrCreateBusiness(param, mustWait, slot, false);
      for (int s = 0; s < kSessionsEach; ++s) {
        linkers.push_back(std::make_shared<SessionLinker>());
        linkers.back()->id = d * kSessionsEach + s;
        business->StartSession(param, linkers.back(), -1, nullptr, 0);
        if (s == 0) {
          fake.FireResult(business->pipeId(), test::builtPipe(2));
          fake.Flush();
          service.Step();
        }
      }
    }
  }
};

// What a cycle checks, as plain records.
struct PlainSession {
  bool active = true;
  int32_t state = 1;
  int32_t type = 1;
};
struct PlainBusiness {
  int32_t exitCode = 0;
  int64_t wake = 2147483647;
  std::atomic<int> tasks{0};
  int processed = 0;
  PlainSession sessions[kSessionsEach];
};

void BM_ServiceCycle(benchmark::State& state) {
  IdleWorld world;
  if (world.service.businesses().size() != static_cast<size_t>(kDevices)) {
    state.SkipWithError("the world was not built");
    return;
  }
  for (auto _ : state) {
    world.service.Step();
    benchmark::DoNotOptimize(world.service.NextWakeTime());
    benchmark::DoNotOptimize(world.service.IsIdle());
  }
}

void BM_PlainLoop(benchmark::State& state) {
  std::vector<PlainBusiness> businesses(kDevices);
  for (auto _ : state) {
    for (auto& b : businesses) {
      if (b.exitCode < 0) continue;
      b.exitCode = 0;
      bool reading = false;
      for (const auto& s : b.sessions) {
        if (s.active && s.state != 4) reading = true;
      }
      if (reading) ++b.processed;
      benchmark::DoNotOptimize(b.tasks.load(std::memory_order_acquire));
    }
    int64_t wake = 2147483647;
    for (const auto& b : businesses) wake = std::min(wake, b.wake);
    bool idle = true;
    for (const auto& b : businesses) {
      if (b.exitCode < 0 || b.tasks.load(std::memory_order_acquire) > 0) idle = false;
      for (const auto& s : b.sessions) {
        if (s.active && (s.type == 3 || s.type == 7 || s.type == 9)) idle = false;
      }
    }
    benchmark::DoNotOptimize(wake);
    benchmark::DoNotOptimize(idle);
    benchmark::ClobberMemory();
  }
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

BENCHMARK(BM_ServiceCycle)->MinTime(0.5);
BENCHMARK(BM_PlainLoop)->MinTime(0.5);

// Keeps each benchmark's mean time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double ns = run.GetAdjustedRealTime();
      if (run.benchmark_name().find("BM_ServiceCycle") == 0) figures().cycleNs = ns;
      if (run.benchmark_name().find("BM_PlainLoop") == 0) figures().plainNs = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const Figures& f = figures();
  if (f.cycleNs > 0 && f.plainNs > 0) {
    std::printf(
        "master cycle over %d businesses x %d sessions %.0f ns, plain loop over %d records %.0f ns, "
        "ratio %.2f (goal <= 2.0)\n",
        kDevices, kSessionsEach, f.cycleNs, kDevices * kSessionsEach, f.plainNs, f.cycleNs / f.plainNs);
  }

  IdleWorld world;
  {
    test::MasterLoopDouble master(world.service);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its first cycles settle the world
    const double settled = cpuMs();
    const long long first = master.cycles();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("master-loop double idle over 10 s: %.1f ms CPU, %lld cycles (it must sleep)\n", cpuMs() - settled,
                master.cycles() - first);
  }
  return 0;
}
