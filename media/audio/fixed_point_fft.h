// Fixed-point real FFT and the small vector routines that scale blocks
// before a transform. Every rounding, truncation and wrap of these routines is
// part of the results of the spectral analysis, the voice changer and the
// howling suppressor built on them.
//
// Complex data are interleaved int16 pairs (re, im). A real block of 2^order
// samples has a spectrum of 2^(order-1) + 1 bins (2^order + 2 int16).
//
// Plain functions without state: any thread may call them; the caller owns
// every buffer. The sine table is shared and read-only.
#pragma once

#include <cstdint>

namespace vmedia::audio {

// Largest transform: 2^kMaxFftOrder real samples (1024 complex points).
inline constexpr int kMaxFftOrder = 11;

// Entry k = trunc(32767 * sin(2*pi*k/1024)); entry k + 256 is the cosine.
const int16_t* sineTable1024();

// Largest magnitude of v[0..length), saturated to 32767; 0 (and an error
// line) for length <= 0.
int16_t complexFftMaxAbs(const int16_t* v, int length);
// The same without the complaint: 0 for an empty vector.
int16_t maxAbsValue(const int16_t* v, int length);
// How far v can be shifted left and stay inside 16 bits (0 for 0).
int normShift(int16_t v);
// destination[i] = source[i] << shift with a 16-bit wrap; -1 for a negative
// shift (destination untouched), else 0. Source and destination may alias.
int vectorShiftLeft(const int16_t* source, int16_t* destination, int shift, int length);

// Permutes 2^stages complex pairs into bit-reversed order.
void bitReverse(int16_t* complexPairs, int stages);
// Forward transform of n bit-reversed points in place, then the split into
// the spectrum of 2n real samples (n + 1 points). Returns 0, -1 for a bad
// size.
int complexFft(int16_t* x, int order, int n);
// Inverse of a spectrum of n + 1 points into 2n real samples in place;
// returns the number of extra halvings applied, -1 for a bad size.
int complexIfft(int16_t* x, int order, int n);

// input: 2^order samples; spectrum: 2^order + 2 int16. -1 (nothing written)
// for a null pointer or an order outside 1..kMaxFftOrder.
int realFft(int order, const int16_t* input, int16_t* spectrum);
// spectrum: 2^order + 2 int16; output: 2^order samples. Returns the extra
// halvings of the inverse, or -1.
int realIfft(int order, const int16_t* spectrum, int16_t* output);
// Pads input[0..length) with zeros to the next power of two 2^order, shifts
// it left by normShift of its largest magnitude and transforms it into
// spectrum (2^order + 2 int16). Returns that shift, or -1 for a bad argument
// (length outside 2..2^kMaxFftOrder).
int realFftNormalized(int length, const int16_t* input, int16_t* spectrum);
// The order realFftNormalized uses for length (ceil(log2(length))).
int fftOrderForLength(int length);

}  // namespace vmedia::audio
