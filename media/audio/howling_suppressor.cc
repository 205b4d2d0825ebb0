/*
 * Turns each block into a windowed 1024-sample frame, measures its power spectrum, decides whether
 * it howls and runs the frame through up to 110 notches before overlap-adding it into the output.
 * howlingSuppressorProcess keeps a fixed order: decideHowling judges the regions above a
 * threshold, fillCandidates and placePeaks write bin numbers into the candidate lists of two
 * bands, and upkeepNotches makes the filter sections match these lists. The state carries the
 * overlap, the bin tracks, the last verdicts and the active notches from one call to the next.
 */
#include "media/audio/howling_suppressor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

#include "media/audio/fixed_point_fft.h"

namespace vmedia::audio {
namespace {

constexpr int kFft = 1024;
constexpr int kBins = 513;
constexpr int kTail = 256;
// Slots per band, so section b * 100 + i belongs to slot i of band b; band 0 uses only its first
// kBand0Entries slots.
constexpr int kEntries = 100;
constexpr int kBand0Entries = 10;
// With the 8000 in designNotch, bin e gives the angle 2*pi*e/1024 at either rate, so a notch sits
// on its own bin. Frequencies here are on that scale: 750 at a rate of 16000 is a true 1500 Hz.
constexpr double kBinWidth = 7.8125;  // the 8000-Hz bin width, used at both rates
constexpr int kMaxRegions = 99;

struct Range {
  int lo = 0, hi = 0;  // [lo, hi)
};

// The marks for an empty slot differ: -1 in candidates, 0 in active, and a trackCount of 0 for
// tracked. Bin 0 can therefore never hold an active notch.
struct Band {
  int32_t candidates[kEntries];
  int32_t active[kEntries] = {};
  int32_t tracked[kEntries];
  int16_t trackCount[kEntries] = {};
  Band() {
    std::fill(std::begin(candidates), std::end(candidates), -1);
    std::fill(std::begin(tracked), std::end(tracked), -2);
  }
  void ClearCandidates() { std::fill(std::begin(candidates), std::end(candidates), -1); }
};

// A frame's falling edge and the next frame's rising edge cover the same 256 samples and add up to
// about 16384, which keeps the overlap-added level even.
struct HsWindow {
  std::array<int32_t, kFft> w{};
  HsWindow() {
    for (int i = 0; i < 256; ++i)
      w[i] = static_cast<int32_t>(std::lround(16384.0 * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / 511.0))));
    for (int i = 255; i <= 768; ++i) w[i] = 16384;
    for (int i = 0; i < 256; ++i) w[1023 - i] = w[i];
  }
};

const HsWindow& hsWindow() {
  static const HsWindow table;
  return table;
}

}  // namespace

struct HowlingSuppressor {
  int blockLength = kHowlingBlock;
  int sampleRate = 0;
  int persistFrames = 2;
  int qHigh = 2, qLow = 2;
  int splitFrequency = 0;
  int splitBin = 0;
  // These stay empty at rates other than 8000 and 16000, which makes E zero and placePeaks return
  // at once.
  Range low, mid, high, peak;
  int64_t quietThreshold = 0;
  double dominance = 0, peakShare = 0;
  int topPeaks = 0;

  int16_t previous[kHowlingBlock] = {};
  int32_t tail[kTail] = {};
  int16_t frame[kFft] = {};
  int16_t spectrum[kFft + 2] = {};
  int64_t power[kBins] = {};
  Band band[2];
  BiquadSection notch[2 * kEntries];

  // History for the next decideHowling; quiet frames and failed decisions leave it as it was.
  int consecutiveHowling = 0;
  int64_t lastPercentage = 0;
  bool lastHowled = false;

  HowlingSuppressorStats stats;
};

