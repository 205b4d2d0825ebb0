// NAT type detection in the NAT lab's masquerade variant (a port-restricted
// cone): the detector from Start to its result, beside the distribution's
// `stun` client classifying the same NAT against the same stund in the same
// run. Both wait out their unanswered tests, so the figure compares the
// time each takes to be sure. Prints their ratio (goal: at most 1.5).
// Needs root for the lab; skips otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/manager.h"
#include "net/p2p/stun/nat_detector.h"
#include "tests/support/nat_lab.h"

namespace {

struct Lab {
  zeltest::NatLab lab;
  std::string failed = "network namespaces cannot be made here (needs root)";
  double detectorNs = 0;
  double referenceNs = 0;
};

// Destroyed at exit, which undoes the lab's namespaces and stund.
Lab& lab() {
  static Lab l;
  static const bool started = [] {
    if (l.lab.Permitted()) l.failed = l.lab.Start(zeltest::NatLab::kMasquerade);
    return true;
  }();
  (void)started;
  return l;
}

double sinceNs(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void BM_NatDetector(benchmark::State& state) {
  Lab& l = lab();
  if (!l.failed.empty()) {
    state.SkipWithError(l.failed.c_str());
    return;
  }
  vnet::aio::createAioManagers();
  double total = 0;
  for (auto _ : state) {
    auto detector = vnet::p2p::makeNatDetector(1);
    detector->SetServer(l.lab.ServerAddress(), zeltest::NatLab::kServerPort);
    std::mutex mutex;
    std::condition_variable done;
    int32_t type = -1;
    const auto start = std::chrono::steady_clock::now();
    int32_t started = -1;
    l.lab.chain().RunIn(zeltest::NatLab::kLan, [&] {
      started = detector->Start([&](int32_t error, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex);
        if (type == -1) type = error == 0 ? result : error;
        done.notify_all();
      });
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait_for(lock, std::chrono::seconds(10), [&] { return type != -1; });
    }
    const double ns = sinceNs(start);
    detector->Stop(true);
    if (started != 0 || type != vnet::p2p::kNatPortRestrictedCone) {
      state.SkipWithError("the detection did not classify the masquerade NAT");
      break;
    }
    total += ns;
    state.SetIterationTime(ns / 1e9);
  }
  if (state.iterations() > 0) l.detectorNs = total / static_cast<double>(state.iterations());
}

void BM_StunCommandClassifies(benchmark::State& state) {
  Lab& l = lab();
  if (!l.failed.empty()) {
    state.SkipWithError(l.failed.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    int status = -1;
    double ns = 0;
    // Run from a thread inside lan, so that the child starts there without
    // `ip netns exec` in the measured time.
    l.lab.chain().RunIn(zeltest::NatLab::kLan, [&] {
      const auto start = std::chrono::steady_clock::now();
      status = zeltest::runProgram({"/usr/bin/stun", l.lab.ServerAddress()});
      ns = sinceNs(start);
    });
    if (status < 0 || (status & 0x0E) != vnet::p2p::kNatPortRestrictedCone) {
      state.SkipWithError("stun did not classify the masquerade NAT");
      break;
    }
    total += ns;
    state.SetIterationTime(ns / 1e9);
  }
  if (state.iterations() == 0) return;
  l.referenceNs = total / static_cast<double>(state.iterations());
  if (l.detectorNs > 0) {
    state.counters["detector_over_stun"] = l.detectorNs / l.referenceNs;
    std::printf("NAT detection %.0f ms, stun client %.0f ms, ratio %.2f (goal <= 1.5)\n", l.detectorNs / 1e6,
                l.referenceNs / 1e6, l.detectorNs / l.referenceNs);
  }
}

}  // namespace

BENCHMARK(BM_NatDetector)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StunCommandClassifies)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
