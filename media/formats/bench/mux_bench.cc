// MP4 and TS writing speed: our MP4StreamMux and TSStreamMux against
// libavformat's mp4 and mpegts muxers (avformat_write_header and
// av_interleaved_write_frame of the same packets, to an output that drops
// the bytes) in the same run. Both sides start from the frames in memory:
// ours from the queues our TS demultiplexer filled, libavformat from the
// packets av_read_frame gave for the same file. The source is the 20 s
// 1080p25 H.264 + AAC clip at 20 Mb/s (about 48 MB) that ffmpeg makes once
// for the benchmarks (bench_inputs.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/formats/mp4_stream_mux.h"
#include "media/formats/ts_stream_demux.h"
#include "media/formats/ts_stream_mux.h"

#include "media/formats/bench/bench_inputs.h"
#include "media/formats/bench/ratio_reporter.h"

namespace {

using namespace vmedia;          // NOLINT
using namespace vmedia::player;  // NOLINT

// Empty when ffmpeg could not make the clip; runOurs tests for that before it asks for frames().
const std::filesystem::path& source() {
  static const std::filesystem::path path = zelbench::tsClip1080p();
  return path;
}

// The source's frames as our TS demultiplexer queues them, kept for every
// iteration (the muxers' queues share their blocks).
struct Frames {
  // Declared before the queues because members are initialised in this order and both queues are
  // built with it. 128 << 20 is 128 MiB, well above the clip's roughly 50 MB, as all its frames
  // stay in memory at once.
  std::shared_ptr<vutil::RefCountMemPool> pool = std::make_shared<vutil::RefCountMemPool>(128 << 20, true, 0);
  ESBufferQueue video{100000, pool, true}, audio{100000, pool, true};
  MediaInfo info;
  int64_t bytes = 0;
};

// Demultiplexes the whole clip once, on the first call, which runOurs makes ahead of its timed
// loop. The file goes through the ring into the demuxer, from there into the listener's small
// queues, and move() carries the frames on into the kept ones. The result is never deleted, so
// references to it hold until the program ends.
Frames& frames() {
  static Frames* f = [] {
    auto* out = new Frames;
    struct Listener : demux::Demux::StatusListener {
      void OnStatus(int, int, int) override {}
      void OnStreamInfo(int channel, int change, const MediaInfo*) override {
        // A stream gets its queues at the moment it is announced. The demuxer takes the listener
        // in its constructor, so owner can only be set afterwards, and that must happen before the
        // first Process call.
        if (change == demux::Demux::kAdded) owner->SetOutputQueues(channel, &video, &audio);
      }
      void OnInputSeek(int64_t) override {}
      demux::Demux* owner = nullptr;
      ESBufferQueue video, audio;
      Listener(const std::shared_ptr<vutil::RefCountMemPool>& pool)
          : video(1000, pool, true), audio(1000, pool, true) {}
    } listener(out->pool);
    demux::TSStreamDemux demuxer(&listener);
    listener.owner = &demuxer;
    auto ring = std::make_shared<SystemBuffer>();
    ring->Allocate(1 << 20);
    demuxer.SetInputBuffer(ring);
    std::FILE* file = std::fopen(source().c_str(), "rb");
    static uint8_t chunk[1 << 16];
    bool ended = false;
    auto move = [&](ESBufferQueue* from, ESBufferQueue* to) {
      while (from->Size() > 0) {
        // The clamp keeps a negative length from lowering the byte count.
        out->bytes += std::max(from->FrontLength(), 0);
        // The push comes before the pop because Front() refers to the entry that PopFront removes.
        to->PushFrame(*from->Front());
        from->PopFront();
      }
      // Repeated on each call, so values the demuxer sets later in the stream still reach the kept
      // queue.
      to->SetCodecId(from->CodecId());
      to->SetClockRate(from->ClockRate());
    };
    for (;;) {
      // Reads only when a whole 64 KiB chunk fits, so the ring has room for all that fread
      // returns. A short read marks the end: SetInputEnd is called once, and Process goes on until
      // it reports the end of the stream.
      if (!ended && ring->FreeSpace() >= static_cast<int>(sizeof(chunk))) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n > 0) ring->Write(chunk, static_cast<int>(n));
        if (n < sizeof(chunk)) {
          demuxer.SetInputEnd();
          ended = true;
        }
      }
      const int result = demuxer.Process();
      move(&listener.video, &out->video);
      move(&listener.audio, &out->audio);
      if (result == demux::Demux::kEndOfStream) break;
    }
    std::fclose(file);
    out->info = demux::initialMediaInfo();
    // Asked for after the last Process call, when the demuxer has been through the whole clip.
    demuxer.GetStreamInfo(-1, &out->info);
    return out;
  }();
  return *f;
}

