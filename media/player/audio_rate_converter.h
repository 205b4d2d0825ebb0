// AudioRateConverter: brings one audio stream to another sample rate, frame
// by frame, keeping the resampler's history between frames so that the
// stream stays continuous. Interleaved S16 out, the input's channel count.
//
// Threads: one stream on one thread (the encode stage's). Owns its
// libswresample context.
#pragma once

#include <cstdint>

#include "media/frame/frame.h"

struct SwrContext;

namespace vmedia::player {

class AudioRateConverter {
 public:
  AudioRateConverter() = default;
  ~AudioRateConverter();
  AudioRateConverter(const AudioRateConverter&) = delete;
  AudioRateConverter& operator=(const AudioRateConverter&) = delete;

  // out gets in's samples at rate (its pts, clock rate and channels): 0, or
  // -1 when in is no audio the converter can read or rate is not above 0.
  int Convert(const Frame& in, int32_t rate, Frame* out);

 private:
  SwrContext* swr_ = nullptr;
  int inFormat_ = -1;
  int inRate_ = 0;
  int channels_ = 0;
  int outRate_ = 0;
};

}  // namespace vmedia::player