int designNotch(double frequency, double q, BiquadSection* s) {
  if (s == nullptr || frequency < 0 || std::isnan(frequency)) return -1;
  *s = BiquadSection{};
  // The negated test also catches a NaN q, and the section stays as just reset.
  if (frequency == 0 || !(q > 0) || !std::isfinite(q)) return 0;
  const double w = 2.0 * M_PI * frequency / 8000.0;
  const double b = std::tan(w / q / 2.0);
  const double a = (1.0 - b) / (1.0 + b) + 1.0;
  // The quotient blows up near b = -1; the limit also keeps the Q14 products below within 32 bits.
  if (!std::isfinite(a) || std::fabs(a) > 100.0) return 0;
  // For 2000 Hz and q 2, w is pi/2, b is 0.4142 and a is 1.4142, which gives c4 = 0, c[2] = 6786
  // and c[3] = 23170.
  const int32_t c4 = static_cast<int32_t>(-2.0 * std::cos(w) * a * 16384.0);
  s->c[0] = 16384;
  s->c[1] = c4 >> 1;
  s->c[2] = static_cast<int32_t>((a - 1.0) * 16384.0);
  s->c[3] = static_cast<int32_t>(a * 16384.0);
  s->c[4] = c4;
  s->c[5] = static_cast<int32_t>(a * 16384.0);
  s->c[6] = 8192;
  return 0;
}

