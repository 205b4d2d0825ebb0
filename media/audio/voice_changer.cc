/*
 * Turns queued input into pitch-shifted output one hop at a time. voiceChangerProcess collects
 * samples in inputRing, slides each full hop into history and calls processHop, which puts one
 * finished hop into outputRing. voiceChangerCreate derives the sizes and allocates the buffers up
 * front, and the index arithmetic further down relies on them. From one hop to the next,
 * processHop depends on history, overlapTail and the tone filter memory, so hops must run in
 * stream order.
 */
#include "media/audio/voice_changer.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "media/audio/fixed_point_fft.h"

namespace vmedia::audio {
namespace {

constexpr int kRingCapacity = 2048;
constexpr int kStartupCalls = 4;

// A sample ring: writing stores at most the free room, reading takes at
// most what is held; both report how much they moved.
class SampleRing {
 public:
  int Size() const { return size_; }
  int Write(const int16_t* data, int count) {
    const int n = std::min(count, kRingCapacity - size_);
    for (int i = 0; i < n; ++i) {
      buffer_[write_] = data[i];
      write_ = (write_ + 1) % kRingCapacity;
    }
    size_ += n;
    return n;
  }
  int Read(int16_t* data, int count) {
    const int n = std::min(count, size_);
    for (int i = 0; i < n; ++i) {
      data[i] = buffer_[read_];
      read_ = (read_ + 1) % kRingCapacity;
    }
    size_ -= n;
    return n;
  }

