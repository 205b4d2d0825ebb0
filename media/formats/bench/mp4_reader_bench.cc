// MP4 reading speed: our MP4StreamDemux against libavformat's mov demuxer
// (an av_read_frame loop) over the same 200 MB file with the moov at the
// end, in the same run; ours reads up to 256 KiB at a time into its ring and moves the input
// where it asks to. The file is made by ffmpeg on the first run (720p H.264
// and AAC, one 10 s piece joined twenty times) and kept beside the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/formats/mp4_reader.h"
#include "ratio_reporter.h"

namespace {

using namespace vmedia::demux;

// Builds the fixture on the first call and keeps the path in a static, so both benchmarks read one
// file. A failed ffmpeg run gives an empty path, which is kept as well: each benchmark then skips
// itself and nothing is tried again in that run.
const std::filesystem::path& fixture() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path p = dir / "mp4_reader_bench_200mb.mp4";
    // The size test goes with the existence test, so a joined file of 200,000,000 bytes or less is
    // made again.
    if (std::filesystem::exists(p) && std::filesystem::file_size(p) > 200'000'000) return p;
    const std::filesystem::path piece = dir / "mp4_reader_bench_piece.mp4";
    const std::filesystem::path list = dir / "mp4_reader_bench_list.txt";
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -pix_fmt yuv420p -c:v libx264 -preset ultrafast "
        "-b:v 20M -g 25 -bf 0 -x264-params log-level=none -c:a aac -b:a 128k '" +
        piece.string() + "'";
    if (std::system(make.c_str()) != 0) return std::filesystem::path();
    // Integer division drops the remainder, and the extra copy lifts the sum past the size test
    // above. A piece of 25,000,000 bytes gives 8 + 1 = 9 copies, about 225 MB.
    const int copies = static_cast<int>(200'000'000 / std::filesystem::file_size(piece) + 1);
    if (std::FILE* f = std::fopen(list.c_str(), "w")) {
      for (int i = 0; i < copies; ++i) std::fprintf(f, "file '%s'\n", piece.c_str());
      std::fclose(f);
    }
    const std::string join = "ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i '" + list.string() +
                             "' -c copy '" + p.string() + "'";
    if (std::system(join.c_str()) != 0) return std::filesystem::path();
    std::filesystem::remove(piece);
    std::filesystem::remove(list);
    return p;
  }();
  return path;
}

// Stands in for the player on the demuxer's output side: it owns both queues, counts the frames
// taken from them and remembers where the demuxer wants to read next.
class Listener : public Demux::StatusListener {
 public:
  void OnStatus(int, int, int) override {}
  void OnStreamInfo(int, int, const vmedia::MediaInfo*) override {}
  // Only notes the offset. The read loop moves the file once Process has returned kSeekInput, so
  // the ring is not changed in the middle of a Process call.
  void OnInputSeek(int64_t offset) override { seek = offset; }
  // Runs after each Process call, so the queues and their pools need to hold no more than one
  // call's output.
  void Drain() {
    while (video.PopFront()) ++frames;
    while (audio.PopFront()) ++frames;
  }
  ESBufferQueue video{1000, std::make_shared<vutil::RefCountMemPool>(8 << 20, true, 0), true};
  ESBufferQueue audio{1000, std::make_shared<vutil::RefCountMemPool>(1 << 20, true, 0), true};
  int64_t frames = 0;
  int64_t seek = -1;
};

// Each pass builds a new listener, demuxer and ring and opens the file again, so nothing parsed in
// one pass helps the next. Data goes from the file into the ring, through Process into the queues,
// and is dropped by Drain.
void BM_Mp4Reader_Ours(benchmark::State& state) {
  if (fixture().empty()) return state.SkipWithError("no fixture");
  int64_t bytes = 0, frames = 0, seeks = 0;
  for (auto _ : state) {
    Listener listener;
    MP4StreamDemux demux(&listener);
    auto ring = std::make_shared<SystemBuffer>();
    ring->Allocate(1 << 20);
    demux.SetInputBuffer(ring);
    demux.SetOutputQueues(1, &listener.video, &listener.audio);
    std::FILE* file = std::fopen(fixture().c_str(), "rb");
    while (true) {
      // The data source reads straight into the ring.
      const int room = std::min(ring->ContiguousFreeSpace(), 1 << 18);
      // With less than 4096 bytes of contiguous room the read is left out and Process runs on what
      // the ring already holds, which avoids a string of tiny reads. The upper bound of 1 << 18 is
      // 256 KiB.
      if (room >= 4096) {
        const size_t n = std::fread(ring->WritePointer(), 1, static_cast<size_t>(room), file);
        if (n > 0) ring->CommitWrite(static_cast<int>(n));
        bytes += static_cast<int64_t>(n);
      }
      const int result = demux.Process();
      listener.Drain();
      // The ring's bytes belong to the old file position, so they are dropped after the file
      // moves, and the demuxer is then told the file offset of the next byte it will see.
      if (result == Demux::kSeekInput) {
        ++seeks;
        std::fseek(file, static_cast<long>(listener.seek), SEEK_SET);
        ring->Reset();
        demux.Reset(listener.seek);
      }
      if (result == Demux::kEndOfStream || result == Demux::kFatal) break;
    }
    std::fclose(file);
    frames += listener.frames;
  }
  // The file's size, as for libavformat: what was read to get its samples.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(fixture())));
  // The sums run over all passes and kAvgIterations divides them by the pass count: 3 passes of
  // 250 frames add up to 750 and show as 250.
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  state.counters["seeks"] = benchmark::Counter(static_cast<double>(seeks), benchmark::Counter::kAvgIterations);
  // Counts the bytes fread really gave, including ranges read twice after a seek, so it can differ
  // from the file size that the throughput is based on.
  state.counters["read_MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
}

// Opening is part of the timed pass, since the mov demuxer parses the moov there, just as our side
// has to find and parse it inside its loop.
void BM_Mp4Reader_Libavformat(benchmark::State& state) {
  if (fixture().empty()) return state.SkipWithError("no fixture");
  int64_t frames = 0;
  for (auto _ : state) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, fixture().c_str(), nullptr, nullptr) != 0) {
      return state.SkipWithError("libavformat cannot open the fixture");
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      ++frames;
      // av_read_frame hands over a reference with each packet; without this release the data of
      // every packet would stay allocated.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(fixture())));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

// Real time makes bytes_per_second count waiting for the disk too, not just processor time.
BENCHMARK(BM_Mp4Reader_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mp4Reader_Libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The two names must stay equal to the functions registered above, and bytes_per_second is the
  // rate both of them set through SetBytesProcessed.
  zelbench::RatioReporter reporter("MP4 reader, 200 MB moov at the end", "BM_Mp4Reader_Ours",
                                   "BM_Mp4Reader_Libavformat", "bytes_per_second", 1e6, "MB/s", ">= 1.0x");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
