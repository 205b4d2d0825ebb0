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
#include "media/audio/manager.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/webrtc_vad_api.h"

namespace {

using namespace vmedia;
using namespace vmedia::avprocess;

// Three seconds of a voiced signal with noise, and its echo (40 ms later at
// half level) under a second voice.
struct Signal {
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

Signal makeSignal(int rate) {
  const int n = rate * 3;
  Signal s;
  s.far.resize(static_cast<size_t>(n));
  s.near.resize(static_cast<size_t>(n));
  uint32_t x = 7;
  const int delay = rate / 25;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double v = 5000 * std::sin(2 * M_PI * 190 * t) * (1 + std::sin(2 * M_PI * 2.5 * t)) +
                     2000 * std::sin(2 * M_PI * 950 * t) + static_cast<int16_t>(x >> 16) / 32;
    s.far[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  for (int i = 0; i < n; ++i) {
    const double echo = i >= delay ? 0.5 * s.far[static_cast<size_t>(i - delay)] : 0;
    const double talk = 3000 * std::sin(2 * M_PI * 300 * i / static_cast<double>(rate)) * (i > n / 2);
    s.near[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(echo + talk, -32768.0, 32767.0));
  }
  return s;
}

void push(FrameQueue& q, const int16_t* samples, int count, int rate, int64_t pts) {
  Frame* f = q.PeekWritable();
  if (f == nullptr || !f->ResizeBuffer(count * 2)) return;
  f->SetLineSize(0, count * 2);
  f->SetFormat(20);
  std::memcpy(f->Data(0), samples, static_cast<size_t>(count) * 2);
  f->SetNbSamples(count);
  f->SetChannels(1);
  f->SetSampleRate(rate);
  f->clockRate = rate;
  f->SetPts(pts);
  f->ready = true;
  q.Push();
}

void BM_Chain(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int n = rate / 100;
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
  size_t at = 0;
  int64_t pts = 0;
  for (auto _ : state) {
    if (at + static_cast<size_t>(n) > s.near.size()) at = 0;
    push(*far, s.far.data() + at, n, rate, pts);
    push(*in, s.near.data() + at, n, rate, pts);
    m.Process();
    for (Frame* f = out->Peek(); f != nullptr; f = out->Peek()) {
      benchmark::DoNotOptimize(f->Data(0)[0]);
      out->Next();
    }
    at += static_cast<size_t>(n);
    pts += n;
  }
  m.Stop();
}

// The same work by hand: the conversions, the suppressor's constant-block
// test and the ×4 after the canceller, the detector on 30 ms.
void BM_Direct(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(rate / 100);
  const Signal s = makeSignal(rate);
  void* aec = WebRtcAec_Create();
  WebRtcAec_Init(aec, rate, rate);
  WebRtcAec_set_config(aec, AecConfig{2, 0, 0, 0});
  NsHandle* ns = WebRtcNs_Create();
  WebRtcNs_Init(ns, static_cast<uint32_t>(rate));
  WebRtcNs_set_policy(ns, 3);
  void* agc = WebRtcAgc_Create();
  WebRtcAgc_Init(agc, 0, 255, 2, static_cast<uint32_t>(rate));
  WebRtcAgc_set_config(agc, WebRtcAgcConfig{0, 20, 1});
  audio::VadHandle vad{};
  audio::vadCreate(&vad);
  std::vector<float> ff(n), nf(n), of(n), nsIn(n), nsOut(n);
  std::vector<int16_t> aecOut(n), nsBlock(n), agcOut(n), vadBlock(n * 3), vadCopy(n * 3);
  size_t vadFill = 0;
  size_t at = 0;
  for (auto _ : state) {
    if (at + n > s.near.size()) at = 0;
    for (size_t i = 0; i < n; ++i) ff[i] = s.far[at + i];
    WebRtcAec_BufferFarend(aec, ff.data(), n);
    for (size_t i = 0; i < n; ++i) nf[i] = s.near[at + i];
    const float* nb[1] = {nf.data()};
    float* ob[1] = {of.data()};
    WebRtcAec_Process(aec, nb, 1, ob, n, 170, 0);
    for (size_t i = 0; i < n; ++i) aecOut[i] = floatToS16(of[i]);
    bool constant = true;
    for (size_t i = 3; i < n && constant; i += 3) constant = aecOut[i] == aecOut[0];
    if (constant) {
      std::fill(nsBlock.begin(), nsBlock.end(), int16_t{0});
    } else {
      for (size_t i = 0; i < n; ++i) nsIn[i] = aecOut[i];
      const float* bands[1] = {nsIn.data()};
      float* outBands[1] = {nsOut.data()};
      WebRtcNs_Analyze(ns, nsIn.data());
      WebRtcNs_Process(ns, bands, 1, outBands);
      for (size_t i = 0; i < n; ++i) nsBlock[i] = saturateS16(floatToS16(nsOut[i]) * 4);
    }
    std::memcpy(vadBlock.data() + vadFill, nsBlock.data(), n * 2);
    vadFill += n;
    if (vadFill == vadBlock.size()) {
      std::memcpy(vadCopy.data(), vadBlock.data(), vadBlock.size() * 2);
      audio::vadProcess(vadBlock.data(), static_cast<int>(vadBlock.size()), rate, &vad);
      for (size_t b = 0; b < 3; ++b) {
        const int16_t* inBands[1] = {vadCopy.data() + b * n};
        int16_t* outBands[1] = {agcOut.data()};
        int32_t mic = 0;
        uint8_t sat = 0;
        WebRtcAgc_Process(agc, inBands, 1, n, outBands, 0, &mic, 0, &sat);
        benchmark::DoNotOptimize(agcOut[0]);
      }
      vadFill = 0;
    }
    at += n;
  }
  audio::vadFree(&vad);
  WebRtcAgc_Free(agc);
  WebRtcNs_Free(ns);
  WebRtcAec_Free(aec);
}

// Medians of five runs: the machine is shared, and one slow run should not
// decide the ratio.
BENCHMARK(BM_Chain)->Name("talk_chain/manager")->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct)->Name("talk_chain/direct")->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The console output, then per rate both medians (CPU µs per 10 ms block)
// and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      name = name.substr(0, name.find("/repeats:"));
      micros_[name] = run.GetAdjustedCPUTime() *
                                      benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                                      benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %18s %18s %14s\n", "rate", "manager us/10ms", "direct us/10ms", "manager/direct");
    for (const char* rate : {"8000", "16000"}) {
      const auto chain = micros_.find(std::string("talk_chain/manager/") + rate);
      const auto direct = micros_.find(std::string("talk_chain/direct/") + rate);
      if (chain == micros_.end() || direct == micros_.end()) continue;
      std::printf("%-10s %18.2f %18.2f %13.3fx (goal <= 1.1x)\n", rate, chain->second, direct->second,
                  chain->second / direct->second);
    }
  }

 private:
  std::map<std::string, double> micros_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
