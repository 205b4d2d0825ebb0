// EncoderFFMpeg: the Encoder over libavcodec, for H.264 and H.265 video
// (libx264, libx265), AAC and the other audio codecs that have an FFmpeg
// encoder.
//
// Audio frames arrive as interleaved S16 (format 20) at any rate and channel
// count. They are resampled to the encoder's rate, mixed to its channel
// count and converted to its sample format here; codecs with a fixed frame
// size (AAC's 1024) get their samples re-blocked to exactly that size, and
// the rest goes out as a short last frame at the drain. Audio time stamps
// count samples from the first frame (time base 1 / rate).
//
// Video frames go to the encoder as they are (their format must be the one
// given at open) with their own time stamps in 1 / frame rate.
#pragma once

#include <vector>

#include "media/formats/bitstream.h"
#include "media/formats/encoder.h"

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;

namespace vmedia::codec {

class EncoderFFMpeg : public Encoder {
 public:
  EncoderFFMpeg();
  ~EncoderFFMpeg() override;

  // 0, or -1 when the codec has no encoder or it does not open. The encoder
  // takes its first offered sample format (interleaved S16 where offered).
  int InitAudio(const AudioInfo& info, int bitRate);
  // frameFormat: the Frame format code of the frames to come. crf < 0: no
  // "crf", qmin 25. threads <= 0: as many as FFmpeg chooses.
  int InitVideo(const VideoInfo& info, int32_t frameFormat, int crf, int threads);
  // As InitVideo with the FFmpeg encoder of that name (a hardware encoder
  // that takes frames from memory) at its own default quality: -1 when this
  // FFmpeg lacks it, it encodes another codec, or it finds no device.
  int InitVideoNamed(const char* name, const VideoInfo& info, int32_t frameFormat, int threads);

  bool Reconfigure(const EncoderParams& params) override;
  EncoderParams GetParams() const override;
  int Flush() override;
  int SendDrain() override;
  int SendFrame(Frame* frame) override;
  int ReceivePacket(Packet* packet) override;
  std::unique_ptr<uint8_t[]> GetExtraData(int* size) const override;

  // The open context, null before an open or after a failed one.
  const AVCodecContext* Context() const { return context_; }
  // Frames given to the encoder and not yet returned as packets.
  int32_t Pending() const { return pending_; }

 private:
  bool CreateContext(int32_t codec, const char* name = nullptr);
  int OpenVideo(const VideoInfo& info, int32_t frameFormat, int crf, int threads, bool software);
  int MediaType() const;
  int SendAudio(Frame* frame);
  // Gives the fifo's full blocks (all of it when drain) to the encoder.
  int SendBlocks(bool drain);
  int SendToCodec(AVFrame* frame);
  bool FixedFrameSize() const;

  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* block_ = nullptr;  // the re-blocked frame given to the encoder
  int64_t nextPts_ = 0;       // audio: samples given so far
  bool drainSent_ = false;
  int32_t pending_ = 0;
  std::vector<int16_t> work_;  // resampled or remixed samples
  std::vector<int16_t> channelIn_, channelOut_;
};

}  // namespace vmedia::codec
