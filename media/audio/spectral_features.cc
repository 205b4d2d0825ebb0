/*
 * Turns PCM into smoothed log-spectrum levels. Overlapping windowed frames go through an FFT, and
 * their power is averaged over frames and then neighbouring bins. The levels are blended into the
 * state's running values, which supply the results, so these depend on earlier blocks and the
 * seed.
 */
#include "media/audio/spectral_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "media/audio/fixed_point_fft.h"

namespace vmedia::audio {
namespace {

constexpr int kFrame = 256;
constexpr int kHop = 64;

// Rising half of a symmetric window, from 0 at n = 0 to 16384 at n = 128; the caller mirrors it.
struct HannQ14 {
  std::array<int16_t, 129> w{};
  HannQ14() {
    for (int n = 0; n <= 128; ++n) {
      w[n] = static_cast<int16_t>(std::trunc(16384.0 * 0.5 * (1.0 - std::cos(2.0 * M_PI * n / 256.0))));
    }
  }
};

const HannQ14& window() {
  static const HannQ14 table;
  return table;
}

}  // namespace

int spectralStateInit(SpectralState* state, uint32_t seed) {
  if (state == nullptr) return -1;
  std::fill(std::begin(state->smoothed), std::end(state->smoothed), 0.0);
  state->random.seed(seed);
  return 0;
}

int computeSpectralFeatures(SpectralState* state, const int16_t* samples, int count, double* result) {
  if (state == nullptr || samples == nullptr || result == nullptr || count < kFrame) return -1;
  const HannQ14& hann = window();
  // Same as (count - 256) / 64 + 1: 256 samples give 1 frame, 320 give 2; a remainder under 64 is
  // ignored.
  const int frames = (count - 192) / kHop;
  double power[kSpectralBins] = {};
  int16_t frame[kFrame];
  int16_t spectrum[kFrame + 2];
  for (int f = 0; f < frames; ++f) {
    const int16_t* in = samples + f * kHop;
    for (int n = 0; n < kFrame; ++n) {
      const int32_t w = hann.w[n <= 128 ? n : kFrame - n];
      frame[n] = static_cast<int16_t>((in[n] * w + 8192) >> 14);
    }
    realFft(8, frame, spectrum);
    for (int k = 0; k < kSpectralBins; ++k) {
      const int64_t re = spectrum[2 * k], im = spectrum[2 * k + 1];
      // Bins 0 and 128 have no mirror image in a real signal's spectrum; the others count twice.
      const double g = (k == 0 || k == 128) ? 1.0 : 2.0;
      power[k] += static_cast<double>(re * re + im * im) * 0.000434 * g / frames;
    }
  }

  float level[kSpectralBins];
  bool sound = false;
  for (int k = 0; k < kSpectralBins; ++k) {
    const int lo = std::max(k - 5, 0), hi = std::min(k + 5, 128);
    double sum = 0.0;
    for (int j = lo; j <= hi; ++j) sum += power[j];
    const double mean = sum / (hi - lo + 1);
    // The 1e-8 keeps the logarithm finite for silence, whose -80 is then raised to 0.
    level[k] = static_cast<float>(std::max(10.0 * std::log10(mean + 1e-8), 0.0));
    if (level[k] > 1.0f) sound = true;
  }

  double* s = state->smoothed;
  for (int k = 0; k < kSpectralBins; ++k) {
    // Drawn even without sound, so the generator advances equally for every block.
    const uint32_t a = static_cast<uint32_t>(state->random());
    const uint32_t b = static_cast<uint32_t>(state->random());
    if (sound) {
      const double wobble =
          static_cast<double>(a % 10 + 1) * 0.2 * std::sin(k * 6.28318 / static_cast<double>(b % 20 + 5));
      s[k] = (wobble + static_cast<double>(level[k])) * 0.25 + s[k] * 0.75;
      if (s[k] < 0.0) s[k] = 0.0;
    } else {
      s[k] = static_cast<double>(level[k]) * 0.25 + s[k] * 0.75;
    }
  }

  int out = 0;
  for (int b = 0; b < kSpectralBins && out < kSpectralResults; ++b) {
    if (b < 32) {
      result[out++] = s[b];
      result[out++] = (s[b] + s[b + 1]) / 2;
      result[out++] = (s[b] + s[b + 1] + s[b + 2]) / 3;
    }
    // Bins 0, 10, 20 and 30 pass too, adding their own level a second time.
    if ((b >= 32 && b < 64) || b % 10 == 0) result[out++] = s[b];
  }
  return 0;
}

}  // namespace vmedia::audio
