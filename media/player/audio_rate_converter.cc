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

int AudioRateConverter::Convert(const Frame& in, int32_t rate, Frame* out) {
  const AVFrame* src = in.avFrame;
  const int channels = in.Channels();
  if (rate <= 0 || src->format < 0 || in.SampleRate() <= 0 || channels <= 0 || in.NbSamples() <= 0) return -1;
  if (swr_ == nullptr || src->format != inFormat_ || in.SampleRate() != inRate_ || channels != channels_ ||
      rate != outRate_) {
    swr_free(&swr_);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, rate, &layout, static_cast<AVSampleFormat>(src->format),
                            in.SampleRate(), 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      av_channel_layout_uninit(&layout);
      swr_free(&swr_);
      return -1;
    }
    av_channel_layout_uninit(&layout);
    inFormat_ = src->format;
    inRate_ = in.SampleRate();
    channels_ = channels;
    outRate_ = rate;
  }
  const int room = swr_get_out_samples(swr_, in.NbSamples());
  if (room <= 0 || !out->AllocAudio(kFormatS16, room, channels)) return -1;
  const int written = swr_convert(swr_, out->avFrame->data, room, const_cast<const uint8_t**>(src->extended_data),
                                  in.NbSamples());
  if (written < 0) return -1;
  out->SetNbSamples(written);
  out->SetSampleRate(rate);
  out->clockRate = in.clockRate;
  out->SetPts(in.Pts());
  return 0;
}

}  // namespace vmedia::player
