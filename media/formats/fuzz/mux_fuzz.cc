// Every muxer over arbitrary frame sequences into a memory sink. The first
// bytes pick the codecs and the sink size; then each frame is a 5-byte
// record (queue and kind, flags, time step, length) and its bytes. The moov,
// the AVI header and index and the TS head packet are built at the end.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/formats/avi_stream_mux.h"
#include "media/formats/codec_id.h"
#include "media/formats/mp4_stream_mux.h"
#include "media/formats/mux.h"
#include "media/formats/rtp_stream_mux.h"
#include "media/formats/ts_stream_mux.h"

using namespace vmedia;          // NOLINT
using namespace vmedia::player;  // NOLINT

namespace {

// Builds a video and an audio queue from the input, runs them through five muxers in turn, and
// empties the memory sink after each step. fill turns the records into queue frames, run drives
// one muxer until it finishes, fails or uses up its steps, and the entry point then builds the
// tables of the stopped muxer. The queues are filled afresh for each muxer, so what one consumes
// does not change what the next one sees. The listener ignores its calls, since run acts on the
// result of Process alone.
struct Listener : Mux::StatusListener {
  void OnProgress(int64_t, int64_t) override {}
  void OnSplitRequired() override {}
  void OnFinished(int) override {}
};

// Indexed with data[0] % 4, and the audio table with % 6, so a change of either length needs its
// modulus changed too.
constexpr int32_t kVideoCodecs[] = {codec::kCodecH264, codec::kCodecH265, codec::kCodecMJPEG, -1};
constexpr int32_t kAudioCodecs[] = {codec::kCodecAAC,      codec::kCodecG711A,      codec::kCodecG711U,
                                    codec::kCodecPcmS16LE, codec::kCodecWavWrapped, -1};
// One entry for each bit of a record's flag byte; fill indexes it by bit number.
constexpr uint32_t kFlags[] = {ESBufferFrame::kKeyFrame,     ESBufferFrame::kDiscontinuityEnd,
                               ESBufferFrame::kAbsoluteTime, ESBufferFrame::kCodecChange,
                               ESBufferFrame::kDropped,      ESBufferFrame::kSmartCodec,
                               ESBufferFrame::kDecodeOnly,   ESBufferFrame::kClockRateChange};

// The record 0B 01 02 00 03 goes to the audio queue with kind 5 % 3 = 2, the key-frame flag, pts
// 2000, dts 2000 - 3600 = -1600, and the 3 bytes that follow it.
void fill(const uint8_t* data, size_t size, ESBufferQueue* video, ESBufferQueue* audio) {
  int64_t pts[2] = {0, 0};
  for (size_t at = 0; at + 5 <= size;) {
    const uint8_t* r = data + at;
    at += 5;
    const int q = r[0] & 1;
    ESBufferFrame f;
    f.SetKind((r[0] >> 1) % 3);
    for (int b = 0; b < 8; ++b) {
      if (r[1] & (1 << b)) f.flags |= kFlags[b];
    }
    // The step is signed, so FF moves this queue's clock back by 1000 and time stamps can run
    // backwards.
    pts[q] += static_cast<int8_t>(r[2]) * 1000;
    f.pts = pts[q];
    f.dts = (r[0] & 8) ? pts[q] - 3600 : -1;
    f.extra = f.HasCodecChange() ? kAudioCodecs[r[2] % 6] : f.HasClockRateChange() ? r[2] * 1000 : r[2];
    // A length past the end of the input is cut to what is left; if that is 0, the frame is pushed
    // without data.
    const size_t length = std::min<size_t>(static_cast<size_t>(r[3] << 8 | r[4]), size - at);
    ESBufferQueue* queue = q == 0 ? video : audio;
    if (length > 0) {
      if (!queue->Append(data + at, static_cast<int>(length), true)) return;
      queue->SetTailInfo(f);
      queue->CompleteFrame();
    } else {
      queue->PushFrame(f);
    }
    at += length;
  }
}

// The step limit ends the run of a muxer that never reports a result that stops it.
template <typename M>
void run(M* mux, SystemBuffer* sink) {
  for (int i = 0; i < 4096; ++i) {
    const int result = mux->Process();
    // Emptying the sink here gives the next step its full room again.
    sink->Consume(sink->Size());
    if (result == Mux::kFinished || result == Mux::kFailed) break;
    if (result == Mux::kSplit) {
      // A split closes the current output and reopens the muxer, which goes on with the frames
      // still queued; Stop(true) comes once, after the loop.
      mux->Stop(false);
      mux->Reopen();
    }
  }
  mux->Stop(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 18) return 0;
  MediaInfo info;
  info.videoCodec = kVideoCodecs[data[0] % 4];
  info.audio.codec = kAudioCodecs[data[1] % 6];
  info.audio.sampleRate = (data[1] & 0x80) ? 16000 : 8000;
  info.audio.channels = 1;
  info.audio.bitsPerSample = 16;
  // Gives 6000 to 22320 bytes, as 255 << 6 is 16320.
  const int sinkBytes = 6000 + (data[2] << 6);
  for (int which = 0; which < 5; ++which) {
    auto pool = std::make_shared<vutil::RefCountMemPool>(1 << 20, true, 0);
    ESBufferQueue video(4096, pool, true), audio(4096, pool, true);
    fill(data + 3, size - 3, &video, &audio);
    SystemBuffer sink;
    sink.Allocate(sinkBytes);
    Listener listener;
    std::unique_ptr<Mux> mux;
    switch (which) {
      case 0:
        mux = std::make_unique<MP4StreamMux>(&listener);
        break;
      case 1:
        mux = std::make_unique<TSStreamMux>(&listener);
        break;
      case 2:
        mux = std::make_unique<AVIStreamMux>(&listener);
        break;
      case 3:
        mux = std::make_unique<RTPStreamMux>(&listener);
        break;
      default:
        mux = std::make_unique<ESStreamMux>(&listener, &info);
        break;
    }
    mux->SetSink(&sink);
    mux->SetInputQueues(&video, &audio);
    mux->ConfigureMedia(info);
    // The queues already hold their frames, so the end can be told before the first step.
    mux->inputEnded = true;
    run(mux.get(), &sink);
    if (auto* mp4 = dynamic_cast<MP4StreamMux*>(mux.get())) mp4->writer().BuildMoov();
    if (auto* avi = dynamic_cast<AVIStreamMux*>(mux.get())) {
      avi->writer().BuildHeader();
      avi->writer().BuildIndex();
    }
    if (auto* ts = dynamic_cast<TSStreamMux*>(mux.get())) {
      uint8_t head[TSStreamMux::kHeadPacketBytes];
      ts->HeadPacket(head);
    }
  }
  return 0;
}
