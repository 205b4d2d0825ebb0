// Signal helpers of the audio algorithm tests: tones, speech fixtures made
// at test time with espeak-ng and sox, and frequency measurements.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vmedia::audio::test {

inline std::vector<int16_t> tone(double hz, int rate, int count, double amplitude, double phase = 0) {
  std::vector<int16_t> v(count);
  for (int i = 0; i < count; ++i) {
    v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate + phase)));
  }
  return v;
}

// Power of v[from, from + length) at hz (Goertzel), per sample.
inline double powerAt(const std::vector<int16_t>& v, size_t from, size_t length, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < length; ++i) {
    // A Hann window keeps a strong neighbour from leaking into the bin.
    const double win = 0.5 - 0.5 * std::cos(2 * M_PI * i / (length - 1));
    const double s = v[from + i] * win + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(length) * length);
}

// The frequency between lo and hi (Hz) with the most power, on a 0.25 Hz grid.
inline double dominantFrequency(const std::vector<int16_t>& v, size_t from, size_t length, int rate, double lo,
                                double hi) {
  double best = lo, bestPower = -1;
  for (double f = lo; f <= hi; f += 0.25) {
    const double p = powerAt(v, from, length, f, rate);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

inline double energy(const std::vector<int16_t>& v, size_t from, size_t length) {
  double e = 0;
  for (size_t i = from; i < from + length && i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

// Speech spoken by espeak-ng, converted by sox to mono 16-bit PCM at rate.
// Empty when either tool fails.
inline std::vector<int16_t> speech(const std::filesystem::path& dir, const std::string& text, int rate) {
  const std::string wav = (dir / "speech.wav").string();
  const std::string raw = (dir / ("speech_" + std::to_string(rate) + ".raw")).string();
  const std::string say = "espeak-ng -w '" + wav + "' '" + text + "' >/dev/null 2>&1";
  const std::string convert = "sox -R -D '" + wav + "' -r " + std::to_string(rate) +
                              " -c 1 -b 16 -e signed-integer -t raw '" + raw + "' >/dev/null 2>&1";
  if (std::system(say.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> v;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) v.push_back(s);
  return v;
}

}  // namespace vmedia::audio::test

namespace vmedia::audio::test {

// Energy of v outside [lo, hi] Hz (a plain float FFT over the whole signal,
// zero-padded to a power of two).
inline double energyOutsideBand(const std::vector<int16_t>& v, size_t from, size_t length, int rate, double lo,
                                double hi) {
  size_t n = 1;
  while (n < length) n <<= 1;
  std::vector<double> re(n, 0), im(n, 0);
  for (size_t i = 0; i < length && from + i < v.size(); ++i) re[i] = v[from + i];
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double a = -2 * M_PI / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const double wr = std::cos(a * k), wi = std::sin(a * k);
        const size_t p = i + k, q = i + k + len / 2;
        const double tr = re[q] * wr - im[q] * wi, ti = re[q] * wi + im[q] * wr;
        re[q] = re[p] - tr, im[q] = im[p] - ti;
        re[p] += tr, im[p] += ti;
      }
    }
  }
  double e = 0;
  for (size_t k = 0; k <= n / 2; ++k) {
    const double f = static_cast<double>(k) * rate / n;
    if (f >= lo && f <= hi) continue;
    e += re[k] * re[k] + im[k] * im[k];
  }
  return e;
}

}  // namespace vmedia::audio::test
