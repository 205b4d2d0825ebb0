// A 1080p25 H.264 + AAC stream's packets recorded by the file data out (its
// muxer, sink and AsyncFile writer thread) into MP4 and TS on tmpfs, beside
// libavformat's stream copy of the same packets into the same containers, in
// the same run; MB/s of packet bytes and the ratio. The stream is the 20 s
// 1080p25 clip at 20 Mb/s that ffmpeg makes once for the benchmarks
// (bench_inputs.h).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/es_buffer_queue.h"
#include "foundation/log.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/semaphore.h"
#include "media/formats/bench/bench_inputs.h"
#include "media/formats/bench/ratio_reporter.h"
#include "media/formats/codec_id.h"
#include "media/player/data_out_file.h"

namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

// The demuxed clip, read once and shared by the benchmarks. The input stays open after reading
// because the copy takes stream parameters and time bases from it.
struct Source {
  std::vector<AVPacket*> packets;
  AVFormatContext* input = nullptr;
  int video = -1, audio = -1;
  int64_t bytes = 0;
};

// Built on the first call and kept for the life of the process. Both benchmark bodies call it
// ahead of their loops, so demuxing is not part of any iteration. A clip that cannot be opened
// ends the program, as there would be nothing to measure.
Source& source() {
  static Source s = [] {
    Source r;
    const std::filesystem::path p = zelbench::tsClip1080p();
    if (p.empty()) std::abort();
    if (avformat_open_input(&r.input, p.c_str(), nullptr, nullptr) != 0 ||
        avformat_find_stream_info(r.input, nullptr) < 0) {
      std::abort();
    }
    r.video = av_find_best_stream(r.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    r.audio = av_find_best_stream(r.input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(r.input, pkt) >= 0) {
      r.bytes += pkt->size;
      // The clone holds its own reference to the payload, so the unref below frees pkt for the
      // next read without touching what was stored.
      r.packets.push_back(av_packet_clone(pkt));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return r;
  }();
  return s;
}

// The process id keeps two runs at once from writing to the same file. The extension picks the
// container on both sides: libavformat and the data out each derive it from the name.
std::string scratchPath(const char* extension) {
  return "/dev/shm/zel_record_remux_bench_" + std::to_string(getpid()) + extension;
}

// Receives the end on the thread that calls Step, so a plain integer is enough. 0 means still
// running, which the stepping loop relies on; 1 is a normal end and a negative value a failure.
struct EndListener : vmedia::player::DataOut::StatusListener {
  void OnDataOutFinished(int32_t, int32_t, int32_t c) override { code = c; }
  int32_t code = 0;
};

void ours(benchmark::State& state, const char* extension) {
  Source& s = source();
  const std::string path = scratchPath(extension);
  auto pool = std::make_shared<vutil::RefCountMemPool>(128 << 20, true, 0);
  for (auto _ : state) {
    // The whole stream is queued with the clock stopped, so the time covers muxing and writing but
    // not the filling of the queues.
    state.PauseTiming();
    auto video = std::make_shared<ESBufferQueue>(100000, pool, true);
    auto audio = std::make_shared<ESBufferQueue>(100000, pool, true);
    video->SetCodecId(vmedia::codec::kCodecH264);
    audio->SetCodecId(vmedia::codec::kCodecAAC);
    // Timestamps are passed on unscaled, so the queues must run on the 90 kHz clock of MPEG-TS: at
    // 25 frames a second, one frame is 3600 ticks.
    video->SetClockRate(90000);
    audio->SetClockRate(90000);
    for (AVPacket* p : s.packets) {
      ESBufferQueue* q = p->stream_index == s.video ? video.get() : p->stream_index == s.audio ? audio.get() : nullptr;
      if (q == nullptr) continue;
      ESBufferFrame info;
      if ((p->flags & AV_PKT_FLAG_KEY) != 0 && q == video.get()) info.flags |= ESBufferFrame::kKeyFrame;
      info.pts = p->pts;
      info.dts = p->dts;
      info.extra = -1;
      q->Append(p->data, p->size, true);
      q->SetTailInfo(info);
      q->CompleteFrame();
    }
    vmedia::MediaInfo media;
    media.videoCodec = vmedia::codec::kCodecH264;
    media.audio = vmedia::AudioInfo{vmedia::codec::kCodecAAC, -1, 48000, 2, 16};
    // Declared before the data out so that it outlives it: the data out keeps only a raw pointer.
    EndListener listener;
    auto out = vmedia::player::DataOutFile::Create("file://" + path, -1);
    out->SetListener(&listener);
    auto wake = std::make_shared<vutil::threads::Semaphore>();
    out->SetWakeSemaphore(wake);
    state.ResumeTiming();
    out->ApplyMediaInfo(media);
    out->SetInputQueues(-1, video, audio);
    out->Start();
    // All input is queued already, so the end can be announced before the first Step. Without it
    // Step would not report a normal end and the loop below would not leave.
    out->SetInputEnd();
    // Stepped as the player's thread steps its engine: again while there is
    // work, asleep on the wake semaphore while the data out is idle.
    while (listener.code == 0) {
      out->Step();
      wake->Wait([&] { return listener.code == 0 && out->IsIdle(); });
    }
    if (listener.code != 1) state.SkipWithError("recording failed");
  }
  // Counts the clip's packet bytes, not the size of the file written. The copy uses the same
  // figure, so container overhead cannot shift the ratio.
  state.SetBytesProcessed(state.iterations() * s.bytes);
  std::filesystem::remove(path);
}

void copy(benchmark::State& state, const char* extension) {
  Source& s = source();
  const std::string path = scratchPath(extension);
  for (auto _ : state) {
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str());
    // Video first, audio second: the packet loop below depends on this order when it maps them to
    // output streams 0 and 1.
    for (int i : {s.video, s.audio}) {
      AVStream* st = avformat_new_stream(out, nullptr);
      avcodec_parameters_copy(st->codecpar, s.input->streams[i]->codecpar);
      // A tag carried over from the source container may be refused by the output muxer; 0 lets it
      // choose its own.
      st->codecpar->codec_tag = 0;
      st->time_base = s.input->streams[i]->time_base;
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
      state.SkipWithError("libavformat output failed");
      break;
    }
    AVPacket* pkt = av_packet_alloc();
    for (AVPacket* p : s.packets) {
      if (p->stream_index != s.video && p->stream_index != s.audio) continue;
      // A new reference shares the payload and leaves the stored packet's index and timestamps
      // intact for the next iteration. The interleaved write takes that reference over and leaves
      // pkt blank, so the loop needs no unref.
      av_packet_ref(pkt, p);
      pkt->stream_index = p->stream_index == s.video ? 0 : 1;
      // Writing the header may replace the time base asked for above. With an output base of
      // 1/48000, an AAC frame of 1920 ticks at 90 kHz becomes 1024.
      av_packet_rescale_ts(pkt, s.input->streams[p->stream_index]->time_base,
                           out->streams[pkt->stream_index]->time_base);
      av_interleaved_write_frame(out, pkt);
    }
    av_packet_free(&pkt);
    // Has to come before the close: it flushes packets still held for interleaving and, for MP4,
    // writes the index.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
  std::filesystem::remove(path);
}

void BM_DataOut_MP4(benchmark::State& state) { ours(state, ".mp4"); }
void BM_Copy_MP4(benchmark::State& state) { copy(state, ".mp4"); }
void BM_DataOut_TS(benchmark::State& state) { ours(state, ".ts"); }
void BM_Copy_TS(benchmark::State& state) { copy(state, ".ts"); }

// Wall time, because the data out writes on a second thread and the stepping thread sleeps at
// times; that thread's CPU time alone would leave work out.
BENCHMARK(BM_DataOut_MP4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy_MP4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataOut_TS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy_TS)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  // A recording logs a few lines as it starts and ends; they are formatted
  // (their cost is the recording's) and dropped, so the terminal's speed
  // stays out of the figures.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zelbench::RatioReporter reporter(
      {{"record remux 1080p H.264 + AAC into MP4", "BM_DataOut_MP4", "BM_Copy_MP4", "libavformat stream copy",
        ">= 1.0x"},
       {"record remux 1080p H.264 + AAC into TS", "BM_DataOut_TS", "BM_Copy_TS", "libavformat stream copy", ">= 1.0x"}},
      "bytes_per_second", 1e6, "MB/s");
  zelbench::runRatioRounds(5, reporter);
  benchmark::Shutdown();
  return 0;
}
