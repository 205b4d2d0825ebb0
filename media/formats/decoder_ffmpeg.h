// DecoderFFMpeg: the Decoder over libavcodec, software decoding, for every
// codec that has an FFmpeg decoder. Video comes out in the decoder's own
// format (4:2:0 where the decoder offers it, else its software format, which
// the frame converter takes on); audio always as interleaved S16 (format 20)
// at the stream's rate and channel count.
#pragma once

#include "media/formats/bitstream.h"
#include "media/formats/decoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vmedia::codec {

// The format a video decoder is asked to give from the list it offers (ended
// by AV_PIX_FMT_NONE): the first planar 4:2:0 entry, else the last entry that
// is not a hardware format, else NONE.
AVPixelFormat choosePixelFormat(const AVPixelFormat* offered);

class DecoderFFMpeg : public Decoder {
 public:
  DecoderFFMpeg();
  ~DecoderFFMpeg() override;

  // 0, or -1 (the context freed) when the codec has no decoder or it does
  // not open. An A-law or µ-law stream without a rate starts as 1 channel at
  // 8000 or 16000 Hz.
  int OpenAudio(const AudioInfo& info);
  // sets (may be null): the extradata, VPS only for H.265. threads <= 0: as
  // many as FFmpeg chooses.
  int OpenVideo(const VideoInfo& info, const ParameterSets* sets, int threads);

  int Flush() override;
  int SendDrain() override;
  int SendPacket(const PacketDesc* packet) override;
  int ReceiveFrame(Frame* frame) override;

  // The open context, null before an open or after a failed one.
  const AVCodecContext* Context() const { return context_; }

 private:
  int CreateCodecContext(int32_t codec);
  int OpenContext(struct AVDictionary** options);
  int MediaType() const;

  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace vmedia::codec
