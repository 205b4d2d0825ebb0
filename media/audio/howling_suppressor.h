// Howling (acoustic feedback) suppressor for int16 PCM at 8000 or 16000 Hz:
// 768-sample blocks are analysed in 1024-point frames; narrow, persistent,
// non-harmonic spectral peaks get second-order notch filters, and the
// filtered frames are overlap-added back into a stream delayed by 256
// samples.
//
// One state serves one stream on one thread at a time; the creator owns it
// and frees it with howlingSuppressorFree. Buffers are the caller's.
#pragma once

#include <cstdint>

#include "media/audio/equalizer.h"

namespace vmedia::audio {

inline constexpr int kHowlingBlock = 768;

struct HowlingSuppressor;

// Null for a block length other than 768 or when memory runs out.
HowlingSuppressor* howlingSuppressorCreate(int blockLength, int sampleRate);
int howlingSuppressorFree(HowlingSuppressor* state);
int howlingSuppressorSetParams(int qHigh, int qLow, int persistFrames, HowlingSuppressor* state);
int howlingSuppressorSetRate(int rate, HowlingSuppressor* state);
int howlingSuppressorGetRate(const HowlingSuppressor* state);
// input and output: 768 samples each. 0, or -1 for a null argument or a
// failed transform.
int howlingSuppressorProcess(const int16_t* input, int16_t* output, HowlingSuppressor* state);

// Designs a Q14 notch at frequency (Hz on the 8000-Hz scale) with quality q
// into section and clears its state. Frequency 0 (or a quality that is not a
// positive number) switches the section off; a negative frequency is refused
// with -1.
int designNotch(double frequency, double q, BiquadSection* section);

// What the last processed frame did, for tests and tools.
struct HowlingSuppressorStats {
  int quiet = 0;     // 1 when the frame's level was below the quiet threshold
  int decision = 0;  // 1 howling, 0 not, -1 the decision failed
  int activeNotches = 0;
  int64_t level = 0;         // S, the sum of the power of bins 1..511
  int activeBins[200] = {};  // bin of each active notch (band 0 at 0..99, band 1 at 100..199), 0 = none
};
int howlingSuppressorGetStats(const HowlingSuppressor* state, HowlingSuppressorStats* stats);

}  // namespace vmedia::audio
