/*
 * Passes PCM through a single output slot: SendFrame fills output_ and sets waiting_,
 * ReceivePacket hands the bytes out and clears it, so the two calls have to alternate. A frame
 * that already has the target rate and channel count is copied or referenced as it is; another one
 * goes through swresample, and the converted samples are also put back into the caller's frame.
 */
#include "media/formats/simple_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace vmedia::codec {

SimpleEncoder::SimpleEncoder(int frameLength) : frameLength_(frameLength) {}

SimpleEncoder::~SimpleEncoder() { swr_free(&resampler_); }

int SimpleEncoder::Init(const AudioInfo& info) {
  info_ = info;
  return 0;
}

// Values of 0 or less mean "keep the current one", so rate and channels can be changed separately.
bool SimpleEncoder::Reconfigure(const EncoderParams& p) {
  if (p.sampleRate > 0) info_.sampleRate = p.sampleRate;
  if (p.channels > 0) info_.channels = p.channels;
  return true;
}

EncoderParams SimpleEncoder::GetParams() const {
  EncoderParams p;
  p.sampleRate = info_.sampleRate;
  p.channels = info_.channels;
  return p;
}

int SimpleEncoder::SendDrain() {
  drain_ = true;
  return 0;
}

std::unique_ptr<uint8_t[]> SimpleEncoder::GetExtraData(int* size) const {
  if (size != nullptr) *size = 0;
  return nullptr;
}

bool SimpleEncoder::Resample(Frame* in) {
  AVFrame* out = output_.avFrame;
  // Unref resets the frame's fields, so format, layout and rate have to be set after it. With no
  // buffer attached, swr_convert_frame allocates one for the result.
  av_frame_unref(out);
  out->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&out->ch_layout, info_.channels);
  out->sample_rate = info_.sampleRate;
  if (resampler_ == nullptr) {
    const bool made =
        swr_alloc_set_opts2(&resampler_, &out->ch_layout, AV_SAMPLE_FMT_S16, out->sample_rate, &in->avFrame->ch_layout,
                            static_cast<AVSampleFormat>(in->avFrame->format), in->SampleRate(), 0, nullptr) >= 0 &&
        swr_init(resampler_) >= 0;
    if (!made) {
      // swr_free also sets the pointer to null, so the next frame that needs converting tries the
      // setup again.
      swr_free(&resampler_);
      return false;
    }
  }
  return swr_convert_frame(resampler_, out, in->avFrame) >= 0;
}

int SimpleEncoder::SendFrame(Frame* in) {
  if (in == nullptr) return kEncodeFailed;
  // The slot still holds a frame nobody has received; overwriting it would lose that frame.
  if (waiting_) return kEncodeAgain;
  if (in->avFrame == nullptr || in->Data(0) == nullptr || output_.avFrame == nullptr) return kEncodeFailed;
  output_.format = 20;
  in->SetChannels(in->Channels());
  const int bytesPerSample = BytesPerSample();
  if (in->SampleRate() == info_.sampleRate && in->Channels() == info_.channels) {
    const int length = bytesPerSample * in->NbSamples() * in->Channels();
    in->SetLineSize(0, length);
    if (frameLength_ > 0) {
      // Bytes past the frame length are not sent. For 320 mono 16-bit samples length is 640; a
      // frameLength_ of 320 copies 320 bytes and gives 320 / 2 / 1 = 160 samples.
      const int bytes = std::min(frameLength_, length);
      av_frame_unref(output_.avFrame);
      output_.bufferSize = 0;
      if (bytes <= 0 || !output_.ResizeBuffer(bytes)) return kEncodeFailed;
      std::memcpy(output_.Data(0), in->Data(0), static_cast<size_t>(bytes));
      output_.avFrame->format = AV_SAMPLE_FMT_S16;
      output_.SetLineSize(0, bytes);
      output_.SetSampleRate(in->SampleRate());
      output_.SetChannels(in->Channels());
      output_.SetNbSamples(bytes / bytesPerSample / in->Channels());
    } else {
      output_.RefFrom(*in);
    }
    output_.SetPts(in->Pts());
    output_.keyFrame = in->keyFrame;
  } else {
    if (info_.channels <= 0 || info_.sampleRate <= 0 || !Resample(in)) return kEncodeFailed;
    output_.SetPts(in->Pts());
    output_.keyFrame = in->keyFrame;
    // The converted samples are S16, hence 2 bytes here whatever BytesPerSample() says.
    const int length = output_.NbSamples() * info_.channels * 2;
    output_.SetLineSize(0, length);
    // The converted samples stand in for the caller's too.
    if (frameLength_ > 0) {
      const int bytes = std::min(frameLength_, length);
      const bool owns = in->bufferSize > 0;
      // A bufferSize of 0 is taken to mean that the frame only refers to its bytes; that reference
      // is dropped before a buffer is made.
      if (!owns || in->bufferSize < bytes) {
        if (!owns) {
          av_frame_unref(in->avFrame);
          in->bufferSize = 0;
        }
        if (!in->ResizeBuffer(std::max(bytes, in->bufferSize))) return kEncodeFailed;
      }
      if (bytes > 0) std::memcpy(in->Data(0), output_.Data(0), static_cast<size_t>(bytes));
      in->avFrame->format = AV_SAMPLE_FMT_S16;
      in->SetSampleRate(info_.sampleRate);
      in->SetChannels(info_.channels);
      in->SetLineSize(0, bytes);
      in->SetNbSamples(bytes / 2 / info_.channels);
    } else {
      in->RefFrom(output_);
    }
  }
  waiting_ = true;
  return kEncodeOk;
}

int SimpleEncoder::ReceivePacket(Packet* packet) {
  if (packet == nullptr || packet->packet == nullptr) return kEncodeFailed;
  // A waiting frame is still handed out after SendDrain; kEncodeEnd comes once the slot is empty.
  if (!waiting_) return drain_ ? kEncodeEnd : kEncodeFailed;
  av_packet_unref(packet->packet);
  // After the unref the packet has no buffer reference, so it does not own these bytes and
  // unreferencing it later will not free them.
  packet->packet->data = output_.Data(0);
  packet->packet->size = output_.LineSize(0);
  packet->packet->pts = output_.Pts();
  packet->keyFrame = output_.keyFrame;
  waiting_ = false;
  return kEncodeOk;
}

}  // namespace vmedia::codec
