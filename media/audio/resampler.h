// Linear-interpolation resamplers over int16 PCM: a one-block converter and
// a streaming one that keeps a history so interpolation runs across block
// boundaries.
//
// The streaming state is a plain record of the caller's; one record serves
// one stream on one thread at a time. The caller owns every buffer.
#pragma once

#include <cstdint>

namespace vmedia::audio {

inline constexpr int kStreamResamplerHistory = 2048;

struct StreamResampler {
  int32_t inRate = 0;
  int32_t outRate = 0;
  int32_t upsampling = 0;  // 1 when inRate < outRate: output runs one block behind
  int16_t history[kStreamResamplerHistory] = {};
  int32_t readIndex = 0;  // first sample not yet resampled
  int32_t fill = 0;       // valid samples in history
  int32_t initialised = 0;
};

// Writes inCount * outRate / inRate samples into destination and returns that
// count; -1 for a null pointer, a negative count or a rate <= 0. Past the
// last input sample the last sample stands in for its right neighbour.
int resampleLinear(int16_t* destination, const int16_t* source, int inCount, int inRate, int outRate);

// 0, or -1 for a null state or a rate <= 0.
int streamResamplerInit(int inRate, int outRate, StreamResampler* state);
// Zeroes the whole state; 0, or -1 for null.
int streamResamplerClear(StreamResampler* state);
// Feeds count samples; returns the samples written (0 or
// count * outRate / inRate), or -1 (state unchanged) for a null argument, an
// uninitialised state, a negative count or a block that does not fit the
// history.
int streamResamplerProcess(int16_t* destination, const int16_t* source, int count, StreamResampler* state);

}  // namespace vmedia::audio
