// SystemBuffer between a producer and a consumer thread, each sleeping on its
// Semaphore as the library's users do, with 4 KiB and 64 KiB chunks through
// a 385,024-byte ring (the engine's mux buffer size). The anchor is a plain
// memcpy of the same bytes in the same chunks into a flat buffer: the ring
// adds a second copy (out again), the position hand-off and the wake-ups.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"

namespace {

constexpr int64_t kBytesPerIteration = 32 << 20;
constexpr int kRingSize = 0x5E000;

void BM_SystemBufferSpsc(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  std::vector<uint8_t> source(static_cast<size_t>(chunk), 0x5a);
  std::vector<uint8_t> sink(static_cast<size_t>(chunk));
  for (auto _ : state) {
    vutil::container::SystemBuffer ring;
    ring.Allocate(kRingSize);
    auto data = std::make_shared<vutil::threads::Semaphore>();
    auto room = std::make_shared<vutil::threads::Semaphore>();
    ring.SetWriteSignal(data);
    ring.SetReadSignal(room);

    std::thread producer([&] {
      for (int64_t sent = 0; sent < kBytesPerIteration; sent += chunk) {
        room->Wait([&] { return ring.FreeSpace() < chunk; });
        ring.Write(source.data(), chunk);
      }
    });
    for (int64_t received = 0; received < kBytesPerIteration;) {
      data->Wait([&] { return ring.Size() == 0; });
      const int n = std::min(chunk, ring.Size());
      ring.Peek(0, n, sink.data());
      ring.Consume(n);
      received += n;
    }
    producer.join();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

void BM_MemcpyAnchor(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(chunk, 0x5a);
  std::vector<uint8_t> flat(kRingSize);
  for (auto _ : state) {
    size_t at = 0;
    for (int64_t sent = 0; sent < kBytesPerIteration; sent += static_cast<int64_t>(chunk)) {
      if (at + chunk > flat.size()) at = 0;
      std::memcpy(flat.data() + at, source.data(), chunk);
      at += chunk;
    }
    benchmark::DoNotOptimize(flat.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

BENCHMARK(BM_SystemBufferSpsc)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAnchor)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