 private:
  int16_t buffer_[kRingCapacity] = {};
  // The count is kept separately because read_ == write_ holds both for an empty and for a full
  // ring.
  int read_ = 0, write_ = 0, size_ = 0;
};

inline int16_t saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

struct VoiceChanger {
  VoiceChangerInfo info;
  int fftOrder = 0;
  SpeexResamplerState* segmentResampler = nullptr;
  SpeexResamplerState* envelopeResampler = nullptr;
  // history keeps the newest sample at its end. overlapTail is the second half of the last frameB,
  // stored before the synthesis window is applied.
  std::vector<int16_t> history, overlapTail, frameA, frameB, spectrumA, spectrumB, segment;
  std::vector<int16_t> synthesisWindow, analysisWindow;
  std::vector<int32_t> magnitudeA, magnitudeB, smoothA, smoothB;
  std::vector<int16_t> envelopeIn, warped;
  std::vector<float> correlation;
  SampleRing inputRing, outputRing;
  int startupCount = 0;
  // Tone filter y = b0 x + b1 x1 - a1 y1, with its memory per changer.
  float b0 = 0, b1 = 0, a1 = 0;
  float x1 = 0, y1 = 0;
};

namespace {

// Normalises frame, applies the analysis window and transforms it; returns
// the normalisation shift or -1.
int analyse(VoiceChanger* vc, int16_t* frame, int16_t* spectrum) {
  const int f = vc->info.frameSize;
  const int shift = normShift(maxAbsValue(frame, f));
  vectorShiftLeft(frame, frame, shift, f);
  for (int j = 0; j < f; ++j) {
    // The table holds only the rising half and the middle, f / 2 + 1 entries, and the falling half
    // mirrors it: with f = 256, j = 200 uses entry 56. Weights are scaled by 16384, so adding 8192
    // before the shift rounds to nearest.
    const int32_t a = vc->analysisWindow[j <= f / 2 ? j : f - j];
    frame[j] = static_cast<int16_t>((a * frame[j] + 8192) >> 14);
  }
  if (realFft(vc->fftOrder, frame, spectrum) < 0) return -1;
  return shift;
}

// Magnitudes (truncated square roots), then a three-bin mean (two at the
// ends) in integers, as the envelope resampler takes 16-bit samples.
void smoothMagnitudes(const int16_t* spectrum, int bins, int32_t* magnitude, int32_t* smooth) {
  for (int k = 0; k < bins; ++k) {
    // The squares are summed in 64 bits, as two parts of -32768 give 2^31. A magnitude can thus
    // reach 46340, which is why processHop saturates the envelope before the 16-bit resampler.
    const int64_t re = spectrum[2 * k], im = spectrum[2 * k + 1];
    magnitude[k] = static_cast<int32_t>(std::sqrt(static_cast<double>(re * re + im * im)));
  }
  for (int k = 0; k < bins; ++k) {
    if (k == 0) {
      smooth[k] = (magnitude[0] + magnitude[1]) / 2;
    } else if (k == bins - 1) {
      smooth[k] = (magnitude[k - 1] + magnitude[k]) / 2;
    } else {
      smooth[k] = (magnitude[k - 1] + magnitude[k] + magnitude[k + 1]) / 3;
    }
  }
}

// The resampler is reset (memory, and the skip of its leading zeros) before
// every segment, so each segment's result depends on that segment alone and
// not on the filter state the previous one left behind. Output that the
// filter's latency leaves unwritten stays zero.
void resampleSegment(SpeexResamplerState* st, const int16_t* in, int inCount, int16_t* out, int outCount) {
  std::fill(out, out + outCount, int16_t{0});
  speex_resampler_reset_mem(st);
  speex_resampler_skip_zeros(st);
  spx_uint32_t inLen = static_cast<spx_uint32_t>(inCount);
  spx_uint32_t outLen = static_cast<spx_uint32_t>(outCount);
  speex_resampler_process_int(st, 0, in, &inLen, out, &outLen);
}

int processHop(VoiceChanger* vc) {
  const VoiceChangerInfo& in = vc->info;
  const int f = in.frameSize, h = in.hop, bins = in.bins;

  // The oldest stretchedLength samples are squeezed or spread into segmentLength. At 16000 Hz and
  // +12 semitones, 768 samples become 384, which doubles every frequency; a negative shift takes
  // fewer samples than it produces.
  resampleSegment(vc->segmentResampler, vc->history.data(), in.stretchedLength, vc->segment.data(), in.segmentLength);

  // Finds the offset at which the new segment best matches the tail it will be blended with. Lags
  // stop at h - 1 because the segment holds h + f samples and a whole frame is copied from the
  // chosen lag. The strict comparison keeps the earliest of equal sums, so silence gives lag 0.
  int lag = 0;
  for (int L = 0; L < h; ++L) {
    float sum = 0.0f;
    for (int j = 0; j < h; ++j) {
      sum += static_cast<float>(static_cast<int32_t>(vc->segment[L + j]) * vc->overlapTail[j]);
    }
    vc->correlation[L] = sum;
    if (sum > vc->correlation[lag]) lag = L;
  }

  std::copy_n(vc->history.begin(), f, vc->frameA.begin());
  std::copy_n(vc->segment.begin() + lag, f, vc->frameB.begin());
  const int shiftA = analyse(vc, vc->frameA.data(), vc->spectrumA.data());
  const int shiftB = analyse(vc, vc->frameB.data(), vc->spectrumB.data());
  if (shiftA < 0 || shiftB < 0) return -1;
  // Both spectra must share one scale before their magnitudes are compared. With shifts 5 and 3,
  // the first spectrum is moved down by 2 and both then count as shifted by 3.
  const int shift = std::min(shiftA, shiftB);
  int16_t* larger = shiftA > shiftB ? vc->spectrumA.data() : vc->spectrumB.data();
  const int down = std::min(std::abs(shiftA - shiftB), 15);
  if (down > 0) {
    for (int i = 0; i < 2 * bins; ++i) larger[i] = static_cast<int16_t>(larger[i] >> down);
  }

  smoothMagnitudes(vc->spectrumA.data(), bins, vc->magnitudeA.data(), vc->smoothA.data());
  smoothMagnitudes(vc->spectrumB.data(), bins, vc->magnitudeB.data(), vc->smoothB.data());
  for (int k = 0; k < bins; ++k) vc->envelopeIn[k] = saturate16(vc->smoothA[k]);
  std::fill(vc->warped.begin(), vc->warped.end(), int16_t{0});
  resampleSegment(vc->envelopeResampler, vc->envelopeIn.data(), bins, vc->warped.data(), in.warpedBins);
  // The move runs upwards in place, so each source is read before it is overwritten. When
  // warpedBins is below bins, it pulls in zeros from behind the envelope.
  const int moved = std::min(in.warpedBins, bins - 10);
  for (int k = 0; k < moved; ++k) vc->warped[k] = vc->warped[k + 10];
  const int top = std::min(in.warpedBins, bins);
  int16_t* b = vc->spectrumB.data();
  for (int k = 9; k < top; ++k) {
    // Bins with almost no energy are left alone, which also keeps the divisor below from being
    // zero.
    if (vc->smoothB[k] <= 8) continue;
    const float gain = static_cast<float>(vc->warped[k]) / static_cast<float>(vc->smoothB[k]);
    for (int part = 0; part < 2; ++part) {
      const float v = std::clamp(static_cast<float>(b[2 * k + part]) * gain + 0.5f, -16384.0f, 16383.0f);
      b[2 * k + part] = static_cast<int16_t>(std::trunc(v));
    }
  }

  const int scale = realIfft(vc->fftOrder, vc->spectrumB.data(), vc->frameB.data());
  if (scale < 0) return -1;
  // Takes the input normalisation back out of the inverse transform's scale: scale 5 with shift 3
  // multiplies by 4, scale 2 with shift 6 shifts right by 4. The limit of 30 keeps the product
  // within 64 bits.
  const int adjust = scale - shift;
  for (int i = 0; i < f; ++i) {
    const int64_t v = vc->frameB[i];
    vc->frameB[i] = saturate16(adjust >= 0 ? v * (int64_t{1} << std::min(adjust, 30)) : v >> std::min(-adjust, 30));
  }

  int16_t out[128];
  for (int i = 0; i < h; ++i) {
    // Cross-fades the old tail into the new frame. At i = 0 the weights are 16384 and 0, halfway
    // they are 8192 each; as they add up to about 16384, the shift by 14 brings the sum back to
    // 16-bit size.
    const int32_t sum = vc->synthesisWindow[h + i] * vc->overlapTail[i] + vc->synthesisWindow[i] * vc->frameB[i];
    out[i] = static_cast<int16_t>(sum >> 14);
  }
  // Must follow the blend above, which still reads the previous tail.
  std::copy_n(vc->frameB.begin() + h, h, vc->overlapTail.begin());

  for (int i = 0; i < h; ++i) {
    const float x = static_cast<float>(out[i] >> 1);
    const float y = vc->b0 * x + vc->b1 * vc->x1 - vc->a1 * vc->y1;
    vc->x1 = x;
    vc->y1 = y;
    out[i] = static_cast<int16_t>(std::trunc(2.0f * std::clamp(y, -16384.0f, 16383.0f) + 0.5f));
  }
  vc->outputRing.Write(out, h);
  return 0;
}

}  // namespace

VoiceChanger* voiceChangerCreate(int rate, float semitones) {
  if ((rate != 8000 && rate != 16000) || !std::isfinite(semitones)) return nullptr;
  auto* vc = new (std::nothrow) VoiceChanger;
  if (vc == nullptr) return nullptr;
  VoiceChangerInfo& in = vc->info;
  const bool wide = rate == 16000;
  in.frameSize = wide ? 256 : 128;
  in.hop = wide ? 128 : 64;
  in.historySize = wide ? 2048 : 1024;
  vc->fftOrder = wide ? 8 : 7;
  in.segmentLength = in.hop + in.frameSize;
  in.bins = in.frameSize / 2 + 1;
  const double pitch = std::pow(2.0, static_cast<double>(semitones) / 12.0);
  // Only the sign of the shift selects the envelope warp, not its size; a shift of 0 takes the
  // upward branch.
  const double envelope = semitones < 0 ? std::pow(2.0, -0.25) : std::pow(2.0, 1.0 / 3.0);
  const double stretched = in.segmentLength * pitch + 0.5;
  // Checked before the cast, since converting a double that does not fit an int is undefined. A
  // value of exactly historySize + 1 passes here and is caught after the cast. The upper limit
  // lies just under 29 semitones.
  if (!(stretched >= 1.0) || stretched > in.historySize + 1.0) {
    delete vc;
    return nullptr;
  }
  in.stretchedLength = static_cast<int>(stretched);
  in.warpedBins = static_cast<int>(in.bins * envelope + 0.5);
  if (in.stretchedLength > in.historySize) {
    delete vc;
    return nullptr;
  }
  if (wide) {
    vc->b0 = 1.906f, vc->b1 = -1.7267f, vc->a1 = -0.82068f;
  } else {
    vc->b0 = 1.8301f, vc->b1 = -1.4983f, vc->a1 = -0.66818f;
  }
  const int f = in.frameSize, h = in.hop;
  try {
    vc->history.assign(in.historySize, 0);
    vc->overlapTail.assign(h, 0);
    vc->frameA.assign(f, 0);
    vc->frameB.assign(f, 0);
    vc->spectrumA.assign(2 * in.bins, 0);
    vc->spectrumB.assign(2 * in.bins, 0);
    vc->segment.assign(in.segmentLength, 0);
    vc->magnitudeA.assign(in.bins, 0);
    vc->magnitudeB.assign(in.bins, 0);
    vc->smoothA.assign(in.bins, 0);
    vc->smoothB.assign(in.bins, 0);
    vc->envelopeIn.assign(in.bins, 0);
    // Room for the warped envelope and for the 10-bin move reading past it.
    vc->warped.assign(std::max(in.warpedBins, in.bins) + 10, 0);
    vc->correlation.assign(h, 0.0f);
    vc->synthesisWindow.resize(f);
    vc->analysisWindow.resize(f / 2 + 1);
  } catch (const std::bad_alloc&) {
    delete vc;
    return nullptr;
  }
  for (int i = 0; i < f; ++i) {
    vc->synthesisWindow[i] = static_cast<int16_t>(std::lround(16384.0 * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / f))));
  }
  for (int i = 0; i <= f / 2; ++i) {
    vc->analysisWindow[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * i / (f + 1))));
  }
  // The formula divides by f + 1 and so peaks slightly off the middle: for f = 128 it would give
  // 16383 here.
  vc->analysisWindow[f / 2] = 16384;
  int err = 0;
  vc->segmentResampler =
      speex_resampler_init_frac(1, in.stretchedLength, in.segmentLength, in.stretchedLength, in.segmentLength, 0, &err);
  vc->envelopeResampler = speex_resampler_init_frac(1, in.bins, in.warpedBins, in.bins, in.warpedBins, 0, &err);
  if (vc->segmentResampler == nullptr || vc->envelopeResampler == nullptr) {
    voiceChangerFree(vc);
    return nullptr;
  }
  return vc;
}

