// 1080p H.264 decoding: DecoderFFMpeg against bare avcodec_send_packet /
// avcodec_receive_frame on the same access units with the same context
// settings (slice threads, as many as FFmpeg chooses), in the same run, so
// the difference is what the wrapper costs. The stream is made by ffmpeg on
// the first run (8 s with B-frames) and kept beside the program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bare_decode_loop.h"
#include "media/formats/codec_id.h"
#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/tests/access_units.h"
#include "ratio_reporter.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;

const Units& units() {
  static const Units cut = [] {
    Units out;
    const std::filesystem::path p =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "decoder_bench_1080p.h264";
    if (!std::filesystem::exists(p)) {
      const std::string make =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 8 "
          "-pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 50 -x264-params log-level=none -f h264 '" +
          p.string() + "'";
      if (std::system(make.c_str()) != 0) return out;
    }
    out = zelmedia::accessUnits(p, AV_CODEC_ID_H264);
    return out;
  }();
  return cut;
}

void BM_Decode1080p_Ours(benchmark::State& state) {
  if (units().empty()) return state.SkipWithError("no stream");
  int64_t frames = 0;
  for (auto _ : state) {
    vmedia::codec::DecoderFFMpeg decoder;
    if (decoder.OpenVideo(vmedia::codec::VideoInfo{vmedia::codec::kCodecH264, 0, 0, 25}, nullptr, 0) != 0) {
      return state.SkipWithError("open failed");
    }
    vmedia::Frame frame;
    int64_t pts = 0;
    for (const auto& u : units()) {
      vmedia::codec::PacketDesc p{u.data(), static_cast<int32_t>(u.size()), pts++};
      while (decoder.SendPacket(&p) == vmedia::codec::kDecodeAgain) {
        while (decoder.ReceiveFrame(&frame) == vmedia::codec::kDecodeOk) ++frames;
      }
      while (decoder.ReceiveFrame(&frame) == vmedia::codec::kDecodeOk) ++frames;
    }
    decoder.SendDrain();
    while (decoder.ReceiveFrame(&frame) == vmedia::codec::kDecodeOk) ++frames;
  }
  state.SetItemsProcessed(frames);
}

void BM_Decode1080p_Bare(benchmark::State& state) {
  if (units().empty()) return state.SkipWithError("no stream");
  int64_t frames = 0;
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_type = FF_THREAD_SLICE;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    if (avcodec_open2(ctx, codec, &options) < 0) return state.SkipWithError("open failed");
    av_dict_free(&options);
    frames += vmedia::bench::decodeBare(ctx, units(), 1);
    avcodec_free_context(&ctx);
  }
  state.SetItemsProcessed(frames);
}

BENCHMARK(BM_Decode1080p_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode1080p_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The time of one pass over the stream: ours over the bare calls'.
  zelbench::RatioReporter reporter("DecoderFFMpeg 1080p H.264, time of a pass", "BM_Decode1080p_Ours",
                                   "BM_Decode1080p_Bare", "", 1, "ms", "<= 1.05x");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
