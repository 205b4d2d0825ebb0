// The talk chain (echo canceller, noise suppressor, voice detector, gain
// control) run through a synchronous Manager, one 10 ms block per
// iteration, beside the same WebRTC calls made directly on the same blocks
// in the same run; the closing lines print chain/direct per rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/audio_processor_util.h"
#include "media/audio/bench/talk_chain_work.h"
#include "media/audio/manager.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/webrtc_vad_api.h"

namespace {

using namespace vmedia;
using namespace vmedia::avprocess;
using namespace vmedia::avprocess::bench;

void BM_Chain(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const Signal s = makeSignal(rate);
  auto in = std::make_shared<FrameQueue>(8);
  auto far = std::make_shared<FrameQueue>(8);
  auto out = std::make_shared<FrameQueue>(8);
  Manager m(Manager::kAudio, nullptr, false, nullptr);
  m.SetQueues({in}, out);
  for (int32_t type : {kTypeAudioAEC, kTypeAudioNS, kTypeAudioVAD, kTypeAudioAGC}) {
    m.AddProcessor(createProcessor(type));
  }
  m.GetProcessor(kTypeAudioAEC)->SetReferenceQueue(far);
  runBlocks(state, s, rate, *in, *far, *out, [&m] { m.Process(); });
  m.Stop();
}

void BM_Direct(benchmark::State& state) { runDirectTalkChain(state, static_cast<int>(state.range(0)), 3); }

// Medians of five runs: the machine is shared, and one slow run should not
// decide the ratio.
BENCHMARK(BM_Chain)
    ->Name("talk_chain/manager")
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct)
    ->Name("talk_chain/direct")
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter("talk_chain/manager/", "talk_chain/direct/", "manager", {"8000", "16000"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
