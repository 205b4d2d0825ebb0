// The decode stage's packet checks over arbitrary elementary-stream frames:
// parameter sets (lengths, SPS parsing, rebuild decisions), codec and
// clock-rate changes, audio descriptions and WAVE headers, with decoders that
// accept everything and never give a frame.
//
// Input: byte 0 picks the video codec (H.264, H.265, MJPEG) and whether the
// audio is WAVE-wrapped; then frames of {flags byte, length byte, bytes}.
// Flags: bit 0 audio, bits 1-2 kind, bit 3 key, bit 4 codec change, bit 5
// clock-rate change, bit 6 reset sync, bit 7 dropped.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/ref_count_mem_pool.h"
#include "media/formats/codec_id.h"
#include "media/player/decode_engine.h"

namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

class NullDecoder : public vmedia::codec::Decoder {
 public:
  int Flush() override { return 0; }
  int SendDrain() override { return 0; }
  int SendPacket(const vmedia::codec::PacketDesc*) override { return 0; }
  int ReceiveFrame(vmedia::Frame*) override { return vmedia::codec::kDecodeAgain; }
};

struct Listener : vmedia::player::DecodeEngine::StatusListener {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const int32_t kVideo[] = {vmedia::codec::kCodecH264, vmedia::codec::kCodecH265, vmedia::codec::kCodecMJPEG};
  const int32_t videoCodec = kVideo[data[0] % 3];
  const bool wave = (data[0] & 0x4) != 0;

  auto pool = std::make_shared<vutil::RefCountMemPool>(0x10000, false, 0);
  auto videoIn = std::make_shared<ESBufferQueue>(256, pool, false);
  auto audioIn = std::make_shared<ESBufferQueue>(256, pool, false);
  auto videoOut = std::make_shared<vmedia::FrameQueue>(5);
  auto audioOut = std::make_shared<vmedia::FrameQueue>(10);
  Listener listener;
  vmedia::player::DecodeEngine::DecoderFactory factory;
  factory.video = [](const vmedia::MediaInfo&, const vmedia::codec::ParameterSets*) {
    return std::make_shared<NullDecoder>();
  };
  factory.audio = [](const vmedia::AudioInfo&) { return std::make_shared<NullDecoder>(); };
  // Tasks run at once on this thread, so every packet reaches the decoder.
  factory.pushTask = [](std::shared_ptr<vutil::threads::ThreadPoolTask> task) {
    for (int i = 0; i < 8 && task->Run() == 1; ++i) {
    }
    return 0;
  };
  vmedia::player::DecodeEngine engine(&listener, false, factory);
  engine.SetInputQueues(videoIn, audioIn);
  engine.SetOutputQueues(videoOut, audioOut);
  engine.SetCodec(false, videoCodec);
  engine.SetCodec(true, wave ? vmedia::codec::kCodecWavWrapped : vmedia::codec::kCodecG711A);
  engine.SetLive((data[0] & 0x8) != 0);

  size_t at = 1;
  int64_t pts = 0;
  while (at + 2 <= size) {
    const uint8_t flags = data[at];
    const size_t length = data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    ESBufferQueue& q = (flags & 1) != 0 ? *audioIn : *videoIn;
    ESBufferFrame h;
    h.SetKind((flags >> 1) & 3);
    h.SetKeyFrame((flags & 8) != 0);
    h.SetCodecChange((flags & 16) != 0);
    h.SetClockRateChange((flags & 32) != 0);
    h.SetResetSync((flags & 64) != 0);
    h.SetDropped((flags & 128) != 0);
    h.extra = take > 0 ? data[at] : 0;
    h.pts = pts += 3600;
    if (take > 0) {
      if (!q.Append(data + at, static_cast<int>(take), true)) break;
      q.SetTailInfo(h);
      q.CompleteFrame();
    } else if (!q.PushFrame(h)) {
      break;
    }
    at += take;
    engine.Step();
  }
  for (int i = 0; i < 16; ++i) engine.Step();
  engine.StartDrain();
  for (int i = 0; i < 4; ++i) engine.Step();
  engine.Flush();
  return 0;
}
