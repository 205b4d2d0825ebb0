// Spectrum-display levels: 138 smoothed decibel bars from a block of int16
// PCM (averaged Hann-windowed 256-point power spectra, smoothed across
// frequency and over time, with a little random animation while there is
// sound).
//
// Each stream keeps its own SpectralState (its smoothed levels and its own
// seedable generator), so two streams never disturb each other and the host's
// rand() is never touched. One state serves one thread at a time; the window
// table is shared and read-only.
#pragma once

#include <cstdint>
#include <random>

namespace vmedia::audio {

inline constexpr int kSpectralBins = 129;
inline constexpr int kSpectralResults = 138;

struct SpectralState {
  double smoothed[kSpectralBins] = {};
  // std::minstd_rand: x = x * 48271 mod (2^31 - 1), a fixed, portable rule.
  std::minstd_rand random{1};
};

// Zeroes the smoothed levels and seeds the generator; -1 for null.
int spectralStateInit(SpectralState* state, uint32_t seed);

// 0, or -1 for a null pointer or count < 256. result: 138 values.
int computeSpectralFeatures(SpectralState* state, const int16_t* samples, int count, double* result);

}  // namespace vmedia::audio
