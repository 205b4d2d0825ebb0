// MPEG-TS demultiplexing speed: our TSStreamDemux against libavformat's
// mpegts demuxer (an av_read_frame loop) over the same file in the same run,
// each reading the file straight into its own buffer (ours: reads of up to
// 64 KiB into the ring), at 200 MB and at 1 GB of a 1080p25 H.264 + AAC
// stream at 20 Mb/s that ffmpeg makes once (bench_inputs.h). The two sizes
// show whether the cost per megabyte stays the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/formats/ts_stream_demux.h"

#include "media/formats/bench/bench_inputs.h"
#include "media/formats/bench/ratio_reporter.h"

namespace {

using namespace vmedia::demux;

std::filesystem::path fixture(const benchmark::State& state) {
  return zelbench::ts1080pOfSize(state.range(0) * 1'000'000);
}

class Listener : public Demux::StatusListener {
 public:
  void OnStatus(int, int, int) override {}
  void OnStreamInfo(int channel, int change, const vmedia::MediaInfo*) override {
    if (change == Demux::kAdded && demux != nullptr) demux->SetOutputQueues(channel, &video, &audio);
  }
  void OnInputSeek(int64_t) override {}
  void Drain() {
    while (video.PopFront()) ++frames;
    while (audio.PopFront()) ++frames;
  }
  Demux* demux = nullptr;
  ESBufferQueue video{1000, std::make_shared<vutil::RefCountMemPool>(8 << 20, true, 0), true};
  ESBufferQueue audio{1000, std::make_shared<vutil::RefCountMemPool>(1 << 20, true, 0), true};
  int64_t frames = 0;
};

void BM_TsDemux_Ours(benchmark::State& state) {
  const std::filesystem::path input = fixture(state);
  if (input.empty()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    Listener listener;
    TSStreamDemux demux(&listener);
    listener.demux = &demux;
    auto ring = std::make_shared<SystemBuffer>();
    ring->Allocate(1 << 20);
    demux.SetInputBuffer(ring);
    std::FILE* file = std::fopen(input.c_str(), "rb");
    const int kRead = 1 << 16;
    for (bool ended = false;;) {
      // Read straight into the ring, as a socket's bytes arrive there.
      if (!ended && ring->FreeSpace() >= kRead) {
        const int room = std::min(kRead, ring->ContiguousFreeSpace());
        const size_t n = std::fread(ring->WritePointer(), 1, static_cast<size_t>(room), file);
        ring->CommitWrite(static_cast<int>(n));
        bytes += static_cast<int64_t>(n);
        if (n < static_cast<size_t>(room)) {
          demux.SetInputEnd();
          ended = true;
        }
      }
      const int result = demux.Process();
      listener.Drain();
      if (result == Demux::kEndOfStream) break;
    }
    std::fclose(file);
    frames += listener.frames;
  }
  state.SetBytesProcessed(bytes);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_TsDemux_Libavformat(benchmark::State& state) {
  const std::filesystem::path input = fixture(state);
  if (input.empty()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, input.c_str(), nullptr, nullptr) != 0) {
      return state.SkipWithError("libavformat cannot open the fixture");
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      ++frames;
      av_packet_unref(packet);
    }
    bytes += static_cast<int64_t>(std::filesystem::file_size(input));
    av_packet_free(&packet);
    avformat_close_input(&context);
  }
  state.SetBytesProcessed(bytes);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

// Sizes in MB. One untimed pass first on each side: the first pass of a
// process runs at about half speed on both (the page cache of a shared
// machine, fresh pages), which says nothing about the steady state.
BENCHMARK(BM_TsDemux_Ours)->Arg(200)->Arg(1000)->MinWarmUpTime(0.01)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsDemux_Libavformat)
    ->Arg(200)
    ->Arg(1000)
    ->MinWarmUpTime(0.01)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* peer = "libavformat av_read_frame";
  zelbench::RatioReporter reporter(
      {{"TS demux 1080p25 20 Mb/s, 200 MB", "BM_TsDemux_Ours/200", "BM_TsDemux_Libavformat/200", peer},
       {"TS demux 1080p25 20 Mb/s, 1 GB", "BM_TsDemux_Ours/1000", "BM_TsDemux_Libavformat/1000", peer}},
      "bytes_per_second", 1e6, "MB/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
