// Wake latency of a "VideoThread" carrying 8 renders, beside a bare
// condition-variable timed wait on the same schedule in the same run.
//
// One render of the eight has a frame due every few milliseconds; the
// latency is the time from the due moment to the render's step. The bare
// wait sleeps until the same moments. Both report p50 and p99 in
// microseconds; the ratio at p99 is printed at the end (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/render/render_thread.h"

namespace {

using vmedia::render::RenderThreadPool;

constexpr int kWakes = 150;
constexpr int64_t kSpacingMs = 4;

int64_t nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A render with a frame due at dueMs (on the library's steady clock, which
// counts CLOCK_MONOTONIC milliseconds); -1 none.
struct TimedRender {
  void renderStep() {
    const int64_t due = dueMs.load();
    if (due < 0 || vutil::steadyClockMs() < due) return;
    latenciesUs.push_back(nowUs() - due * 1000);
    dueMs.store(-1);
    stepped.fetch_add(1);
  }
  bool canSleep() {
    const int64_t due = dueMs.load();
    return due < 0 || vutil::steadyClockMs() < due;
  }
  int64_t nextWakeDelay() {
    const int64_t due = dueMs.load();
    return due < 0 ? vmedia::render::kNoRenderWaitMs : std::max<int64_t>(due - vutil::steadyClockMs(), 0);
  }
  bool isFinished() { return false; }
  void setWakeSignal(std::shared_ptr<vutil::threads::Semaphore> signal) { wake = std::move(signal); }

  std::atomic<int64_t> dueMs{-1};
  std::atomic<int> stepped{0};
  std::vector<int64_t> latenciesUs;  // render thread only, read after it stops
  std::shared_ptr<vutil::threads::Semaphore> wake;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {static_cast<double>(v[v.size() / 2]), static_cast<double>(v[std::min(v.size() - 1, v.size() * 99 / 100)])};
}

Percentiles gVideoThread;
Percentiles gBareWait;

void BM_VideoThreadWake(benchmark::State& state) {
  std::vector<int64_t> all;
  for (auto _ : state) {
    auto pool = RenderThreadPool<TimedRender>::create("VideoThread", 8, false);
    std::vector<std::shared_ptr<TimedRender>> renders;
    for (int i = 0; i < 8; ++i) {
      renders.push_back(std::make_shared<TimedRender>());
      pool->attach(i, std::make_shared<vmedia::FrameQueue>(2), renders.back());
    }
    TimedRender& timed = *renders[3];
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < kWakes; ++i) {
      const int before = timed.stepped.load();
      // A frame is queued: the producer posts the thread's data signal.
      timed.dueMs.store(vutil::steadyClockMs() + kSpacingMs);
      pool->threadOf(3)->post();
      while (timed.stepped.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pool->stopAll();
    all.insert(all.end(), timed.latenciesUs.begin(), timed.latenciesUs.end());
  }
  gVideoThread = percentiles(all);
  state.counters["p50_us"] = gVideoThread.p50;
  state.counters["p99_us"] = gVideoThread.p99;
}

void BM_BareTimedWait(benchmark::State& state) {
  std::vector<int64_t> all;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<int64_t> dueMs{-1};
    std::atomic<int> woken{0};
    std::atomic<bool> stop{false};
    std::vector<int64_t> latencies;
    std::thread waiter([&] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop.load()) {
        const int64_t due = dueMs.load();
        if (due < 0) {
          cv.wait(lock);
          continue;
        }
        cv.wait_for(lock, std::chrono::milliseconds(due - vutil::steadyClockMs()));
        if (vutil::steadyClockMs() < due) continue;
        latencies.push_back(nowUs() - due * 1000);
        dueMs.store(-1);
        woken.fetch_add(1);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < kWakes; ++i) {
      const int before = woken.load();
      {
        std::lock_guard<std::mutex> lock(mutex);
        dueMs.store(vutil::steadyClockMs() + kSpacingMs);
      }
      cv.notify_one();
      while (woken.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop.store(true);
    }
    cv.notify_one();
    waiter.join();
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  gBareWait = percentiles(all);
  state.counters["p50_us"] = gBareWait.p50;
  state.counters["p99_us"] = gBareWait.p99;
}

BENCHMARK(BM_BareTimedWait)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoThreadWake)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gBareWait.p99 > 0) {
    std::printf(
        "VideoThread wake latency: p50 %.0f us, p99 %.0f us; bare timed wait p50 %.0f us, p99 %.0f us; "
        "ratio at p99 %.2f (goal <= 1.5)\n",
        gVideoThread.p50, gVideoThread.p99, gBareWait.p50, gBareWait.p99, gVideoThread.p99 / gBareWait.p99);
  }
  return 0;
}