// A copy of a queue whose frames share the kept frames' blocks: the kept
// queue goes round once.
void copyQueue(ESBufferQueue* from, ESBufferQueue* to) {
  // The count is taken once, since each turn puts a frame back and the size of the kept queue
  // never falls. With A B C, n is 3: one turn leaves B C A, and three turns restore A B C, ready
  // for the next pass.
  for (int n = from->Size(); n > 0; --n) {
    const ESBufferFrame f = *from->Front();
    to->PushFrame(f);
    from->PushFrame(f);
    from->PopFront();
  }
  to->SetCodecId(from->CodecId());
  to->SetClockRate(from->ClockRate());
}

// Times one muxer over the kept frames. Copying the queues is inside the timed loop, as taking a
// reference to each packet is on the libavformat side.
template <typename M>
void runOurs(benchmark::State& state) {
  if (source().empty()) return state.SkipWithError("no source");
  Frames& f = frames();
  int64_t bytes = 0, written = 0;
  for (auto _ : state) {
    // Starts again with each pass, so file_bytes shows the output of one pass, while bytes adds up
    // over all passes for the throughput.
    written = 0;
    ESBufferQueue video(100000, f.pool, true), audio(100000, f.pool, true);
    copyQueue(&f.video, &video);
    copyQueue(&f.audio, &audio);
    struct : Mux::StatusListener {
      void OnProgress(int64_t, int64_t) override {}
      void OnSplitRequired() override {}
      void OnFinished(int) override {}
    } listener;
    M mux(&listener);
    SystemBuffer sink;
    sink.Allocate(4 << 20);
    mux.SetSink(&sink);
    mux.SetInputQueues(&video, &audio);
    mux.ConfigureMedia(f.info);
    // Set before the first Process call because both queues already hold everything; no frame is
    // added later.
    mux.inputEnded = true;
    for (;;) {
      const int result = mux.Process();
      // The size is added before Consume empties the sink. Emptying it after each call gives the
      // muxer the full 4 MiB again.
      written += sink.Size();
      sink.Consume(sink.Size());
      if (result == Mux::kFinished || result == Mux::kFailed) break;
    }
    // The closing structures are built here so that their cost counts, as av_write_trailer's does
    // for libavformat. They do not go through the sink and so are not part of file_bytes.
    if constexpr (std::is_same_v<M, MP4StreamMux>) {
      benchmark::DoNotOptimize(mux.writer().BuildMoov());
    } else {
      uint8_t head[TSStreamMux::kHeadPacketBytes];
      mux.HeadPacket(head);
      benchmark::DoNotOptimize(head);
    }
    bytes += f.bytes;
  }
  state.SetBytesProcessed(bytes);
  state.counters["file_bytes"] = static_cast<double>(written);
}

// The source's packets, read once.
struct Packets {
  AVFormatContext* input = nullptr;
  std::vector<AVPacket*> packets;
  int64_t bytes = 0;
};

// Reads all packets once, a new AVPacket for each because the vector keeps them. The input stays
// open afterwards, since runLibavformat takes codec parameters and time bases from its streams.
const Packets& packets() {
  static Packets* p = [] {
    auto* out = new Packets;
    if (avformat_open_input(&out->input, source().c_str(), nullptr, nullptr) != 0) return out;
    // A transport stream's header does not carry full codec parameters; this call reads ahead to
    // fill in what the output streams copy.
    avformat_find_stream_info(out->input, nullptr);
    for (AVPacket* packet = av_packet_alloc(); av_read_frame(out->input, packet) >= 0; packet = av_packet_alloc()) {
      out->bytes += packet->size;
      out->packets.push_back(packet);
    }
    return out;
  }();
  return *p;
}

