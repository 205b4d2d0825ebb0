// Golden vectors: the library's outputs against an independent Python model
// of the same fixed-point arithmetic (tests/model/audio_model.py), run here
// on the same inputs. Integers must match bit for bit, the spectral levels
// to the last bit of the double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio/equalizer.h"
#include "media/audio/fixed_point_fft.h"
#include "media/audio/howling_suppressor.h"
#include "media/audio/pcm_text_marking.h"
#include "media/audio/resampler.h"
#include "media/audio/spectral_features.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/voice_changer.h"
#include "tests/support/test_support.h"

namespace vmedia::audio {
namespace {

// Runs the model with args over the given integers; returns every number it
// printed.
std::vector<double> runModel(const std::string& args, const std::vector<int>& input) {
  // One directory serves all calls in the process, and the rising serial gives each call its own
  // input file.
  static zeltest::ScopedTempDir dir;
  static int serial = 0;
  const std::string path = (dir.path() / ("in" + std::to_string(serial++) + ".txt")).string();
  {
    // The inner scope closes, and so flushes, the file before the command below reads it.
    std::ofstream out(path);
    for (int v : input) out << v << ' ';
  }
  // args goes to the shell unquoted, so its spaces separate the model's arguments.
  const std::string command = "/usr/bin/python3 " + std::string(ZEL_AUDIO_MODEL_SCRIPT) + " " + args + " < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result can't equal a non-empty expectation, so a failed popen still fails the
  // comparison in the caller.
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The pipe is read to its end before pclose waits; a model blocked on a full pipe would
  // otherwise never exit. EXPECT is used because ASSERT returns void and would not compile here.
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::vector<double> values;
  std::istringstream in(text);
  std::string token;
  while (in >> token) values.push_back(std::strtod(token.c_str(), nullptr));
  return values;
}

// Widens integers so they compare directly with runModel's result. A double holds every 16-bit
// value exactly, so equality stays bit for bit.
template <typename T>
std::vector<double> asDoubles(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// A fixed generator, so every run feeds the same "noise".
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : x_(seed) {}
  int16_t Next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform. From seed 1 the state becomes 1015568748.
    x_ = x_ * 1664525u + 1013904223u;
    // The upper half is used because the low bits of such a generator repeat after short periods.
    // State 1015568748 gives 15496.
    return static_cast<int16_t>(x_ >> 16);
  }

