// MPEG-TS demultiplexing speed: our TSStreamDemux against libavformat's
// mpegts demuxer (an av_read_frame loop) over the same 100 MB file in the
// same run, both reading the file through 64 KiB reads. The file is made by
// ffmpeg on the first run (H.264 with AUDs and AAC, 10 MB repeated ten
// times) and kept beside the benchmark program.
#include <benchmark/benchmark.h>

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

#include "media/formats/bench/ratio_reporter.h"

namespace {

using namespace vmedia::demux;

const std::filesystem::path& fixture() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path p =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ts_demux_bench_100mb.ts";
    if (std::filesystem::exists(p) && std::filesystem::file_size(p) > 100'000'000) return p;
    const std::string piece = p.string() + ".piece";
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 -pix_fmt yuv420p -c:v libx264 -preset ultrafast "
        "-b:v 10M -g 25 -bf 0 -x264-params log-level=none:aud=1 -c:a aac -b:a 128k -f mpegts '" + piece + "'";
    if (std::system(make.c_str()) != 0) return std::filesystem::path();
    const size_t pieceSize = std::filesystem::file_size(piece);
    const int copies = static_cast<int>(100'000'000 / pieceSize + 1);
    std::string cat = "cat";
    for (int i = 0; i < copies; ++i) cat += " '" + piece + "'";
    cat += " > '" + p.string() + "'";
    if (std::system(cat.c_str()) != 0) return std::filesystem::path();
    std::filesystem::remove(piece);
    return p;
  }();
  return path;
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
  if (fixture().empty()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    Listener listener;
    TSStreamDemux demux(&listener);
    listener.demux = &demux;
    auto ring = std::make_shared<SystemBuffer>();
    ring->Allocate(1 << 20);
    demux.SetInputBuffer(ring);
    std::FILE* file = std::fopen(fixture().c_str(), "rb");
    static uint8_t chunk[1 << 16];
    for (bool ended = false;;) {
      if (!ended && ring->FreeSpace() >= static_cast<int>(sizeof(chunk))) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n > 0) ring->Write(chunk, static_cast<int>(n));
        bytes += static_cast<int64_t>(n);
        if (n < sizeof(chunk)) {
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
  if (fixture().empty()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, fixture().c_str(), nullptr, nullptr) != 0) {
      return state.SkipWithError("libavformat cannot open the fixture");
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      ++frames;
      av_packet_unref(packet);
    }
    bytes += static_cast<int64_t>(std::filesystem::file_size(fixture()));
    av_packet_free(&packet);
    avformat_close_input(&context);
  }
  state.SetBytesProcessed(bytes);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TsDemux_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsDemux_Libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zelbench::RatioReporter reporter({{"TS demux", "BM_TsDemux_Ours", "BM_TsDemux_Libavformat", "libavformat av_read_frame"}},
                                   "bytes_per_second", 1e6, "MB/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
