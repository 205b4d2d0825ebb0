/*
 * Computes real transforms of 2^order samples by packing them as half as many complex points,
 * running radix-2 butterflies and splitting or merging the two halves of the spectrum. realFft and
 * realIfft work on a stack copy and call complexFft and complexIfft; realFftNormalized first pads
 * the block and scales it up. The forward path halves at each stage, while the inverse halves only
 * when the block is large and returns how often. The tables are function-local statics, built on
 * first use and only read afterwards.
 */
#include "media/audio/fixed_point_fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/log.h"

namespace vmedia::audio {
namespace {

constexpr int kMaxComplexPoints = 1 << (kMaxFftOrder - 1);

// Every store of these routines into an int16 keeps the low 16 bits, as the
// fixed-point design expects; intermediate products are 64-bit so nothing
// overflows before the store.
inline int16_t wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

template <int N>
struct SineTable {
  std::array<int16_t, N> v{};
  SineTable() {
    for (int k = 0; k < N; ++k) {
      // Truncates towards zero: with N = 1024, entry 128 is 32767 * 0.7071 = 23169.8, stored as
      // 23169.
      v[k] = static_cast<int16_t>(std::trunc(32767.0 * std::sin(2.0 * M_PI * k / N)));
    }
  }
};

// The twiddles of the real split step through the sine by 2^(10 - order)
// entries of the 1024-point table. At the largest order that step is half an
// entry, so the split reads the same sine at 2048 points: its entry 2k is
// the 1024-point entry k (the same double, the same truncation), and an odd
// entry is the point between. cos at entry i is sine entry i + 512.
struct SplitTwiddles {
  const int16_t* sine;
  int step;
  int64_t cos(int i) const { return sine[i * step + 512]; }
  int64_t sin(int i) const { return sine[i * step]; }
};

SplitTwiddles splitTwiddles(int order) {
  static const SineTable<2048> table;
  // Order 11 steps by 1 and order 8 by 8. The split loops stop at i = 2^(order - 2), so i * step
  // is at most 512 and the cosine index at most 1024, inside the table.
  return {table.v.data(), 1 << (11 - order)};
}

// The swap lists of the two common sizes are built once; other sizes walk
// the reversed counter.
struct SwapList {
  // 128 pairs are enough for up to 8 stages: of 256 indices 16 are their own reverse, which leaves
  // 120 swaps. Nine stages would need 240.
  std::array<std::pair<int16_t, int16_t>, 128> swaps{};
  int count = 0;
  explicit SwapList(int stages) {
    const int n = 1 << stages;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < stages; ++b) {
        if (i & (1 << b)) r |= 1 << (stages - 1 - b);
      }
      // Taking a pair only from its smaller index lists it once; a second swap would undo the
      // first.
      if (i < r) swaps[count++] = {static_cast<int16_t>(i), static_cast<int16_t>(r)};
    }
  }
};

inline void swapPairs(int16_t* x, int a, int b) {
  std::swap(x[2 * a], x[2 * b]);
  std::swap(x[2 * a + 1], x[2 * b + 1]);
}

bool validSize(int order, int n) { return order >= 1 && order <= kMaxFftOrder && n == (1 << (order - 1)); }

}  // namespace

const int16_t* sineTable1024() {
  static const SineTable<1024> table;
  return table.v.data();
}

int16_t maxAbsValue(const int16_t* v, int length) {
  if (v == nullptr || length <= 0) return 0;
  int32_t best = 0;
  for (int i = 0; i < length; ++i) best = std::max(best, std::abs(static_cast<int32_t>(v[i])));
  // -32768 has magnitude 32768, which does not fit the return type, hence the cap.
  return static_cast<int16_t>(std::min(best, 32767));
}

int16_t complexFftMaxAbs(const int16_t* v, int length) {
  if (length <= 0) {
    vutil::logPrint(vutil::kLogError, "AudioFft", "[complexFftMaxAbs] iLen > 0 failed (%d)", length);
    return 0;
  }
  return maxAbsValue(v, length);
}

int normShift(int16_t v) {
  if (v == 0) return 0;
  // The complement lets a negative value count like a positive one, so -32768 gives shift 0 and -1
  // takes the all-zero case below. For 1000 there are 6 leading zeros, so the shift is 5 and 1000
  // << 5 = 32000 still fits.
  const uint16_t w = static_cast<uint16_t>(v > 0 ? v : ~v);
  if (w == 0) return 15;
  int zeros = 0;
  for (uint16_t bit = 0x8000; (w & bit) == 0; bit >>= 1) ++zeros;
  return zeros - 1;
}

