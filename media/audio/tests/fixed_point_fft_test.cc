#include "media/audio/fixed_point_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "media/audio/tests/audio_test_util.h"

namespace vmedia::audio {
namespace {

TEST(FixedPointFft, NormShiftTable) {
  struct Case {
    int16_t v;
    int shift;
  };
  for (const Case& c : {Case{1, 14}, Case{16384, 0}, Case{-1, 15}, Case{-32768, 0}, Case{0, 0}, Case{16383, 1},
                        Case{-16384, 1}, Case{-16385, 0}, Case{32767, 0}, Case{255, 7}}) {
    EXPECT_EQ(normShift(c.v), c.shift) << c.v;
  }
}

TEST(FixedPointFft, MaxAbsSaturatesAndRefusesEmpty) {
  const int16_t v[] = {3, -32768, 100};
  EXPECT_EQ(complexFftMaxAbs(v, 3), 32767);
  EXPECT_EQ(maxAbsValue(v, 3), 32767);
  EXPECT_EQ(complexFftMaxAbs(v, 0), 0);
  EXPECT_EQ(maxAbsValue(v, 0), 0);
}

TEST(FixedPointFft, VectorShiftLeftWrapsAndRefusesNegativeShift) {
  const int16_t src[] = {1, -1, 0x4000, 0x7fff};
  int16_t dst[] = {7, 7, 7, 7};
  EXPECT_EQ(vectorShiftLeft(src, dst, -1, 4), -1);
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(vectorShiftLeft(src, dst, 1, 4), 0);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[1], -2);
  EXPECT_EQ(dst[2], -32768);  // 16-bit wrap
  EXPECT_EQ(dst[3], -2);
}

TEST(FixedPointFft, OversizedTransformsWriteNothing) {
  std::vector<int16_t> in(8192, 100), out(8194, 7);
  for (int order : {0, 12, 13}) {
    EXPECT_EQ(realFft(order, in.data(), out.data()), -1) << order;
    EXPECT_EQ(realIfft(order, in.data(), out.data()), -1) << order;
  }
  EXPECT_EQ(realIfft(8, nullptr, out.data()), -1);
  EXPECT_EQ(realFftNormalized(2049, in.data(), out.data()), -1);
  EXPECT_EQ(realFftNormalized(0, in.data(), out.data()), -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 7; }));
}

TEST(FixedPointFft, SinePeakLandsInItsBin) {
  // 1000 Hz at 8000 Hz in 256 samples: bin 32 of 129.
  const std::vector<int16_t> x = test::tone(1000, 8000, 256, 20000);
  std::vector<int16_t> spectrum(258);
  ASSERT_EQ(realFft(8, x.data(), spectrum.data()), 0);
  int best = 0;
  double bestPower = -1;
  for (int k = 0; k <= 128; ++k) {
    const double p = std::pow(spectrum[2 * k], 2) + std::pow(spectrum[2 * k + 1], 2);
    if (p > bestPower) bestPower = p, best = k;
  }
  EXPECT_EQ(best, 32);
  EXPECT_EQ(spectrum[1], 0);    // imaginary part of bin 0
  EXPECT_EQ(spectrum[257], 0);  // and of bin n
}

