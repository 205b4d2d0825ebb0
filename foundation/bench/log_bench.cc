// A log line below the build's minimum level against a call that does
// nothing with the same arguments (the floor any logging call pays), and a
// line that is printed (into a sink that drops it), in the same run: the
// dropped line must cost about the floor, nowhere near the printed one.
#include <benchmark/benchmark.h>

#include <string_view>

#include "foundation/log.h"

namespace {

constexpr const char* kTag = "IPCDiscoverAPI::";  // longer than a short-string buffer

__attribute__((noinline)) void emptyCall(int level, std::string_view tag, const char* format, ...) {
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(tag.data());
  benchmark::DoNotOptimize(format);
}

void BM_CallFloor(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) emptyCall(vutil::kLogVerbose, kTag, "frame %d of %s, %zu bytes", ++n, "stream", size_t{1400});
}

void BM_DroppedLine(benchmark::State& state) {
  int n = 0;
  const int level = vutil::Log::MinimumLevel() - 1;
  for (auto _ : state) vutil::logPrint(level, kTag, "frame %d of %s, %zu bytes", ++n, "stream", size_t{1400});
}

void BM_PrintedLine(benchmark::State& state) {
  vutil::Log::Instance().SetSinkForTesting([](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
  int n = 0;
  for (auto _ : state)
    vutil::logPrint(vutil::kLogError, kTag, "frame %d of %s, %zu bytes", ++n, "stream", size_t{1400});
  vutil::Log::Instance().SetSinkForTesting({});
}

}  // namespace

BENCHMARK(BM_CallFloor);
BENCHMARK(BM_DroppedLine);
BENCHMARK(BM_PrintedLine);
BENCHMARK_MAIN();