int vectorShiftLeft(const int16_t* source, int16_t* destination, int shift, int length) {
  if (shift < 0) return -1;
  if (source == nullptr || destination == nullptr) return length > 0 ? -1 : 0;
  for (int i = 0; i < length; ++i) {
    const uint32_t u = static_cast<uint16_t>(source[i]);
    // From 16 up no source bit is left in the low half, and a shift of 32 or more would be
    // undefined on a 32-bit value. The unsigned copy keeps negative samples out of the shift.
    destination[i] = shift >= 16 ? 0 : wrap16(static_cast<int64_t>(u << shift));
  }
  return 0;
}

void bitReverse(int16_t* x, int stages) {
  if (x == nullptr || stages <= 0 || stages > 15) return;
  if (stages == 7 || stages == 8) {
    static const SwapList list7(7), list8(8);
    const SwapList& list = stages == 7 ? list7 : list8;
    for (int s = 0; s < list.count; ++s) swapPairs(x, list.swaps[s].first, list.swaps[s].second);
    return;
  }
  const int n = 1 << stages;
  int c = 0;
  // For n = 8 the counter c runs 4, 2, 6, 1, 5, 3, 7 while i runs 1 to 7.
  for (int i = 1; i < n; ++i) {
    // Advance the reversed counter: clear the top set bits, set the next one.
    int bit = n >> 1;
    while (c & bit) {
      c &= ~bit;
      bit >>= 1;
    }
    c |= bit;
    if (i < c) swapPairs(x, i, c);
  }
}

int complexFft(int16_t* x, int order, int n) {
  if (x == nullptr || !validSize(order, n)) return -1;
  const int16_t* table = sineTable1024();
  // l is half the butterfly span and m << k the twiddle's table index, m * 512 / l, so k must fall
  // by one whenever l doubles.
  for (int l = 1, k = 9; l < n; l <<= 1, --k) {
    for (int m = 0; m < l; ++m) {
      const int64_t wr = table[(m << k) + 256];
      const int64_t wi = -table[m << k];
      for (int i = m; i < n; i += 2 * l) {
        const int j = i + l;
        const int64_t tr = (wr * x[2 * j] - wi * x[2 * j + 1] + 1) >> 1;
        const int64_t ti = (wi * x[2 * j] + wr * x[2 * j + 1] + 1) >> 1;
        const int64_t re = x[2 * i], im = x[2 * i + 1];
        // The twiddle product is scaled to match re * 16384, so the shift by 15 halves the sum at
        // every stage. It rounds down: at order 2, four samples of 1000 end with 999 in bin 0.
        x[2 * j] = wrap16((re * 16384 - tr) >> 15);
        x[2 * j + 1] = wrap16((im * 16384 - ti) >> 15);
        x[2 * i] = wrap16((re * 16384 + tr) >> 15);
        x[2 * i + 1] = wrap16((im * 16384 + ti) >> 15);
      }
    }
  }
  // Point 0 holds the scaled sums of the even samples (re) and the odd samples (im). Their sum
  // gives bin 0 and their difference bin n, which is stored in the extra pair after the n points,
  // so x needs 2n + 2 entries.
  const int64_t r0 = x[0], i0 = x[1];
  x[0] = wrap16((r0 + i0) >> 1);
  x[1] = 0;
  x[2 * n] = wrap16((r0 - i0) >> 1);
  x[2 * n + 1] = 0;
  const SplitTwiddles twiddle = splitTwiddles(order);
  // Bins i and n - i come from the same two points, so both are read before either is written. At
  // i = n / 2 they are one pair and the stores through q stand.
  for (int i = 1; i <= n / 2; ++i) {
    const int64_t c = twiddle.cos(i);
    const int64_t sn = twiddle.sin(i);
    int16_t* p = x + 2 * i;
    int16_t* q = x + 2 * (n - i);
    const int64_t pre = p[0], pim = p[1], qre = q[0], qim = q[1];
    const int64_t t = (c * (qim + pim) - sn * (pre - qre) + 2) >> 2;
    const int64_t u = (2 - c * (pre - qre) - sn * (qim + pim)) >> 2;
    p[0] = wrap16((t + qre * 8192 + pre * 8192) >> 15);
    p[1] = wrap16(((pim - qim) * 8192 + u) >> 15);
    q[0] = wrap16(((qre + pre) * 8192 - t) >> 15);
    q[1] = wrap16((u - (pim - qim) * 8192) >> 15);
  }
  return 0;
}

