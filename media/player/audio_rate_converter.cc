/*
 * Converts audio frames through a libswresample context that lives across calls and is rebuilt
 * only when the input or the wanted output changes shape.
 */
#include "media/player/audio_rate_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vmedia::player {

namespace {
// The frame code of interleaved S16, which the encoders take.
constexpr int32_t kFormatS16 = 20;
}  // namespace

AudioRateConverter::~AudioRateConverter() { swr_free(&swr_); }

int AudioRateConverter::Convert(const Frame& in, int32_t rate, Frame* out, int32_t outChannels) {
  const AVFrame* src = in.avFrame;
  const int channels = in.Channels();
  if (src->format < 0 || in.SampleRate() <= 0 || channels <= 0 || in.NbSamples() <= 0) return -1;
  if (rate <= 0) rate = in.SampleRate();
  if (outChannels <= 0) outChannels = channels;
  // A rebuild drops whatever samples the old context still held back, so it happens only when one
  // of these six values differs from the last call's.
  if (swr_ == nullptr || src->format != inFormat_ || in.SampleRate() != inRate_ || channels != channels_ ||
      rate != outRate_ || outChannels != outChannels_) {
    swr_free(&swr_);
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, channels);
    av_channel_layout_default(&outLayout, outChannels);
    const bool made = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout,
                                          static_cast<AVSampleFormat>(src->format), in.SampleRate(), 0, nullptr) >= 0 &&
                      swr_init(swr_) >= 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!made) {
      // With swr_ null again, the next call tries a fresh set-up whatever its parameters.
      swr_free(&swr_);
      return -1;
    }
    inFormat_ = src->format;
    inRate_ = in.SampleRate();
    channels_ = channels;
    outRate_ = rate;
    outChannels_ = outChannels;
  }
  // An upper bound that includes samples held from earlier frames: 1024 samples from 48000 to
  // 24000 Hz need about 512 plus those.
  const int room = swr_get_out_samples(swr_, in.NbSamples());
  if (room <= 0 || !out->AllocAudio(kFormatS16, room, outChannels)) return -1;
  // Planar input with more than 8 channels has its further planes only in extended_data.
  const int written =
      swr_convert(swr_, out->avFrame->data, room, const_cast<const uint8_t**>(src->extended_data), in.NbSamples());
  if (written < 0) return -1;
  // Cuts the count from room to what was really produced.
  out->SetNbSamples(written);
  out->SetSampleRate(rate);
  out->clockRate = in.clockRate;
  out->SetPts(in.Pts());
  return 0;
}

}  // namespace vmedia::player
