// Cost of the fixed-point audio routines per call at their own block size
// and per 10 ms of audio, each beside a straightforward float version of the
// same work measured in the same run; the closing table prints the ratios.
//
// Audio durations assume 8000 Hz (16000 Hz where the name says so): an FFT
// of N points is one transform per N samples, the voice changer is fed
// 160-sample calls, the howling suppressor 768-sample blocks, the equaliser
// 10 ms blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "media/audio/equalizer.h"
#include "media/audio/fixed_point_fft.h"
#include "media/audio/howling_suppressor.h"
#include "media/audio/voice_changer.h"

namespace {

using namespace vmedia::audio;

// Builds a repeatable test signal: a 180 Hz tone swelling at 3 Hz, tones at 720 and 2000 Hz, and
// noise. The fixed seed gives the fixed-point and float runs identical samples. The sum stays
// below 12000 + 2500 + 4000 + 2048 = 20548, so the clamp does not bite.
std::vector<int16_t> speechLike(int count, int rate) {
  std::vector<int16_t> v(count);
  uint32_t x = 99;
  for (int i = 0; i < count; ++i) {
    // A linear congruential generator that relies on unsigned wraparound. The noise takes the
    // upper 16 bits, which are less regular than the lower ones; divided by 16 they span -2048 to
    // 2047.
    x = x * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double s = 6000 * std::sin(2 * M_PI * 180 * t) * (1 + std::sin(2 * M_PI * 3 * t)) +
                     2500 * std::sin(2 * M_PI * 720 * t) + 4000 * std::sin(2 * M_PI * 2000 * t) +
                     static_cast<int16_t>(x >> 16) / 16;
    v[i] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
  }
  return v;
}

// ------------------------------------------------------------ float peers

// Iterative radix-2 complex FFT in float, in place.
void floatFft(std::vector<std::complex<float>>& a, bool inverse) {
  // The size must be a power of two, or the bit reversal and the doubling of len break down.
  const size_t n = a.size();
  // j counts in bit-reversed order by carrying from the top bit down: for n = 8, i = 1, 2, 3 gives
  // j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass merges transforms of len / 2 into transforms of len, with w stepping through the
  // twiddle factors by repeated multiplication. The inverse is not scaled, so its caller divides
  // by n.
  for (size_t len = 2; len <= n; len <<= 1) {
    const float ang = static_cast<float>(2 * M_PI / len * (inverse ? 1 : -1));
    const std::complex<float> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<float> w(1);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<float> u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// The real FFT as most code would write it: the block as complex input.
void floatRealFft(const std::vector<float>& in, std::vector<std::complex<float>>& out) {
  // The samples become complex values with a zero imaginary part. Passing the same vector again
  // reuses its storage, so a repeated call of equal size needs no allocation.
  out.assign(in.begin(), in.end());
  floatFft(out, false);
}

// A second-order filter in direct form I. The default coefficients pass the input through, and the
// last two inputs and outputs persist between calls, so consecutive blocks join without a break.
struct FloatBiquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float Run(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value has to be shifted before the newer one is overwritten.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
  // Puts the zeros on the unit circle at f, which removes that frequency; a larger q narrows the
  // notch. All coefficients are divided by a0 because Run assumes it is 1. The sample history is
  // kept, so a filter can be retuned between blocks.
  void Notch(float f, float q, float rate) {
    const float w = 2 * static_cast<float>(M_PI) * f / rate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    b0 = 1 / a0, b1 = -2 * std::cos(w) / a0, b2 = 1 / a0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
  }
};

// A float pitch shifter doing the same steps as the fixed-point one:
// resample a segment, align it by correlation, move the warped envelope of
// the input onto it through two forward and one inverse FFT, overlap-add and
// tone-filter.
class FloatVoiceChanger {
 public:
  FloatVoiceChanger(int f, float semitones) : f_(f), h_(f / 2), history_(8 * f), tail_(f / 2), window_(f) {
    // The number of history samples spread over h_ + f_ outputs. For f = 128 and -6 semitones, 192
    // * 0.7071 + 0.5 truncates to 136; reading 136 samples over 192 positions lowers the pitch.
    stretched_ = static_cast<int>((h_ + f_) * std::pow(2.0f, semitones / 12) + 0.5f);
    // Dividing by f_ rather than f_ - 1 makes window_[i] + window_[i + h_] equal 1, which the
    // crossfade in Hop relies on.
    for (int i = 0; i < f_; ++i) window_[i] = 0.5f - 0.5f * std::cos(2 * static_cast<float>(M_PI) * i / f_);
  }
  void Process(const int16_t* in, int16_t* out, int count) {
    pending_.insert(pending_.end(), in, in + count);
    // Calls need not match the hop: with h_ = 64, a first call of 160 samples runs two hops and
    // leaves 32 pending, and the next one runs three.
    while (static_cast<int>(pending_.size()) >= h_) {
      std::rotate(history_.begin(), history_.begin() + h_, history_.end());
      std::copy(pending_.begin(), pending_.begin() + h_, history_.end() - h_);
      pending_.erase(pending_.begin(), pending_.begin() + h_);
      Hop();
    }
    // Early calls can have fewer samples ready than asked for. With h_ = 64 the first call writes
    // 128 of 160 and leaves the rest of out as it was.
    const int n = std::min<int>(count, ready_.size());
    std::copy(ready_.begin(), ready_.begin() + n, out);
    ready_.erase(ready_.begin(), ready_.begin() + n);
  }

 private:
  void Hop() {
    const int seg = h_ + f_;
    std::vector<float> segment(seg);
    for (int i = 0; i < seg; ++i) {
      // Linear interpolation from the oldest end of history_. With 136 samples over 192, the last
      // p is 191 * 136 / 192 = 135.3, so k + 1 has to be held at 135.
      const float p = static_cast<float>(i) * stretched_ / seg;
      const int k = static_cast<int>(p);
      const float r = p - k;
      segment[i] = history_[k] * (1 - r) + history_[std::min(k + 1, stretched_ - 1)] * r;
    }
    int lag = 0;
    float best = -1e30f;
    // Tries each offset below h_ and keeps the one where the segment best matches the previous
    // tail, so that the overlap adds in phase. On the first hop the tail is zero, every sum ties
    // and lag stays 0. As lag is below h_, lag + f_ stays inside the segment.
    for (int L = 0; L < h_; ++L) {
      float c = 0;
      for (int j = 0; j < h_; ++j) c += segment[L + j] * tail_[j];
      if (c > best) best = c, lag = L;
    }
    std::vector<float> a(f_), b(f_);
    for (int i = 0; i < f_; ++i) a[i] = history_[i] * window_[i], b[i] = segment[lag + i] * window_[i];
    std::vector<std::complex<float>> A, B;
    floatRealFft(a, A);
    floatRealFft(b, B);
    const int bins = f_ / 2 + 1;
    std::vector<float> ma(bins), mb(bins);
    for (int k = 0; k < bins; ++k) ma[k] = std::abs(A[k]), mb[k] = std::abs(B[k]);
    // Gives bin k of the shifted spectrum the input's magnitude at 0.84 * k + 10: bin 20 reads
    // 26.8, interpolated between 26 and 27. The factor is real, so the phase stays. Bins 0 to 8
    // are left alone.
    for (int k = 9; k < bins; ++k) {
      const float src = std::min<float>(k * 0.84f + 10, bins - 1);
      const int i0 = static_cast<int>(src);
      const float env = ma[i0] + (ma[std::min(i0 + 1, bins - 1)] - ma[i0]) * (src - i0);
      // The threshold avoids dividing by a magnitude near zero.
      if (mb[k] > 8) {
        B[k] *= env / mb[k];
        // The mirrored bin must stay the conjugate, or the inverse would no longer be real. Bin f_
        // / 2 is its own mirror and is skipped.
        if (k > 0 && k < f_ / 2) B[f_ - k] = std::conj(B[k]);
      }
    }
    floatFft(B, true);
    for (int i = 0; i < h_; ++i) {
      // The old tail fades out under the falling half of the window while the new block fades in;
      // dividing by f_ supplies the inverse's missing scale.
      const float y = (tail_[i] * window_[h_ + i] + B[i].real() / f_ * window_[i]);
      // A first-order filter that lifts the highs: its gain is about 1 at zero frequency and about
      // 2 at half the sample rate. Its state crosses hops and holds the value before clamping.
      const float t = 1.8301f * y - 1.4983f * x1_ + 0.66818f * y1_;
      x1_ = y, y1_ = t;
      ready_.push_back(static_cast<int16_t>(std::clamp(t, -32768.0f, 32767.0f)));
    }
    // Stored without the fade-out window, because the next hop first correlates against it and
    // applies the window afterwards.
    for (int i = 0; i < h_; ++i) tail_[i] = B[h_ + i].real() / f_;
  }

  int f_, h_, stretched_;
  std::vector<float> history_, tail_, window_;
  std::vector<int16_t> pending_, ready_;
  float x1_ = 0, y1_ = 0;
};

// A float howling suppressor doing the same per-block work: a windowed
// 1024-point FFT, the power spectrum with its ten strongest peaks, notches
// on them, and the overlap-add.
class FloatHowlingSuppressor {
 public:
  FloatHowlingSuppressor() : previous_(768), tail_(256), window_(1024), notches_(10) {
    for (int i = 0; i < 1024; ++i) {
      const int e = std::min(i, 1023 - i);
      // Flat at 0.5 with 256-sample raised-cosine edges. Overlapping edges add up to about 0.5,
      // and the doubling at the output restores full level.
      window_[i] = e < 256 ? 0.25f * (1 - std::cos(2 * static_cast<float>(M_PI) * e / 511)) : 0.5f;
    }
  }
  void Process(const int16_t* in, int16_t* out) {
    std::vector<float> frame(1024);
    // The frame starts with the last 256 samples of the previous block, so previous_ may be
    // replaced only after this copy.
    for (int i = 0; i < 256; ++i) frame[i] = previous_[512 + i];
    for (int i = 0; i < 768; ++i) frame[256 + i] = in[i];
    std::copy(in, in + 768, previous_.begin());
    for (int i = 0; i < 1024; ++i) frame[i] *= window_[i];
    std::vector<std::complex<float>> spectrum;
    floatRealFft(frame, spectrum);
    std::vector<float> power(513);
    for (int k = 0; k < 513; ++k) power[k] = std::norm(spectrum[k]);
    for (int n = 0; n < 10; ++n) {
      // Searches bins 64 to 479; at 8000 / 1024 = 7.8125 Hz each, that is 500 to about 3742 Hz.
      const int k = static_cast<int>(std::max_element(power.begin() + 64, power.begin() + 480) - power.begin());
      // Stronger peaks get a wider notch: a power of 89999 gives q = 2 + 1 = 3, while weak ones
      // give a much larger q. The added 1 prevents a division by zero.
      notches_[n].Notch(k * 7.8125f, 2 + 90000 / (power[k] + 1), 8000);
      // Negating a picked bin keeps it from beating the remaining ones in the next search.
      power[k] = -power[k];
    }
    // The ten notches run in series over the whole frame, each carrying its sample history into
    // the next block.
    for (auto& n : notches_) {
      for (float& s : frame) s = n.Run(s);
    }
    for (int i = 0; i < 256; ++i) frame[i] += tail_[i];
    std::copy(frame.begin() + 768, frame.end(), tail_.begin());
    // Clamping before the doubling keeps the result in range: 2 * 16383 = 32766.
    for (int i = 0; i < 768; ++i) out[i] = static_cast<int16_t>(2 * std::clamp(frame[i], -16383.0f, 16383.0f));
  }

 private:
  std::vector<float> previous_, tail_, window_;
  std::vector<FloatBiquad> notches_;
};

// ------------------------------------------------------------ benchmarks

template <int Order>
void BM_FftFixed(benchmark::State& state) {
  const auto in = speechLike(1 << Order, 8000);
  // For order 8 this is 258 values, room for 129 real and imaginary pairs.
  std::vector<int16_t> spectrum((1 << Order) + 2);
  for (auto _ : state) {
    realFft(Order, in.data(), spectrum.data());
    // These two calls stop the compiler from dropping a transform whose result nobody reads.
    benchmark::DoNotOptimize(spectrum.data());
    benchmark::ClobberMemory();
  }
}

template <int Order>
void BM_FftFloat(benchmark::State& state) {
  const auto pcm = speechLike(1 << Order, 8000);
  // Converted ahead of the loop, so the int16 to float step is not timed.
  const std::vector<float> in(pcm.begin(), pcm.end());
  std::vector<std::complex<float>> spectrum;
  for (auto _ : state) {
    floatRealFft(in, spectrum);
    benchmark::DoNotOptimize(spectrum.data());
    benchmark::ClobberMemory();
  }
}

template <int Rate>
void BM_VoiceChangerFixed(benchmark::State& state) {
  const auto in = speechLike(Rate * 2, Rate);
  VoiceChanger* vc = voiceChangerCreate(Rate, -6.0f);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    voiceChangerProcess(vc, in.data() + at, out.data(), 160);
    // The offset wraps early enough that 160 samples remain: 16000 samples at 8 kHz wrap at 15840,
    // so the last start is 15680.
    at = (at + 160) % (in.size() - 160);
    benchmark::DoNotOptimize(out.data());
  }
  voiceChangerFree(vc);
}

template <int Rate>
void BM_VoiceChangerFloat(benchmark::State& state) {
  const auto in = speechLike(Rate * 2, Rate);
  // Both frame sizes last 16 ms, 128 samples at 8 kHz and 256 at 16 kHz.
  FloatVoiceChanger vc(Rate == 8000 ? 128 : 256, -6.0f);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    vc.Process(in.data() + at, out.data(), 160);
    at = (at + 160) % (in.size() - 160);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_HowlingFixed(benchmark::State& state) {
  const auto in = speechLike(768 * 20, 8000);
  HowlingSuppressor* hs = howlingSuppressorCreate(768, 8000);
  std::vector<int16_t> out(768);
  size_t at = 0;
  for (auto _ : state) {
    howlingSuppressorProcess(in.data() + at, out.data(), hs);
    // The input is exactly 20 blocks, so the offset returns to 0 without a partial block.
    at = (at + 768) % in.size();
    benchmark::DoNotOptimize(out.data());
  }
  HowlingSuppressorStats stats;
  // Read after the timed loop and before the free, so the counter shows the state left by the last
  // call.
  howlingSuppressorGetStats(hs, &stats);
  state.counters["notches"] = stats.activeNotches;
  howlingSuppressorFree(hs);
}

void BM_HowlingFloat(benchmark::State& state) {
  const auto in = speechLike(768 * 20, 8000);
  FloatHowlingSuppressor hs;
  std::vector<int16_t> out(768);
  size_t at = 0;
  for (auto _ : state) {
    hs.Process(in.data() + at, out.data());
    at = (at + 768) % in.size();
    benchmark::DoNotOptimize(out.data());
  }
}

template <int Rate>
void BM_EqualizerFixed(benchmark::State& state) {
  const int n = Rate / 100;
  const auto in = speechLike(n, Rate);
  std::vector<int16_t> out(n);
  EqualizerHandle* eq = equalizerCreate();
  // The same 10 ms block is fed each turn, while the handle lives across the whole loop.
  for (auto _ : state) {
    equalizerProcess(in.data(), out.data(), n, eq);
    benchmark::DoNotOptimize(out.data());
  }
  equalizerFree(eq);
}

template <int Rate>
void BM_EqualizerFloat(benchmark::State& state) {
  const int n = Rate / 100;
  const auto in = speechLike(n, Rate);
  std::vector<int16_t> out(n);
  FloatBiquad high, low;
  // The first filter has its zero at zero frequency and the second at half the sample rate, so in
  // series they pass the middle band. Both use first-order terms only.
  high.b0 = 170.0f / 128, high.b1 = -170.0f / 128, high.a1 = -56.0f / 128;
  low.b0 = 170.0f / 128, low.b1 = 170.0f / 128, low.a1 = 56.0f / 128;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(std::clamp(low.Run(high.Run(in[i])), -32768.0f, 32767.0f));
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// The part before the slash must match a key in kAudioMs, and the suffixes must be /fixed and
// /float, because the closing table pairs runs by these names.
BENCHMARK(BM_FftFixed<8>)->Name("fft256/fixed");
BENCHMARK(BM_FftFloat<8>)->Name("fft256/float");
BENCHMARK(BM_FftFixed<10>)->Name("fft1024/fixed");
BENCHMARK(BM_FftFloat<10>)->Name("fft1024/float");
BENCHMARK(BM_VoiceChangerFixed<8000>)->Name("voice_changer_160@8k/fixed");
BENCHMARK(BM_VoiceChangerFloat<8000>)->Name("voice_changer_160@8k/float");
BENCHMARK(BM_VoiceChangerFixed<16000>)->Name("voice_changer_160@16k/fixed");
BENCHMARK(BM_VoiceChangerFloat<16000>)->Name("voice_changer_160@16k/float");
BENCHMARK(BM_HowlingFixed)->Name("howling_768@8k/fixed");
BENCHMARK(BM_HowlingFloat)->Name("howling_768@8k/float");
BENCHMARK(BM_EqualizerFixed<8000>)->Name("equalizer_10ms@8k/fixed");
BENCHMARK(BM_EqualizerFloat<8000>)->Name("equalizer_10ms@8k/float");
BENCHMARK(BM_EqualizerFixed<16000>)->Name("equalizer_10ms@16k/fixed");
BENCHMARK(BM_EqualizerFloat<16000>)->Name("equalizer_10ms@16k/float");

// Milliseconds of audio one call covers.
const std::map<std::string, double> kAudioMs = {{"fft256", 32.0},
                                                {"fft1024", 128.0},
                                                {"voice_changer_160@8k", 20.0},
                                                {"voice_changer_160@16k", 10.0},
                                                {"howling_768@8k", 96.0},
                                                {"equalizer_10ms@8k", 10.0},
                                                {"equalizer_10ms@16k", 10.0}};

// The console output, then one line per routine with both figures and
// their ratio (CPU time, so that other load on the machine counts less).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as means, and failed runs, would distort the table.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The time comes in the run's own unit: 2 ms becomes 2 * 1e9 / 1e3 = 2000000 ns. With
      // repetitions under one name, the last run replaces the earlier ones.
      const double ns = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      nanoseconds_[run.benchmark_name()] = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-24s %14s %14s %14s %14s %9s\n", "routine", "fixed ns/call", "float ns/call", "fixed ns/10ms",
                "float ns/10ms", "fixed/float");
    for (const auto& [name, ms] : kAudioMs) {
      const auto fixed = nanoseconds_.find(name + "/fixed"), flt = nanoseconds_.find(name + "/float");
      // A filter on the command line can leave out one half of a pair; such a routine gets no row.
      if (fixed == nanoseconds_.end() || flt == nanoseconds_.end()) continue;
      // Scales by the audio covered: 5000 ns for a 20 ms call is 2500 ns per 10 ms. A ratio below
      // 1 means the fixed-point routine is faster.
      std::printf("%-24s %14.0f %14.0f %14.0f %14.0f %9.2f\n", name.c_str(), fixed->second, flt->second,
                  fixed->second * 10.0 / ms, flt->second * 10.0 / ms, fixed->second / flt->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so what remains is unknown and ends the program before
  // a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
