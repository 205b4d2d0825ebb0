// A program's audio processing as the engine runs it: 60 s of 16 kHz
// speech in 10 ms frames through a processing context holding echo
// cancellation, noise suppression, voice detection and gain control, one
// Step per frame, beside the same four WebRTC calls made directly on the
// same blocks in the same run; the closing line prints context/direct.
#include <benchmark/benchmark.h>

#include <memory>

#include "media/audio/audio_processor.h"
#include "media/audio/bench/talk_chain_work.h"
#include "media/player/process_context.h"

namespace {

using namespace vmedia;
using namespace vmedia::avprocess;
using namespace vmedia::avprocess::bench;

constexpr int kSeconds = 60;

void BM_Context(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const Signal s = makeSignal(rate, kSeconds);
  auto in = std::make_shared<FrameQueue>(8);
  auto far = std::make_shared<FrameQueue>(8);
  player::ProcessContext context(nullptr);
  context.SetAudioSampleRate(rate);
  context.SetInputQueues(player::ProcessContext::kAudio, {in});
  auto out = context.GetOutputQueue(player::ProcessContext::kAudio, true);
  for (int32_t type : {kTypeAudioAEC, kTypeAudioNS, kTypeAudioVAD, kTypeAudioAGC}) {
    auto processor = createProcessor(type);
    if (type == kTypeAudioAEC) processor->SetReferenceQueue(far);
    context.AddProcessor(std::move(processor));
  }
  runBlocks(state, s, rate, *in, *far, *out, [&context] { context.Step(); });
  context.Stop(true);
}

void BM_Direct(benchmark::State& state) { runDirectTalkChain(state, static_cast<int>(state.range(0)), kSeconds); }

// Medians of five runs: the machine is shared, and one slow run should not
// decide the ratio.
BENCHMARK(BM_Context)
    ->Name("process_context/context")
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct)
    ->Name("process_context/direct")
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter("process_context/context/", "process_context/direct/", "context", {"16000"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