namespace {

int64_t sumRange(const int64_t* p, Range r) {
  int64_t s = 0;
  for (int i = r.lo; i < r.hi; ++i) s += p[i];
  return s;
}

// The strongest bin of [lo, hi): the first one of the largest power.
int strongest(const int64_t* p, int lo, int hi) {
  int best = lo;
  for (int i = lo + 1; i < hi; ++i) {
    if (p[i] > p[best]) best = i;
  }
  return best;
}

// Both ends are bins of the region, unlike the half-open Range.
struct Region {
  int start = 0, end = 0;
  bool open = true;
};

bool isLocalMin(const int64_t* p, int j) {
  const bool left = j == 0 || p[j] <= p[j - 1];
  const bool right = j + 1 >= kBins || p[j] <= p[j + 1];
  return left && right;
}

// 1 howling, 0 not, -1 when the regions cannot be read.
int decideHowling(HowlingSuppressor* hs, int64_t threshold) {
  const int64_t* p = hs->power;
  const int64_t T = threshold;
  std::vector<Region> found;
  found.reserve(kMaxRegions);
  bool inside = false;
  // Stopping below 510 keeps p[i + 3] within bin 512. Reaching kMaxRegions also ends the scan,
  // with the newest region still open, so that case returns -1 below.
  for (int i = 0; static_cast<int>(found.size()) < kMaxRegions && i < 510; ++i) {
    if (!inside) {
      if ((p[i] < T && p[i + 1] >= T) || (p[i] < T && p[i + 2] >= T)) {
        found.push_back(Region{i, 0, true});
        inside = true;
      }
    } else if (p[i] > T) {
      // One bin of look-ahead bridges a single dip. With T = 100 and bins 10 to 14 holding 50,
      // 200, 300, 40, 30, the region opens at 10 and closes at step 11 through the second test,
      // giving 10 to 12.
      if ((p[i + 1] <= T && p[i + 2] <= T) || (p[i + 2] <= T && p[i + 3] <= T)) {
        found.back().end = i + 1;
        found.back().open = false;
        inside = false;
      }
    }
  }
  if (!found.empty() && found.back().open) return -1;
  std::vector<Region> regions;
  for (const Region& r : found) {
    if (!regions.empty() && r.start - regions.back().end <= 1) {
      regions.back().end = r.end;
    } else {
      regions.push_back(r);
    }
  }

  const int R = static_cast<int>(regions.size());
  std::vector<int> strongPeaks, distances;
  int64_t G = 0, N = 0;
  int64_t largestPeak = std::numeric_limits<int64_t>::min();
  int largestPeakWidth = 0;
  for (Region& r : regions) {
    std::vector<int> maxima;
    int64_t M = std::numeric_limits<int64_t>::min();
    int peakBin = r.start;
    for (int w = r.start; w <= r.end; ++w) {
      if (p[w] > M) {
        M = p[w];
        peakBin = w;
      }
      if (w > 0 && p[w] >= p[w - 1] && p[w] >= p[w + 1]) maxima.push_back(w);
    }
    // Only peaks well above the threshold take part in the harmonic test; their bins rise from
    // region to region, so the distances are positive.
    if (static_cast<double>(M) > 1.5 * static_cast<double>(T)) {
      if (!strongPeaks.empty()) distances.push_back(peakBin - strongPeaks.back());
      strongPeaks.push_back(peakBin);
    }
    if (maxima.size() > 1) {
      // Maxima below a tenth of the region's peak are dropped from both ends, and the region then
      // shrinks to the nearest local minimum outside the maxima that remain.
      const double floor = static_cast<double>(M) / 10.0;
      size_t first = 0, last = maxima.size();
      while (first < last && static_cast<double>(p[maxima[first]]) < floor) ++first;
      while (last > first && static_cast<double>(p[maxima[last - 1]]) < floor) --last;
      if (first > 0 && first < last) {
        for (int j = maxima[first] - 1; j >= r.start; --j) {
          if (isLocalMin(p, j)) {
            r.start = j;
            break;
          }
        }
      }
      if (last < maxima.size() && first < last) {
        for (int j = maxima[last - 1] + 1; j <= r.end; ++j) {
          if (isLocalMin(p, j)) {
            r.end = j;
            break;
          }
        }
      }
      maxima = std::vector<int>(maxima.begin() + first, maxima.begin() + last);
    }
    const int width = r.end - r.start;
    if (width < 0) return -1;
    int64_t energy = 0;
    for (int j = std::max(r.start, 1); j <= r.end; ++j) energy += p[j];
    G += energy;
    // N gathers the energy of narrow regions with few maxima, the shape of a howl, to be weighed
    // against the energy G of all regions.
    if (!maxima.empty() && maxima.size() <= 3 && width < 14) N += energy;
    if (M > largestPeak) {
      largestPeak = M;
      largestPeakWidth = width;
    }
  }

  const int K = static_cast<int>(strongPeaks.size());
  int H = 0;
  if (K == 2) {
    if (strongPeaks[0] > 0) {
      // The hundredths of the ratio show how near it is to a whole or half multiple: peaks at bins
      // 40 and 81 give 202, so r = 2 and the pair counts as harmonic.
      const int r = (strongPeaks[1] * 100 / strongPeaks[0]) % 100;
      H = (r < 16 || r > 84 || (r >= 44 && r <= 56)) ? 1 : 0;
    }
  } else {
    std::vector<int> d = distances;
    std::sort(d.begin(), d.end(), std::greater<int>());
    for (size_t j = 0; j + 1 < d.size(); ++j) {
      const int t = d[j], u = d[j + 1];
      // Neighbouring distances count when nearly equal or nearly multiples. For 40, 20, 19 the
      // pair 40/20 has remainder 0 and 20/19 differ by 1, so H is 2 and becomes 3 below; with four
      // strong peaks that is harmonic.
      bool counts = t - u < 3 && t > 9;
      if (!counts && u > 0 && static_cast<double>(t) > 1.5 * u) {
        const int m = (t * 100 / u) % 100;
        counts = m < 16 || m > 89;
      }
      if (counts) ++H;
    }
    if (H != 0) ++H;
  }
  const bool harmonic = (H > 0 && 2 * H >= K) || H > 5;

  const int64_t P = G == 0 ? 0 : N * 100 / G;
  const double g = static_cast<double>(G), n = static_cast<double>(N);
  bool howl;
  // With no region both sums are 0 and this branch is taken, where R != 0 makes the verdict no
  // howling.
  if (n >= 0.85 * g) {
    if (R == 1) {
      howl = static_cast<int64_t>(regions[0].start) * (regions[0].end - regions[0].start) > 200;
    } else {
      howl = !harmonic && R != 0;
    }
  } else if (n > 0.45 * g) {
    // A frame rich in narrow energy that was still judged not howling keeps the next, less clear
    // one from being judged howling.
    const bool quietBefore = hs->lastPercentage > 84 && !hs->lastHowled;
    const bool harmonicNarrow = harmonic && largestPeakWidth < 14 && hs->consecutiveHowling < 3;
    howl = !(quietBefore || harmonicNarrow) && R != 0;
  } else {
    const bool quietBefore = hs->lastPercentage > 44 && !hs->lastHowled;
    howl = !quietBefore && R != 0;
  }
  hs->consecutiveHowling = howl ? hs->consecutiveHowling + 1 : 0;
  hs->lastPercentage = P;
  hs->lastHowled = howl;
  return howl ? 1 : 0;
}

// The `count` strongest bins of [lo, hi], strongest first (ties: lower bin).
void strongestBins(const int64_t* p, int lo, int hi, int count, int32_t* out) {
  std::vector<int> bins(hi - lo + 1);
  std::iota(bins.begin(), bins.end(), lo);
  std::stable_sort(bins.begin(), bins.end(), [p](int a, int b) { return p[a] > p[b]; });
  // A band with fewer bins than slots is padded with -1.
  for (int i = 0; i < count; ++i) out[i] = i < static_cast<int>(bins.size()) ? bins[i] : -1;
}

void fillCandidates(HowlingSuppressor* hs) {
  const int64_t* p = hs->power;
  const int uppers[2] = {hs->splitBin, 512};
  strongestBins(p, 0, hs->splitBin, kBand0Entries, hs->band[0].candidates);
  strongestBins(p, hs->splitBin, 512, kEntries, hs->band[1].candidates);
  for (int b = 0; b < 2; ++b) {
    Band& band = hs->band[b];
    const int entries = b == 0 ? kBand0Entries : kEntries;
    int64_t total = 0;
    // The sum starts at bin 0 for band 1 too, so the upper band is measured against the whole
    // spectrum.
    for (int i = 0; i <= uppers[b]; ++i) total += p[i];
    const double mean = static_cast<double>(total) / (uppers[b] + 1);
    for (int i = 0; i < entries; ++i) {
      if (band.candidates[i] < 0) continue;
      const double v = static_cast<double>(p[band.candidates[i]]);
      // A bin survives by passing either limit. Over 513 bins ten times the mean is about 2 % of
      // the total and decides; over 193 bins it is 5.2 %, so the 5 % limit decides.
      if (v < 10.0 * mean && v < 0.05 * static_cast<double>(total)) band.candidates[i] = -1;
    }
    if (hs->persistFrames <= 1) continue;
    auto isCandidate = [&](int32_t bin) {
      return std::find(band.candidates, band.candidates + entries, bin) != band.candidates + entries;
    };
    // Tracks age before the next loop blanks the young candidates, or a new bin could never build
    // up a count. With persistFrames 2, a bin first seen now gets count 1 and is blanked; seen
    // again in the next howling frame it reaches 2 and stays. Frames judged not howling do not
    // come here and leave the counts alone.
    for (int t = 0; t < entries; ++t) {
      if (band.trackCount[t] == 0) continue;
      if (isCandidate(band.tracked[t])) {
        if (band.trackCount[t] < INT16_MAX) ++band.trackCount[t];
      } else {
        band.trackCount[t] = 0;
      }
    }
    for (int i = 0; i < entries; ++i) {
      const int32_t bin = band.candidates[i];
      if (bin < 0) continue;
      int slot = -1;
      for (int t = 0; t < entries && slot < 0; ++t) {
        if (band.trackCount[t] > 0 && band.tracked[t] == bin) slot = t;
      }
      if (slot < 0) {
        for (int t = 0; t < entries && slot < 0; ++t) {
          if (band.trackCount[t] == 0) slot = t;
        }
        if (slot >= 0) {
          band.tracked[slot] = bin;
          band.trackCount[slot] = 1;
        }
      }
      if (slot < 0 || band.trackCount[slot] < hs->persistFrames) band.candidates[i] = -1;
    }
  }
}

void placePeaks(HowlingSuppressor* hs, int64_t E) {
  int64_t* p = hs->power;
  const Range r = hs->peak;
  if (r.hi <= r.lo) return;
  int32_t* entries = hs->band[1].candidates;
  const int d = strongest(p, r.lo, r.hi);
  if (static_cast<double>(p[d]) > hs->dominance * static_cast<double>(E)) {
    // The dominant bin and two on each side take slots 95 to 99, whatever the howling decision
    // was.
    for (int k = 0; k < 5; ++k) entries[95 + k] = d - 2 + k;
  }
  int top[10];
  const int topCount = std::min(hs->topPeaks, 10);
  for (int k = 0; k < topCount; ++k) {
    top[k] = strongest(p, r.lo, r.hi);
    // Negating a picked bin keeps it from being picked again. The sign stays, so in upkeepNotches
    // such a bin gets the lower limit of q.
    p[top[k]] = -p[top[k]];
  }
  if (topCount < 10) return;
  // The weakest of t0..t5 above the share decides how many peaks get notches.
  static constexpr int kTaken[6] = {2, 3, 4, 5, 6, 10};
  for (int k = 5; k >= 0; --k) {
    // With E = 1000, a share of 0.1 and peaks of 400, 200 and 50, k = 1 is the first to pass, and
    // three bins go to slots 85 to 87. Ten bins end at 94, just below the dominant group.
    if (static_cast<double>(-p[top[k]]) > hs->peakShare * static_cast<double>(E)) {
      for (int j = 0; j < kTaken[k]; ++j) entries[85 + j] = top[j];
      break;
    }
  }
}

void upkeepNotches(HowlingSuppressor* hs) {
  for (int b = 0; b < 2; ++b) {
    Band& band = hs->band[b];
    const int entries = b == 0 ? kBand0Entries : kEntries;
    // Slots of vanished bins are released in both bands first, so that the second pass can reuse
    // them.
    for (int i = 0; i < entries; ++i) {
      if (band.active[i] == 0) continue;
      if (std::find(band.candidates, band.candidates + entries, band.active[i]) == band.candidates + entries) {
        designNotch(0, 0, &hs->notch[b * kEntries + i]);
        band.active[i] = 0;
      }
    }
  }
  for (int b = 0; b < 2; ++b) {
    Band& band = hs->band[b];
    const int entries = b == 0 ? kBand0Entries : kEntries;
    for (int i = 0; i < entries; ++i) {
      const int32_t e = band.candidates[i];
      // Skips blanks and also bin 0, whose number would mark the slot as free.
      if (e <= 1) continue;
      int slot = -1;
      // Looking for the same bin first gives a bin listed twice a single notch, redesigned from
      // this frame's power.
      for (int j = 0; j < entries && slot < 0; ++j) {
        if (band.active[j] == e) slot = j;
      }
      for (int j = 0; j < entries && slot < 0; ++j) {
        if (band.active[j] == 0) slot = j;
      }
      if (slot < 0) continue;
      const double f = e * kBinWidth;
      const double power = static_cast<double>(hs->power[e]);
      double q;
      if (hs->sampleRate == 16000 && f < 300.0) {
        q = std::max(power == 0 ? std::numeric_limits<double>::infinity() : 3.6e7 / power, 400.0);
      } else {
        const bool lowSide = hs->sampleRate == 8000 || hs->sampleRate == 16000 ? f <= hs->splitFrequency : true;
        const double c = lowSide ? hs->qLow : hs->qHigh;
        // Strong peaks get a low q and weak ones a high q: with c = 2, power 300 gives 600, while
        // power 1000000 gives 0.18 and is raised to 2.
        const double ratio = power == 0 ? (c > 0 ? std::numeric_limits<double>::infinity() : 0.0) : c * 90000.0 / power;
        q = std::max(ratio, c);
      }
      // Also turns the infinity of a zero power into a finite q, which designNotch would otherwise
      // take as a section switched off.
      q = std::min(q, 1200.0);
      band.active[slot] = e;
      designNotch(f, q, &hs->notch[b * kEntries + slot]);
    }
  }
}

}  // namespace

