// The decode stage on 1080p25 H.264 and H.265: DecodeEngine with its
// DecoderWrapper task on the media pool (packets from an ESBufferQueue,
// frames into a drained FrameQueue) beside bare avcodec_send_packet /
// avcodec_receive_frame on the same access units with the same options (one
// decoding thread), in the same run; the ratio is what the stage costs. The
// streams are made by ffmpeg on the first run and kept beside the program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/es_buffer_queue.h"
#include "foundation/log.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/semaphore.h"
#include "media/formats/bench/bare_decode_loop.h"
#include "media/formats/bench/ratio_reporter.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"
#include "media/formats/tests/access_units.h"
#include "media/player/decode_engine.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;

// One test stream, with its codec named twice: id for libavcodec, codec for the engine. encoder
// ends the ffmpeg command line just before the output path.
struct Stream {
  const char* file;
  const char* encoder;
  AVCodecID id;
  int32_t codec;
};

const Stream kH264{"decode_stage_1080p.h264", "-c:v libx264 -x264-params log-level=none -f h264", AV_CODEC_ID_H264,
                   vmedia::codec::kCodecH264};
const Stream kH265{"decode_stage_1080p.h265", "-c:v libx265 -x265-params log-level=none -f hevc", AV_CODEC_ID_HEVC,
                   vmedia::codec::kCodecH265};

// Returns the stream's access units, or an empty list when ffmpeg fails, which the callers report
// as a skipped run. The clip is 4 s at 25 fps, so 100 pictures with a key frame every 25. An
// existing file is used as it is: after a change to the command, the old file must be deleted for
// the change to show.
Units cut(const Stream& s) {
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe").parent_path() / s.file;
  if (!std::filesystem::exists(p)) {
    const std::string make = std::string(
                                 "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                 "testsrc2=size=1920x1080:rate=25 -t 4 -pix_fmt yuv420p -preset veryfast "
                                 "-bf 0 -g 25 ") +
                             s.encoder + " '" + p.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
  }
  return zelmedia::accessUnits(p, s.id);
}

// Both sides decode the same bytes from memory. The first call prepares both streams, whichever
// one was asked for, and this happens before the timed loop.
const Units& units(const Stream& s) {
  static const Units h264 = cut(kH264);
  static const Units h265 = cut(kH265);
  return s.id == AV_CODEC_ID_H264 ? h264 : h265;
}

struct Counter : vmedia::player::DecodeEngine::StatusListener {
  void OnDecodeFinished(int32_t, int32_t, int32_t) override { finished = true; }
  bool finished = false;
};

// Times a whole pass over the stream. Filling the input queue and setting up the engine are kept
// out of the time by the pause; stepping, draining and the clean-up at the end of each pass are in
// it.
void stage(benchmark::State& state, const Stream& s) {
  const Units& us = units(s);
  if (us.empty()) return state.SkipWithError("no stream");
  int64_t frames = 0;
  auto pool = std::make_shared<vutil::RefCountMemPool>(64u << 20, true, 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto in = std::make_shared<vutil::container::ESBufferQueue>(0, pool, true);
    int64_t pts = 0;
    for (const auto& u : us) {
      in->Append(u.data(), static_cast<int>(u.size()), true);
      vutil::container::ESBufferFrame h;
      // 3600 ticks are one frame at 25 fps on a 90 kHz clock; the first unit gets 3600, the second
      // 7200.
      h.pts = pts += 3600;
      h.SetKeyFrame(vmedia::codec::isKeyFrame(u.data(), static_cast<int>(u.size()), s.codec));
      // Describes the unit just appended at the tail, so it has to come after Append and before
      // the next one.
      in->SetTailInfo(h);
      // Parameter sets into frames of their own, as the demultiplexer does.
      vmedia::codec::splitAccessUnits(1, static_cast<int>(u.size()), s.codec, in.get());
    }
    auto out = std::make_shared<vmedia::FrameQueue>(5);
    auto signal = std::make_shared<vutil::threads::Semaphore>();
    out->SetDataSignal(signal);
    Counter counter;
    vmedia::player::DecodeEngine engine(&counter, false);
    engine.SetSignal(signal);
    engine.SetCodec(false, s.codec);
    engine.SetInputQueues(in, nullptr);
    engine.SetOutputQueues(out, nullptr);
    bool draining = false;
    state.ResumeTiming();
    while (!counter.finished) {
      engine.Step();
      // Frames are only counted and dropped, so that a full output queue does not hold the decoder
      // back.
      while (out->Peek() != nullptr) {
        ++frames;
        out->Next();
      }
      // The flag lets StartDrain run once, after the last input is taken. A return of 0 ends the
      // pass at once, without waiting for OnDecodeFinished.
      if (!draining && in->Size() == 0) {
        draining = true;
        if (engine.StartDrain() == 0) break;
      }
      // Finished is checked again because the steps above may have set it, and then no further
      // signal need come. The limit of 50 keeps a quiet signal from blocking the loop for good.
      if (!counter.finished) signal->WaitFor(50, [&] { return engine.CanSleep(); });
    }
  }
  state.SetItemsProcessed(frames);
}

// The yardstick for stage: opening and freeing the decoder are inside the timed loop here.
void bare(benchmark::State& state, const Stream& s) {
  const Units& us = units(s);
  if (us.empty()) return state.SkipWithError("no stream");
  int64_t frames = 0;
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(s.id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // One thread, as in the stage; more would let the bare side gain from parallel decoding and
    // spoil the ratio.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return state.SkipWithError("open failed");
    frames += vmedia::bench::decodeBare(ctx, us, 3600);
    avcodec_free_context(&ctx);
  }
  state.SetItemsProcessed(frames);
}

// The reporter in main pairs the runs by these function names, so a renamed function needs its
// string there changed too.
void BM_Stage_H264(benchmark::State& state) { stage(state, kH264); }
void BM_Bare_H264(benchmark::State& state) { bare(state, kH264); }
void BM_Stage_H265(benchmark::State& state) { stage(state, kH265); }
void BM_Bare_H265(benchmark::State& state) { bare(state, kH265); }

// Real time, because the stage decodes on pool threads, whose work the CPU time of the benchmark's
// own thread would miss.
BENCHMARK(BM_Stage_H264)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare_H264)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_H265)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare_H265)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Time per frame: items_per_second inverted by the reporter's ratio of the
  // real times of one pass over the same frames.
  zelbench::RatioReporter reporter(
      {{"decode stage 1080p H.264, time of a pass", "BM_Stage_H264", "BM_Bare_H264", "bare avcodec", "<= 1.05x"},
       {"decode stage 1080p H.265, time of a pass", "BM_Stage_H265", "BM_Bare_H265", "bare avcodec", "<= 1.05x"}},
      "", 1, "ms");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
