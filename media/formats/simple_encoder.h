// SimpleEncoder: the pass-through "encoder" of 16-bit PCM (codec 209). It
// only converts frames to the stream's rate and channel count (interleaved
// S16) and, with a frame length, cuts each frame to at most that many bytes.
//
// One output frame at a time: ReceivePacket hands out a packet whose bytes
// are the output frame's (no copy), valid until the next SendFrame.
#pragma once

struct SwrContext;

#include "media/formats/encoder.h"
#include "media/frame/media_info.h"

namespace vmedia::codec {

class SimpleEncoder : public Encoder {
 public:
  // frameLength <= 0: frames keep their size.
  explicit SimpleEncoder(int frameLength);
  ~SimpleEncoder() override;

  int Init(const vmedia::AudioInfo& info);

  bool Reconfigure(const EncoderParams& params) override;
  EncoderParams GetParams() const override;
  int Flush() override { return 0; }
  int SendDrain() override;
  int SendFrame(Frame* frame) override;
  int ReceivePacket(Packet* packet) override;
  std::unique_ptr<uint8_t[]> GetExtraData(int* size) const override;

 private:
  int BytesPerSample() const { return info_.bitsPerSample > 0 ? info_.bitsPerSample / 8 : 2; }
  bool Resample(Frame* in);

  Frame output_;
  vmedia::AudioInfo info_{};
  bool waiting_ = false;
  bool drain_ = false;
  SwrContext* resampler_ = nullptr;
  const int frameLength_;
};

}  // namespace vmedia::codec