 private:
  uint32_t x_;
};

// Test signals: full-scale noise, quiet noise, a sine mix and the extremes.
std::vector<int> signal(const std::string& kind, int count, uint32_t seed = 1) {
  Lcg g(seed);
  // Samples start at zero, so a kind that matches no branch below yields silence.
  std::vector<int> v(count);
  for (int i = 0; i < count; ++i) {
    if (kind == "noise") {
      v[i] = g.Next();
    } else if (kind == "quiet") {
      // Division truncates toward zero, giving -64 to 63; a draw of 15496 becomes 30.
      v[i] = g.Next() / 512;
    } else if (kind == "tones") {
      // The peaks add up to at most 9000 + 6000 + 512 = 15512, so the mix fits 16 bits without
      // clipping.
      v[i] = static_cast<int>(9000 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                              6000 * std::sin(2 * M_PI * 1230 * i / 8000.0)) +
             g.Next() / 64;
    } else if (kind == "extreme") {
      // Neighbouring samples jump from -32768 to 32767, a difference of 65535 that no 16-bit
      // intermediate can hold. The generator advances only on every third sample.
      v[i] = (i % 3 == 0) ? -32768 : ((i % 3 == 1) ? 32767 : g.Next());
    }
  }
  return v;
}

// Narrows to the library's sample type; inputs must already lie in the 16-bit range. When called
// inside an argument list, the temporary vector lives until that full expression ends, so its
// data() stays valid for the call but must not be kept.
std::vector<int16_t> pcm(const std::vector<int>& v) { return std::vector<int16_t>(v.begin(), v.end()); }

TEST(ModelComparison, NormShiftOverTheWholeRange) {
  std::vector<int> all;
  // The counter is an int because an int16_t could never pass 32767 to end the loop.
  for (int v = -32768; v <= 32767; ++v) all.push_back(v);
  std::vector<double> mine;
  for (int v : all) mine.push_back(normShift(static_cast<int16_t>(v)));
  EXPECT_EQ(mine, runModel("normshift", all));
}

TEST(ModelComparison, RealFftAndInverseAtEveryOrder) {
  for (const char* kind : {"noise", "quiet", "tones", "extreme"}) {
    for (int order = 1; order <= kMaxFftOrder; ++order) {
      SCOPED_TRACE(std::string(kind) + " order " + std::to_string(order));
      const int len = 1 << order;
      const std::vector<int> in = signal(kind, len, order);
      // A real transform of len points has len / 2 + 1 distinct complex bins, stored as pairs: len
      // + 2 values, for example 4 at order 1.
      std::vector<int16_t> spectrum(len + 2);
      ASSERT_EQ(realFft(order, pcm(in).data(), spectrum.data()), 0);
      EXPECT_EQ(asDoubles(spectrum), runModel("rfft " + std::to_string(order), in));

      // The inverse, of that spectrum and of an arbitrary (noise) one.
      for (const std::vector<int>& spectrumIn :
           {std::vector<int>(spectrum.begin(), spectrum.end()), signal(kind, len + 2, 99)}) {
        std::vector<int16_t> back(len);
        const int g = realIfft(order, pcm(spectrumIn).data(), back.data());
        // The inverse's return value goes in front of the samples, so a wrong scale fails even
        // when the samples agree.
        std::vector<double> mine{static_cast<double>(g)};
        mine.insert(mine.end(), back.begin(), back.end());
        EXPECT_EQ(mine, runModel("rifft " + std::to_string(order), spectrumIn));
      }
    }
  }
}

TEST(ModelComparison, NormalisedFftPadsAndShifts) {
  for (int length : {2, 3, 100, 256, 700, 1024}) {
    for (const char* kind : {"quiet", "tones"}) {
      SCOPED_TRACE(std::to_string(length) + kind);
      const std::vector<int> in = signal(kind, length, length);
      // The size follows the transform order, not the input length: order 7 needs 128 + 2 = 130
      // values.
      std::vector<int16_t> spectrum((1 << fftOrderForLength(length)) + 2);
      const int shift = realFftNormalized(length, pcm(in).data(), spectrum.data());
      std::vector<double> mine{static_cast<double>(shift)};
      mine.insert(mine.end(), spectrum.begin(), spectrum.end());
      EXPECT_EQ(mine, runModel("rfftnorm", in));
    }
  }
}

TEST(ModelComparison, TextMarkingAndResamplers) {
  std::vector<int> block = signal("noise", 1024, 5);
  std::vector<int16_t> marked = pcm(block);
  // The call marks the block in place and its status becomes the first value; the samples are
  // appended only afterwards, in a separate statement.
  std::vector<double> mine{static_cast<double>(embedTextInPcmLsb(marked.data(), 1024, "MUTE"))};
  mine.insert(mine.end(), marked.begin(), marked.end());
  EXPECT_EQ(mine, runModel("embed MUTE", block));

  struct Case {
    int count, in, out;
  };
  for (const Case& c : {Case{160, 16000, 8000}, Case{80, 8000, 16000}, Case{441, 44100, 16000}, Case{160, 8000, 11025},
                        Case{333, 16000, 48000}}) {
    SCOPED_TRACE(c.in);
    const std::vector<int> in = signal("extreme", c.count, c.count);
    // Eight times the input is ample: the steepest case triples 333 samples to 999. The vector is
    // cut to the returned count before comparing.
    std::vector<int16_t> out(c.count * 8);
    const int n = resampleLinear(out.data(), pcm(in).data(), c.count, c.in, c.out);
    out.resize(n);
    EXPECT_EQ(asDoubles(out), runModel("linear " + std::to_string(c.in) + " " + std::to_string(c.out), in));
  }

  // The streaming resampler over 20 blocks, compaction of its history included.
  for (const Case& c : {Case{160, 8000, 16000}, Case{768, 16000, 8000}, Case{441, 44100, 48000}}) {
    SCOPED_TRACE(c.in);
    const std::vector<int> in = signal("tones", c.count * 20, 3);
    StreamResampler state;
    ASSERT_EQ(streamResamplerInit(c.in, c.out, &state), 0);
    std::vector<double> got;
    std::vector<int16_t> out(c.count * 4);
    for (int b = 0; b < 20; ++b) {
      // The state carries over between blocks, so the blocks must be passed in stream order.
      const int n = streamResamplerProcess(out.data(), pcm(in).data() + b * c.count, c.count, &state);
      ASSERT_GE(n, 0);
      // Recording each call's count also catches output that is right in total but delivered in
      // the wrong call.
      got.push_back(n);
      got.insert(got.end(), out.begin(), out.begin() + n);
    }
    EXPECT_EQ(
        got,
        runModel("stream " + std::to_string(c.in) + " " + std::to_string(c.out) + " " + std::to_string(c.count), in));
  }
}

TEST(ModelComparison, SpectralLevelsOverSoundAndSilence) {
  for (int block : {256, 300, 1024}) {
    SCOPED_TRACE(block);
    std::vector<int> in = signal("tones", block * 6, 11);
    // The state still holds the levels of four sounding blocks here, so the zeros test how they
    // decay, not just how silence is measured.
    std::fill(in.begin() + block * 4, in.end(), 0);  // two silent blocks at the end
    SpectralState state;
    // The seed must equal the 7 passed to the model below, or the two sides would start from
    // different states.
    spectralStateInit(&state, 7);
    std::vector<double> got;
    for (int b = 0; b < 6; ++b) {
      double result[kSpectralResults];
      ASSERT_EQ(computeSpectralFeatures(&state, pcm(in).data() + b * block, block, result), 0);
      got.insert(got.end(), result, result + kSpectralResults);
    }
    EXPECT_EQ(got, runModel("spectral 7 " + std::to_string(block), in));
  }
}

TEST(ModelComparison, EqualiserAndNotchDesign) {
  std::vector<int> in = signal("extreme", 960, 2);
  std::vector<int> tones = signal("tones", 960, 4);
  // The tones follow the extremes through the same handle, so the filter memory left by full-scale
  // input runs into ordinary sound.
  in.insert(in.end(), tones.begin(), tones.end());
  EqualizerHandle* eq = equalizerCreate();
  ASSERT_NE(eq, nullptr);
  std::vector<int16_t> out(in.size());
  const std::vector<int16_t> src = pcm(in);
  // The total must be a multiple of 160, or the last call would read past the end; 960 + 960 gives
  // exactly 12 calls.
  for (size_t i = 0; i < in.size(); i += 160) ASSERT_EQ(equalizerProcess(src.data() + i, out.data() + i, 160, eq), 0);
  equalizerFree(eq);
  EXPECT_EQ(asDoubles(out), runModel("eq 160", in));

  std::string args = "notch";
  std::vector<double> mine;
  for (double f : {15.625, 300.0, 1500.0, 2000.0, 3742.1875}) {
    for (double q : {2.0, 7.5, 400.0, 1200.0}) {
      BiquadSection s;
      ASSERT_EQ(designNotch(f, q, &s), 0);
      // Each design adds seven values, so the 5 frequencies and 4 Q values give 140 in the order
      // the arguments are built.
      mine.insert(mine.end(), s.c, s.c + 7);
      char pair[64];
      // Seventeen significant digits bring a double back unchanged, so the model designs from the
      // very same f and q.
      std::snprintf(pair, sizeof pair, " %.17g %.17g", f, q);
      args += pair;
    }
  }
  EXPECT_EQ(mine, runModel(args, {}));
}

std::vector<int> howlingInput(int rate, int blocks) {
  // Quiet noise, then speech-like tones with a growing 2 kHz howl, then a loud
  // stretch whose level would wrap a 32-bit sum.
  std::vector<int> v = signal("quiet", 768 * blocks, 21);
  for (int i = 0; i < 768 * blocks; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int block = i / 768;
    double s = v[i];
    if (block >= 2) s += 3000 * std::sin(2 * M_PI * 310 * t) + 2000 * std::sin(2 * M_PI * 620 * t);
    // The howl grows from 14000 / 6, about 2333, in block 4 to its full 14000 in block 9, where
    // min holds it.
    if (block >= 4) s += std::min(1.0, (block - 3) / 6.0) * 14000 * std::sin(2 * M_PI * 2000 * t);
    // With 18 blocks this covers blocks 14 to 17. The sum peaks below 19064 * 1.4, about 26690, so
    // the clamp below leaves the waveform unclipped.
    if (block >= blocks - 4) s *= 1.4;
    v[i] = static_cast<int>(std::clamp(s, -32768.0, 32767.0));
  }
  return v;
}

TEST(ModelComparison, HowlingSuppressorBlockByBlock) {
  struct Case {
    int rate;
    const char* params;  // qHigh qLow persistFrames
  };
  for (const Case& c : {Case{8000, ""}, Case{16000, ""}, Case{8000, "5 3 1"}, Case{16000, "9 1 3"}}) {
    SCOPED_TRACE(std::to_string(c.rate) + c.params);
    const int blocks = 18;
    const std::vector<int> in = howlingInput(c.rate, blocks);
    HowlingSuppressor* hs = howlingSuppressorCreate(768, c.rate);
    ASSERT_NE(hs, nullptr);
    int qh, ql, pf;
    // An empty params string makes sscanf return EOF, so the defaults stay and the unset integers
    // are never read.
    if (std::sscanf(c.params, "%d %d %d", &qh, &ql, &pf) == 3) howlingSuppressorSetParams(qh, ql, pf, hs);
    std::vector<double> got;
    std::vector<int16_t> out(768);
    for (int b = 0; b < blocks; ++b) {
      ASSERT_EQ(howlingSuppressorProcess(pcm(in).data() + b * 768, out.data(), hs), 0);
      HowlingSuppressorStats stats;
      howlingSuppressorGetStats(hs, &stats);
      // The notch count leads each block's samples, which makes a block 1 + 768 = 769 values, the
      // stride used below.
      got.push_back(stats.activeNotches);
      got.insert(got.end(), out.begin(), out.end());
    }
    howlingSuppressorFree(hs);
    const std::vector<double> model = runModel(std::string("hs ") + std::to_string(c.rate) + " " + c.params, in);
    // This has to abort on a mismatch, since the block comparisons step through model using got's
    // layout.
    ASSERT_EQ(got.size(), model.size());
    for (int b = 0; b < blocks; ++b) {
      const auto from = got.begin() + b * 769;
      ASSERT_TRUE(std::equal(from, from + 769, model.begin() + b * 769)) << "first difference in block " << b;
    }
    // The case must exercise the notches, or it shows little.
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 0);
  }
}