int voiceChangerProcess(VoiceChanger* vc, const int16_t* input, int16_t* output, int count) {
  if (vc == nullptr || input == nullptr || output == nullptr || count < 0) return -1;
  const int h = vc->info.hop;
  vc->inputRing.Write(input, count);
  int16_t block[128];
  // A remainder shorter than a hop waits for the next call. With hop 128 and calls of 160 samples,
  // the first call processes one hop and keeps 32 samples.
  while (vc->inputRing.Size() >= h) {
    if (vc->inputRing.Read(block, h) != h) return -1;
    std::memmove(vc->history.data(), vc->history.data() + h, sizeof(int16_t) * (vc->history.size() - h));
    std::copy_n(block, h, vc->history.end() - h);
    if (processHop(vc) < 0) return -1;
  }
  bool ready = false;
  if (vc->outputRing.Size() >= count) {
    if (vc->outputRing.Read(output, count) != count) return -1;
    ready = true;
  }
  // Startup output is taken from the ring and then overwritten with silence, so it is discarded
  // rather than delayed. The return value stays 0, so a caller cannot tell silence from sound by
  // it.
  if (vc->startupCount < kStartupCalls) {
    ++vc->startupCount;
    ready = false;
  }
  if (!ready) std::fill(output, output + count, int16_t{0});
  return 0;
}

void voiceChangerFree(VoiceChanger* vc) {
  if (vc == nullptr) return;
  if (vc->segmentResampler != nullptr) speex_resampler_destroy(vc->segmentResampler);
  if (vc->envelopeResampler != nullptr) speex_resampler_destroy(vc->envelopeResampler);
  delete vc;
}

int voiceChangerGetInfo(const VoiceChanger* vc, VoiceChangerInfo* info) {
  if (vc == nullptr || info == nullptr) return -1;
  *info = vc->info;
  return 0;
}

}  // namespace vmedia::audio
