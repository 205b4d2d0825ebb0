// Frame queue against the obvious container: a ring of 1000 video-like frames
// (1 to 200 KB) pushed and popped with a few dozen frames in flight, through
// ESBufferQueue over one arena and through std::deque<std::vector<uint8_t>>,
// which allocates every payload. Each iteration moves one frame in and one out
// and touches its bytes on both sides.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/es_buffer_queue.h"

namespace {

constexpr int kRing = 1000;
constexpr int kInFlight = 32;

struct Ring {
  std::vector<int> sizes;
  std::vector<uint8_t> source;

  Ring() : source(200 * 1024) {
    uint32_t x = 12345;
    for (int i = 0; i < kRing; ++i) {
      x = x * 1664525u + 1013904223u;
      // Mostly small inter frames with a large key frame every 25.
      int size =
          i % 25 == 0 ? 150 * 1024 + static_cast<int>(x % (50 * 1024)) : 1024 + static_cast<int>(x % (40 * 1024));
      sizes.push_back(size);
    }
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31);
  }
};

const Ring& ring() {
  static const Ring r;
  return r;
}

void BM_ESBufferQueue(benchmark::State& state) {
  const Ring& r = ring();
  auto pool = std::make_shared<vutil::RefCountMemPool>(4096000, true, 0);
  vutil::container::ESBufferQueue q(kInFlight + 1, pool, true);
  int in = 0;
  int64_t bytes = 0;
  uint64_t sum = 0;
  for (int i = 0; i < kInFlight; ++i, ++in) {
    q.Append(r.source.data(), r.sizes[i], true);
    q.CompleteFrame();
  }
  for (auto _ : state) {
    const int len = r.sizes[in % kRing];
    if (!q.Append(r.source.data(), len, true)) {
      state.SkipWithError("arena full");
      break;
    }
    vutil::container::ESBufferFrame info;
    info.pts = int64_t{in} * 3600;
    q.SetTailInfo(info);
    q.CompleteFrame();
    ++in;
    q.ReadFront([&](const uint8_t* data, int n) { sum += data[n - 1]; });
    q.PopFront();
    bytes += len;
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(bytes);
  q.Clear();
}
BENCHMARK(BM_ESBufferQueue);

void BM_DequeOfVectors(benchmark::State& state) {
  const Ring& r = ring();
  std::deque<std::vector<uint8_t>> q;
  int in = 0;
  int64_t bytes = 0;
  uint64_t sum = 0;
  for (int i = 0; i < kInFlight; ++i, ++in) q.emplace_back(r.source.begin(), r.source.begin() + r.sizes[i]);
  for (auto _ : state) {
    const int len = r.sizes[in % kRing];
    q.emplace_back(r.source.begin(), r.source.begin() + len);
    ++in;
    sum += q.front().back();
    q.pop_front();
    bytes += len;
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DequeOfVectors);

}  // namespace

BENCHMARK_MAIN();