TEST(ModelComparison, VoiceChangerCallByCall) {
  struct Case {
    int rate;
    float semitones;
  };
  for (const Case& c : {Case{8000, -6.0f}, Case{8000, 7.0f}, Case{16000, 7.0f}, Case{16000, -6.0f}, Case{8000, 0.0f}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.semitones));
    std::vector<int> in = signal("tones", 160 * 40, 8);
    const std::vector<int> loud = signal("extreme", 160 * 4, 9);
    // Blocks 30 to 33 become extreme, leaving six blocks of tones to show how the state recovers.
    std::copy(loud.begin(), loud.end(), in.begin() + 160 * 30);
    VoiceChanger* vc = voiceChangerCreate(c.rate, c.semitones);
    ASSERT_NE(vc, nullptr);
    VoiceChangerInfo info;
    voiceChangerGetInfo(vc, &info);
    // Two derived sizes come first, so sample i of block b sits at index 2 + 160 * b + i when a
    // difference is reported.
    std::vector<double> got{static_cast<double>(info.stretchedLength), static_cast<double>(info.warpedBins)};
    std::vector<int16_t> out(160);
    for (int b = 0; b < 40; ++b) {
      ASSERT_EQ(voiceChangerProcess(vc, pcm(in).data() + b * 160, out.data(), 160), 0);
      got.insert(got.end(), out.begin(), out.end());
    }
    voiceChangerFree(vc);
    char args[64];
    // Nine significant digits are enough to reproduce a float exactly.
    std::snprintf(args, sizeof args, "vc %d %.9g 160", c.rate, c.semitones);
    const std::vector<double> model = runModel(args, in);
    ASSERT_EQ(got.size(), model.size());
    size_t first = 0;
    while (first < got.size() && got[first] == model[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at value " << first;
  }
}

TEST(ModelComparison, VoiceActivityWrapper) {
  // Tone bursts and silence in 30 ms blocks at both rates: the decisions,
  // the hang-over state, the change flag and the energy.
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    const int block = rate * 30 / 1000;
    std::vector<int> in(block * 40, 0);
    for (int i = 0; i < block * 40; ++i) {
      const int b = i / block;
      // The bursts fill blocks 3 to 7 and 30 to 31; the 22 silent blocks between them last 660 ms,
      // room for the hang-over to run out.
      if ((b >= 3 && b < 8) || (b >= 30 && b < 32)) {
        // The 3 Hz envelope crosses zero at 1/6 s, inside block 5, so the first burst also dips in
        // level midway.
        in[i] = static_cast<int>(20000 * std::sin(2 * M_PI * 180 * i / rate) * std::sin(2 * M_PI * 3 * i / rate));
      }
    }
    VadHandle vad;
    ASSERT_EQ(vadCreate(&vad), 0);
    std::vector<double> got;
    std::vector<int16_t> samples = pcm(in);
    for (int b = 0; b < 40; ++b) {
      ASSERT_EQ(vadProcess(samples.data() + b * block, block, rate, &vad), 0);
      // Each block contributes four values. The -9 fills the place of the model's raw decision,
      // which is overwritten with the same number below, so the other three stay aligned.
      got.insert(got.end(), {-9.0, static_cast<double>(vad.voiceState), static_cast<double>(vad.changed),
                             static_cast<double>(vad.energy)});
    }
    vadFree(&vad);
    std::vector<double> model = runModel("vad " + std::to_string(rate) + " " + std::to_string(block), in);
    ASSERT_EQ(model.size(), got.size());
    for (size_t i = 0; i < model.size(); i += 4) model[i] = -9.0;  // the raw decision is not in the handle
    EXPECT_EQ(got, model);
  }
}

}  // namespace
}  // namespace vmedia::audio
