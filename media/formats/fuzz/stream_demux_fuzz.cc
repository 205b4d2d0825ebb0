// The elementary-stream and plain-audio demultiplexers over arbitrary
// bytes: the first byte picks the codec and the piece size.
#include "demux_fuzz_support.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_stream_demux.h"
#include "media/formats/simple_stream_demux.h"

using namespace vmedia::demux;
using namespace vmedia::codec;

// Feeds the input after its first byte to an elementary-stream or plain-audio demultiplexer, and
// drains the two queues of channel 1 after each step. The low three bits of the first byte pick
// the codec, and the upper five give pieces of 1 to 6542 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const int32_t codecs[] = {kCodecH264, kCodecH265, kCodecMJPEG, kCodecAAC, kCodecG711A, kCodecPcmS16LE};
  const int32_t codec = codecs[(data[0] & 7) % 6];
  const size_t chunk = 1 + static_cast<size_t>(data[0] >> 3) * 211;
  class Listener : public fuzz::QueueListener {
   public:
    void OnStreamInfo(int, int, const vmedia::MediaInfo*) override {}
  };
  Listener listener;
  auto video = fuzz::QueueListener::Make();
  auto audio = fuzz::QueueListener::Make();
  std::unique_ptr<Demux> demux;
  // 6 % 6 is index 0, H.264, so the value 6 belongs with 0 to 2 here.
  if ((data[0] & 7) < 3 || (data[0] & 7) == 6) {
    demux = std::make_unique<ESStreamDemux>(&listener, codec);
  } else {
    demux = std::make_unique<SimpleStreamDemux>(&listener, codec, vmedia::AudioInfo{codec, -1, 16000, 2, 16});
  }
  // The raw pointers stay valid when the owners move into the listener's map below.
  demux->SetOutputQueues(1, video.get(), audio.get());
  auto& q = listener.queues[1];
  q.first = std::move(video);
  q.second = std::move(audio);
  fuzz::run(*demux, listener, data + 1, size - 1, chunk);
  return 0;
}