HowlingSuppressor* howlingSuppressorCreate(int blockLength, int sampleRate) {
  if (blockLength != kHowlingBlock) return nullptr;
  auto* hs = new (std::nothrow) HowlingSuppressor;
  if (hs == nullptr) return nullptr;
  hs->sampleRate = sampleRate;
  if (sampleRate == 8000 || sampleRate == 16000) {
    const bool narrow = sampleRate == 8000;
    hs->splitFrequency = narrow ? 1500 : 750;
    hs->low = narrow ? Range{20, 64} : Range{10, 96};
    hs->mid = narrow ? Range{65, 422} : Range{97, 320};
    hs->high = narrow ? Range{423, 512} : Range{321, 512};
    hs->peak = Range{64, 480};
    hs->quietThreshold = 10000;
    hs->dominance = 0.3;
    hs->peakShare = 0.1;
    hs->topPeaks = 10;
  }
  hs->splitBin = static_cast<int>(hs->splitFrequency / kBinWidth);
  return hs;
}

int howlingSuppressorFree(HowlingSuppressor* hs) {
  if (hs == nullptr) return -1;
  delete hs;
  return 0;
}

int howlingSuppressorSetParams(int qHigh, int qLow, int persistFrames, HowlingSuppressor* hs) {
  if (hs == nullptr) return -1;
  hs->qHigh = qHigh;
  hs->qLow = qLow;
  hs->persistFrames = persistFrames;
  return 0;
}