// Against a double-precision DFT: the forward transform is the DFT divided
// by 2^order, within a few units of truncation noise, at every order up to
// the largest (1024 complex points), whose split twiddles fall between the
// entries of the 1024-point sine table.
TEST(FixedPointFft, ForwardTransformMatchesAFloatDft) {
  for (int order : {4, 8, 10, 11}) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int len = 1 << order;
    std::vector<int16_t> x(len);
    for (int i = 0; i < len; ++i) {
      // A loud tone on an odd bin, where a twiddle between table entries
      // matters most, and a quieter one off the bin grid, so that every bin
      // carries some energy.
      x[i] = static_cast<int16_t>(std::lround(20000 * std::cos(2 * M_PI * (len / 4 + 1) * i / len) +
                                              9000 * std::sin(2 * M_PI * 3.3 * i / len)));
    }
    std::vector<int16_t> spectrum(len + 2);
    ASSERT_EQ(realFft(order, x.data(), spectrum.data()), 0);
    double worst = 0;
    double err = 0;
    double ref = 0;
    for (int k = 0; k <= len / 2; ++k) {
      double re = 0;
      double im = 0;
      for (int i = 0; i < len; ++i) {
        const double a = -2 * M_PI * static_cast<double>(k) * i / len;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
      }
      re /= len;
      im /= len;
      const double dr = spectrum[2 * k] - re;
      const double di = spectrum[2 * k + 1] - im;
      worst = std::max({worst, std::abs(dr), std::abs(di)});
      err += dr * dr + di * di;
      ref += re * re + im * im;
    }
    EXPECT_LT(worst, 10.0);  // a split twiddle one table entry off gives 15 at the largest order
    EXPECT_LT(err / ref, 5e-5);
  }
}

TEST(FixedPointFft, LargestOrderGivesTheBlockBack) {
  const std::vector<int16_t> x = test::tone(440, 8000, 2048, 12000);
  std::vector<int16_t> spectrum(2050), back(2048);
  ASSERT_EQ(realFft(11, x.data(), spectrum.data()), 0);
  const int g = realIfft(11, spectrum.data(), back.data());
  ASSERT_GE(g, 0);
  double err = 0, ref = 0;
  for (int i = 0; i < 2048; ++i) {
    err += std::pow(back[i] * std::ldexp(1.0, g) - x[i], 2);
    ref += std::pow(x[i], 2);
  }
  EXPECT_LT(err / ref, 1e-3) << "halvings " << g;
  std::vector<int16_t> normalised(2050);
  EXPECT_EQ(realFftNormalized(1500, x.data(), normalised.data()), normShift(maxAbsValue(x.data(), 1500)));
}

TEST(FixedPointFft, InverseHalvingsFollowTheMagnitude) {
  // Small values stay below 13574 through every stage: no extra halving.
  std::vector<int16_t> spectrum(258, 0), out(256);
  spectrum[2 * 5] = 200;
  EXPECT_EQ(realIfft(8, spectrum.data(), out.data()), 0);
  // A full-scale spectrum reaches 27147 in the first stage: two at least.
  std::vector<int16_t> loud(258, 0);
  for (int k = 0; k < 129; ++k) loud[2 * k] = 30000;
  const int g = realIfft(8, loud.data(), out.data());
  EXPECT_GE(g, 2);
  EXPECT_LE(g, 14);
}

TEST(FixedPointFft, ForwardThenInverseGivesTheBlockBack) {
  // The forward transform divides by 2 per stage and once in the split
  // (2^order in all); the inverse multiplies by 2 per stage, less its extra
  // halvings, and by 2 in the merge.
  const std::vector<int16_t> x = test::tone(440, 8000, 256, 12000);
  std::vector<int16_t> spectrum(258), back(256);
  ASSERT_EQ(realFft(8, x.data(), spectrum.data()), 0);
  const int g = realIfft(8, spectrum.data(), back.data());
  ASSERT_GE(g, 0);
  double err = 0, ref = 0;
  for (int i = 0; i < 256; ++i) {
    const double y = back[i] * std::ldexp(1.0, g);
    err += std::pow(y - x[i], 2);
    ref += std::pow(x[i], 2);
  }
  EXPECT_LT(err / ref, 1e-3) << "halvings " << g;
}

TEST(FixedPointFft, NormalisedTransformReturnsItsShift) {
  std::vector<int16_t> x(100, 0), spectrum(130);
  x[10] = 1000;  // normShift(1000) = 5
  EXPECT_EQ(realFftNormalized(100, x.data(), spectrum.data()), 5);
  std::vector<int16_t> silent(64, 0), s2(66);
  EXPECT_EQ(realFftNormalized(64, silent.data(), s2.data()), 0);
}

}  // namespace
}  // namespace vmedia::audio
