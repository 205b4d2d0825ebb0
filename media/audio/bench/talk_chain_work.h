// The talk chain's work shared by the benchmarks that set a chain beside
// it: a voiced test signal with its echo, pushing 10 ms of it into a frame
// queue, and the same WebRTC calls the chain's four processors make, made
// directly on the same blocks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/audio_processor_util.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/webrtc_vad_api.h"
#include "media/frame/frame_queue.h"

namespace vmedia::avprocess::bench {

// Seconds of a voiced signal with noise, and its echo (40 ms later at
// half level) under a second voice.
struct Signal {
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

inline Signal makeSignal(int rate, int seconds = 3) {
  const int n = rate * seconds;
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

inline void push(FrameQueue& q, const int16_t* samples, int count, int rate, int64_t pts) {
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

// Runs the benchmark loop over the signal in 10 ms blocks: each iteration
// pushes the far and the near block, calls run (one step of the chain
// under test) and takes every frame the chain put out.
template <typename Run>
void runBlocks(benchmark::State& state, const Signal& s, int rate, FrameQueue& in, FrameQueue& far, FrameQueue& out,
               Run run) {
  const size_t n = static_cast<size_t>(rate / 100);
  size_t at = 0;
  int64_t pts = 0;
  int64_t samplesOut = 0;
  for (auto _ : state) {
    if (at + n > s.near.size()) at = 0;
    push(far, s.far.data() + at, static_cast<int>(n), rate, pts);
    push(in, s.near.data() + at, static_cast<int>(n), rate, pts);
    run();
    for (Frame* f = out.Peek(); f != nullptr; f = out.Peek()) {
      benchmark::DoNotOptimize(f->Data(0)[0]);
      samplesOut += f->NbSamples();
      out.Next();
    }
    at += n;
    pts += static_cast<int64_t>(n);
  }
  // Near 1 when the chain keeps up with its input: a chain that skipped
  // work would look cheap.
  state.counters["out/in"] = static_cast<double>(samplesOut) / static_cast<double>(pts > 0 ? pts : 1);
}

// The same work by hand: the conversions, the suppressor's constant-block
// test and the ×4 after the canceller, the detector on 30 ms.
inline void runDirectTalkChain(benchmark::State& state, int rate, int seconds) {
  const size_t n = static_cast<size_t>(rate / 100);
  const Signal s = makeSignal(rate, seconds);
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

// The console output, then per rate both medians (CPU µs per 10 ms block)
// and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // chain and direct: the benchmark names before the rate; label heads the
  // chain's column.
  RatioReporter(std::string chain, std::string direct, std::string label, std::vector<std::string> rates)
      : chain_(std::move(chain)), direct_(std::move(direct)), label_(std::move(label)), rates_(std::move(rates)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      name = name.substr(0, name.find("/repeats:"));
      micros_[name] = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                      benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %18s %18s %14s\n", "rate", (label_ + " us/10ms").c_str(), "direct us/10ms",
                (label_ + "/direct").c_str());
    for (const std::string& rate : rates_) {
      const auto chain = micros_.find(chain_ + rate);
      const auto direct = micros_.find(direct_ + rate);
      if (chain == micros_.end() || direct == micros_.end()) continue;
      std::printf("%-10s %18.2f %18.2f %13.3fx (goal <= 1.1x)\n", rate.c_str(), chain->second, direct->second,
                  chain->second / direct->second);
    }
  }

 private:
  std::string chain_, direct_, label_;
  std::vector<std::string> rates_;
  std::map<std::string, double> micros_;
};

}  // namespace vmedia::avprocess::bench