int howlingSuppressorSetRate(int rate, HowlingSuppressor* hs) {
  if (hs == nullptr) return -1;
  hs->sampleRate = rate;
  return 0;
}

int howlingSuppressorGetRate(const HowlingSuppressor* hs) { return hs == nullptr ? -1 : hs->sampleRate; }

int howlingSuppressorGetStats(const HowlingSuppressor* hs, HowlingSuppressorStats* stats) {
  if (hs == nullptr || stats == nullptr) return -1;
  *stats = hs->stats;
  return 0;
}

int howlingSuppressorProcess(const int16_t* input, int16_t* output, HowlingSuppressor* hs) {
  if (input == nullptr || output == nullptr || hs == nullptr) return -1;
  const HsWindow& win = hsWindow();
  std::copy(hs->previous + kHowlingBlock - kTail, hs->previous + kHowlingBlock, hs->frame);
  std::copy(input, input + kHowlingBlock, hs->frame + kTail);
  std::copy(input, input + kHowlingBlock, hs->previous);
  for (int i = 0; i < kFft; ++i) hs->frame[i] = static_cast<int16_t>((win.w[i] * hs->frame[i]) >> 15);

  const int shift = realFftNormalized(kFft, hs->frame, hs->spectrum);
  if (shift < 0) return -1;
  int64_t* p = hs->power;
  p[0] = static_cast<int64_t>(hs->spectrum[0]) * hs->spectrum[0];
  p[512] = static_cast<int64_t>(hs->spectrum[1024]) * hs->spectrum[1024];
  for (int k = 1; k < 512; ++k) {
    // Two squared 16-bit values can add up to 2^31, one more than 32 signed bits hold.
    const int64_t re = hs->spectrum[2 * k], im = hs->spectrum[2 * k + 1];
    p[k] = re * re + im * im;
  }
  for (int k = 0; k < kBins; ++k) p[k] >>= shift;

  // A 64-bit level: summed in 32 bits it wraps on loud frames, which then
  // look quiet and would pass unfiltered exactly when howling is loudest.
  int64_t S = 0;
  for (int k = 1; k < 512; ++k) S += p[k];
  // The mean bin power, but at least 2000: S = 5110000 gives 10000, while S = 511000 gives 1000
  // and is raised.
  const int64_t T = std::max<int64_t>(S / 511, 2000);
  const int64_t E = sumRange(p, hs->low) + sumRange(p, hs->mid) + sumRange(p, hs->high);
  hs->stats = HowlingSuppressorStats{};
  hs->stats.level = S;

  // Quiet frames skip the filter but still pass through the overlap-add, so the delay stays the
  // same. Active notches remain listed until the next frame that is not quiet.
  if (S < hs->quietThreshold) {
    hs->band[0].ClearCandidates();
    hs->band[1].ClearCandidates();
    hs->stats.quiet = 1;
  } else {
    const int decision = decideHowling(hs, T);
    hs->stats.decision = decision;
    if (decision == 1) {
      fillCandidates(hs);
    } else {
      hs->band[0].ClearCandidates();
      hs->band[1].ClearCandidates();
    }
    placePeaks(hs, E);
    upkeepNotches(hs);
    filterSections(hs->frame, hs->frame, kFft, 2 * kEntries, hs->notch, 1);
  }

  int32_t mixed[kFft];
  for (int i = 0; i < kFft; ++i) mixed[i] = hs->frame[i];
  for (int i = 0; i < kTail; ++i) mixed[i] += hs->tail[i];
  // These last 256 samples still lack the next frame's rising edge and wait here for it.
  for (int i = 0; i < kTail; ++i) hs->tail[i] = mixed[kFft - kTail + i];
  // Doubling undoes the halving by the Q14 window shifted by 15; the clamp keeps the result within
  // 16 bits.
  for (int i = 0; i < kHowlingBlock; ++i) output[i] = static_cast<int16_t>(2 * std::clamp(mixed[i], -16383, 16383));

  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < kEntries; ++i) {
      const int32_t bin = hs->band[b].active[i];
      hs->stats.activeBins[b * kEntries + i] = bin;
      if (bin != 0) ++hs->stats.activeNotches;
    }
  }
  return 0;
}

}  // namespace vmedia::audio
