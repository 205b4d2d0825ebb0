// AudioRateConverter: brings one audio stream to another sample rate and
// channel count, frame by frame, keeping the resampler's history between
// frames so that the stream stays continuous. Interleaved S16 out.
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

  // out gets in's samples (its pts and clock rate) at rate with channels
  // (either <= 0: in's own): 0, or -1 when in is no audio the converter can
  // read.
  int Convert(const Frame& in, int32_t rate, Frame* out, int32_t channels = 0);

 private:
  SwrContext* swr_ = nullptr;
  int inFormat_ = -1;
  int inRate_ = 0;
  int channels_ = 0;
  int outRate_ = 0;
  int outChannels_ = 0;
};

}  // namespace vmedia::player
