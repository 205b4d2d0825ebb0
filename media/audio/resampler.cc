#include "media/audio/resampler.h"

#include <algorithm>
#include <cstring>

namespace vmedia::audio {
namespace {

// One output sample between src[k] and its right neighbour, rounded to
// nearest by the half of outCount. The division floors: a division toward
// zero would move every negative sample up by one even where the remainder
// is 0 (halving the rate would no longer take every second sample exactly).
// 64-bit, so long blocks cannot overflow.
inline int16_t interpolate(int64_t left, int64_t right, int64_t r, int64_t outCount) {
  const int64_t num = outCount / 2 + (outCount - r) * left + r * right;
  const int64_t q = num / outCount;
  return static_cast<int16_t>((num % outCount != 0 && num < 0) ? q - 1 : q);
}

}  // namespace

int resampleLinear(int16_t* destination, const int16_t* source, int inCount, int inRate, int outRate) {
  if (destination == nullptr || source == nullptr || inCount < 0 || inRate <= 0 || outRate <= 0) return -1;
  const int64_t outCount64 = static_cast<int64_t>(inCount) * outRate / inRate;
  if (outCount64 > INT32_MAX) return -1;
  const int64_t outCount = outCount64;
  for (int64_t i = 0; i < outCount; ++i) {
    const int64_t p = i * inCount;
    const int64_t k = p / outCount;
    const int64_t r = p % outCount;
    const int16_t right = source[std::min<int64_t>(k + 1, inCount - 1)];
    destination[i] = interpolate(source[k], right, r, outCount);
  }
  return static_cast<int>(outCount);
}

int streamResamplerInit(int inRate, int outRate, StreamResampler* state) {
  if (state == nullptr || inRate <= 0 || outRate <= 0) return -1;
  *state = StreamResampler{};
  state->inRate = inRate;
  state->outRate = outRate;
  state->upsampling = inRate < outRate ? 1 : 0;
  state->initialised = 1;
  return 0;
}

int streamResamplerClear(StreamResampler* state) {
  if (state == nullptr) return -1;
  *state = StreamResampler{};
  return 0;
}

int streamResamplerProcess(int16_t* destination, const int16_t* source, int count, StreamResampler* s) {
  if (destination == nullptr || source == nullptr || s == nullptr || count < 0 || !s->initialised) return -1;
  if (s->readIndex < 0 || s->fill < s->readIndex || s->fill > kStreamResamplerHistory) return -1;
  const int64_t outCount = static_cast<int64_t>(count) * s->outRate / s->inRate;
  if (s->fill + count >= kStreamResamplerHistory) {
    const int unread = s->fill - s->readIndex;
    if (unread + count > kStreamResamplerHistory) return -1;
    std::memmove(s->history, s->history + s->readIndex, sizeof(int16_t) * unread);
    s->fill = unread;
    s->readIndex = 0;
  }
  std::memcpy(s->history + s->fill, source, sizeof(int16_t) * count);
  s->fill += count;
  if (s->fill - s->readIndex < count + s->upsampling || count == 0) return 0;
  for (int64_t i = 0; i < outCount; ++i) {
    const int64_t p = i * count;
    const int64_t k = s->readIndex + p / outCount;
    const int64_t r = p % outCount;
    const int16_t right = s->history[std::min<int64_t>(k + 1, s->fill - 1)];
    destination[i] = interpolate(s->history[k], right, r, outCount);
  }
  s->readIndex += count;
  return static_cast<int>(outCount);
}

}  // namespace vmedia::audio