// A seekable output that drops what it is given.
struct NullOutput {
  // size is the furthest position written, not the current one. Writing 100 bytes, seeking to 40
  // and writing 8 leaves position 48 and size 100, so going back to patch a field does not shrink
  // the file.
  int64_t position = 0, size = 0;
  static int Write(void* opaque, uint8_t*, int n) {
    auto* o = static_cast<NullOutput*>(opaque);
    o->position += n;
    o->size = std::max(o->size, o->position);
    return n;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* o = static_cast<NullOutput*>(opaque);
    // AVSEEK_SIZE is a question, not a move, so position stays as it is.
    if (whence == AVSEEK_SIZE) return o->size;
    // AVSEEK_FORCE is a flag that may be added to whence and is masked off before comparing.
    // SEEK_END with offset -10 and size 100 gives 90.
    o->position = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? o->position + offset
                  : (whence & ~AVSEEK_FORCE) == SEEK_END ? o->size + offset
                                                         : offset;
    return o->position;
  }
};

// Needs no test of source(): when the clip is missing, opening it fails, input stays null and the
// benchmark is skipped.
void runLibavformat(benchmark::State& state, const char* format) {
  const Packets& in = packets();
  if (in.input == nullptr || in.packets.empty()) return state.SkipWithError("libavformat cannot read the source");
  int64_t bytes = 0, written = 0;
  for (auto _ : state) {
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, format, nullptr);
    for (unsigned i = 0; i < in.input->nb_streams; ++i) {
      AVStream* s = avformat_new_stream(out, nullptr);
      avcodec_parameters_copy(s->codecpar, in.input->streams[i]->codecpar);
      // The tag belongs to the source container; zero lets the output muxer choose one valid for
      // its own format.
      s->codecpar->codec_tag = 0;
      s->time_base = in.input->streams[i]->time_base;
    }
    NullOutput sink;
    const int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    // The 1 makes the context writable, and there is no read callback. With a seek callback the
    // mp4 muxer can go back and patch sizes.
    out->pb = avio_alloc_context(buffer, bufferSize, 1, &sink, nullptr, &NullOutput::Write, &NullOutput::Seek);
    if (avformat_write_header(out, nullptr) < 0) return state.SkipWithError("avformat_write_header failed");
    AVPacket* packet = av_packet_alloc();
    for (const AVPacket* source : in.packets) {
      // Works on a new reference because the kept packets serve every pass.
      // av_interleaved_write_frame takes that reference over and leaves the packet blank for the
      // next turn.
      av_packet_ref(packet, source);
      // avformat_write_header may replace the time base asked for above, so the stamps are
      // converted to the one now in the stream. For 48 kHz audio in mp4, 90000 ticks of 1/90000 s
      // become 48000 ticks of 1/48000 s.
      av_packet_rescale_ts(packet, in.input->streams[source->stream_index]->time_base,
                           out->streams[source->stream_index]->time_base);
      av_interleaved_write_frame(out, packet);
    }
    // Writes out packets still held for interleaving and, for mp4, the moov, so the size is read
    // only after it.
    av_write_trailer(out);
    written = sink.size;
    av_packet_free(&packet);
    // Freed through the context, since avio may have replaced the buffer allocated above.
    // avformat_free_context does not release a caller's own pb, so both go first.
    av_freep(&out->pb->buffer);
    avio_context_free(&out->pb);
    avformat_free_context(out);
    bytes += in.bytes;
  }
  state.SetBytesProcessed(bytes);
  state.counters["file_bytes"] = static_cast<double>(written);
}

void BM_Mp4Write_Ours(benchmark::State& state) { runOurs<MP4StreamMux>(state); }
void BM_Mp4Write_Libavformat(benchmark::State& state) { runLibavformat(state, "mp4"); }
void BM_TsWrite_Ours(benchmark::State& state) { runOurs<TSStreamMux>(state); }
void BM_TsWrite_Libavformat(benchmark::State& state) { runLibavformat(state, "mpegts"); }

BENCHMARK(BM_Mp4Write_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mp4Write_Libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsWrite_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsWrite_Libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* peer = "libavformat stream copy";
  // Each entry pairs one of our benchmarks with its libavformat peer by registered name, so
  // renaming a function means changing it here too.
  zelbench::RatioReporter reporter({{"Mp4Write", "BM_Mp4Write_Ours", "BM_Mp4Write_Libavformat", peer},
                                    {"TsWrite", "BM_TsWrite_Ours", "BM_TsWrite_Libavformat", peer}},
                                   "bytes_per_second", 1e6, "MB/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