int complexIfft(int16_t* x, int order, int n) {
  if (x == nullptr || !validSize(order, n)) return -1;
  const int16_t* table = sineTable1024();
  const int64_t b = x[0], e = x[2 * n];
  // Undoes the halved sum and difference that complexFft left in bins 0 and n.
  x[0] = wrap16(b + e);
  x[1] = wrap16(b - e);
  x[2 * n] = 0;
  x[2 * n + 1] = 0;
  const SplitTwiddles twiddle = splitTwiddles(order);
  for (int i = 1; i <= n / 2; ++i) {
    const int64_t h = twiddle.sin(i);
    const int64_t c = twiddle.cos(i);
    int16_t* s = x + 2 * i;
    int16_t* r = x + 2 * (n - i);
    const int64_t sre = s[0], sim = s[1], rre = r[0], rim = r[1];
    const int64_t mm = (1 - (rim + sim) * c - h * (sre - rre)) >> 1;
    const int64_t ll = (c * (sre - rre) - (rim + sim) * h + 1) >> 1;
    s[0] = wrap16((mm + (rre + sre) * 16384 + 8192) >> 14);
    s[1] = wrap16((ll + (sim - rim) * 16384 + 8192) >> 14);
    r[0] = wrap16(((rre + sre) * 16384 - mm + 8192) >> 14);
    r[1] = wrap16((ll - (sim - rim) * 16384 + 8192) >> 14);
  }
  // The merge above needs natural order and the butterflies need reversed order, so the
  // permutation belongs between them. The forward transform leaves it to its caller.
  bitReverse(x, order - 1);
  int halvings = 0;
  for (int l = 1, k = 9; l < n; l <<= 1, --k) {
    // Measured over the whole block before each stage, so that all points of a stage share one
    // shift. A butterfly output can reach about 1 + sqrt(2) times the peak; a peak of 20000
    // therefore selects shift 15 and counts one halving.
    const int peak = complexFftMaxAbs(x, 2 * n);
    int shift = 14;
    if (peak >= 27147) {
      shift = 16;
      halvings += 2;
    } else if (peak >= 13574) {
      shift = 15;
      halvings += 1;
    }
    const int64_t round = int64_t{1} << (shift - 1);
    for (int m = 0; m < l; ++m) {
      const int64_t wr = table[(m << k) + 256];
      const int64_t wi = table[m << k];
      for (int i = m; i < n; i += 2 * l) {
        const int j = i + l;
        const int64_t tr = (wr * x[2 * j] - wi * x[2 * j + 1] + 1) >> 1;
        const int64_t ti = (wi * x[2 * j] + wr * x[2 * j + 1] + 1) >> 1;
        const int64_t re = x[2 * i], im = x[2 * i + 1];
        x[2 * j] = wrap16((round + re * 16384 - tr) >> shift);
        x[2 * j + 1] = wrap16((round + im * 16384 - ti) >> shift);
        x[2 * i] = wrap16((round + re * 16384 + tr) >> shift);
        x[2 * i + 1] = wrap16((round + im * 16384 + ti) >> shift);
      }
    }
  }
  // Shifting the output left by this count restores the scale.
  return halvings;
}

int realFft(int order, const int16_t* input, int16_t* spectrum) {
  if (input == nullptr || spectrum == nullptr || order < 1 || order > kMaxFftOrder) return -1;
  const int n = 1 << (order - 1);
  // Room for the largest order plus the extra bin. Working on a copy leaves the input intact and
  // lets input and spectrum overlap.
  int16_t work[2 * (kMaxComplexPoints + 1)];
  std::memcpy(work, input, sizeof(int16_t) * 2 * n);
  work[2 * n] = work[2 * n + 1] = 0;
  bitReverse(work, order - 1);
  const int result = complexFft(work, order, n);
  std::memcpy(spectrum, work, sizeof(int16_t) * (2 * n + 2));
  return result;
}

int realIfft(int order, const int16_t* spectrum, int16_t* output) {
  if (spectrum == nullptr || output == nullptr || order < 1 || order > kMaxFftOrder) return -1;
  const int n = 1 << (order - 1);
  int16_t work[2 * (kMaxComplexPoints + 1)];
  std::memcpy(work, spectrum, sizeof(int16_t) * (2 * n + 2));
  const int result = complexIfft(work, order, n);
  std::memcpy(output, work, sizeof(int16_t) * 2 * n);
  return result;
}

int fftOrderForLength(int length) {
  if (length <= 0) return -1;
  int order = 0;
  while ((1 << order) < length) ++order;
  return order;
}

int realFftNormalized(int length, const int16_t* input, int16_t* spectrum) {
  if (input == nullptr || spectrum == nullptr) return -1;
  const int order = fftOrderForLength(length);
  if (order < 1 || order > kMaxFftOrder) return -1;
  // The zeros are the padding: a length of 300 gives order 9 and leaves 212 of them after the
  // samples.
  int16_t work[1 << kMaxFftOrder] = {};
  std::memcpy(work, input, sizeof(int16_t) * length);
  const int shift = normShift(maxAbsValue(work, length));
  vectorShiftLeft(work, work, shift, 1 << order);
  if (realFft(order, work, spectrum) < 0) return -1;
  // The spectrum is 2^shift times too large for the original block; the caller needs this value to
  // compare levels between blocks.
  return shift;
}

}  // namespace vmedia::audio
