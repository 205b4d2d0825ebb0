/*
 * Cuts a byte ring into frames for one output queue. The first call of Process announces channel 1
 * and returns; later calls send a description of the codec once and then move blocks from input_
 * to queue_ until the input runs short, the queue is full or the input has ended. Both must be set
 * by the second call, which otherwise reports a fatal error. byteCount_ runs across the calls and
 * gives the time stamps.
 */
#include "media/formats/simple_stream_demux.h"

#include <algorithm>

#include "media/formats/codec_id.h"

namespace vmedia::demux {

namespace {

using namespace vmedia::codec;  // NOLINT: the codec names

// Compared with >, so filling stops once 128 frames are queued.
constexpr int kMaxQueued = 127;

bool isPcm(int32_t codec) { return codec == kCodecPcmPassthrough || (codec >= kCodecPcmS8 && codec <= kCodecPcmS32BE); }

}  // namespace

SimpleStreamDemux::SimpleStreamDemux(StatusListener* listener, int32_t codec, const AudioInfo& params)
    : Demux(listener), codec_(codec) {
  info_.codec = codec;
  if (!isAudioCodec(codec)) return;
  if (params.sampleRate > 0) {
    info_.sampleRate = params.sampleRate;
    info_.channels = params.channels;
    info_.bitsPerSample = params.bitsPerSample;
  } else if (codec == kCodecG711A || codec == kCodecG711U) {
    info_.sampleRate = 8000;
    info_.channels = 1;
    info_.bitsPerSample = 16;
  }
}

void SimpleStreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { input_ = std::move(buffer); }

void SimpleStreamDemux::SetOutputQueues(int /*channel*/, ESBufferQueue* video, ESBufferQueue* audio) {
  queue_ = isAudioCodec(codec_) ? audio : video;
}

void SimpleStreamDemux::SetInputEnd() { inputEnded_ = true; }

// infoReported_ stays set, so the channel is not announced a second time; clearing firstFrameSent_
// makes the next Process send the description again.
void SimpleStreamDemux::Reset(int64_t /*position*/) {
  byteCount_ = 0;
  firstFrameSent_ = false;
  inputEnded_ = false;
}

void SimpleStreamDemux::GetStreamInfo(int /*channel*/, MediaInfo* out) {
  if (out == nullptr) return;
  if (!isAudioCodec(codec_)) {
    out->videoCodec = codec_;
    return;
  }
  out->audio.codec = codec_;
  out->audio.sampleRate = info_.sampleRate;
  out->audio.channels = info_.channels;
  out->audio.bitsPerSample = info_.bitsPerSample;
}

// Stereo 16-bit PCM gives 2 * 2 = 4, mono G.711 gives 1, MP3 gives 0. An unset channel count is
// taken as 1, which keeps the result usable as a divisor.
int SimpleStreamDemux::SampleFrameBytes() const {
  const int channels = std::max(info_.channels, 1);
  // G.711 carries one byte per sample, whatever width it decodes to.
  if (codec_ == kCodecG711A || codec_ == kCodecG711U) return channels;
  if (isPcm(codec_) && info_.bitsPerSample >= 8) return channels * (info_.bitsPerSample / 8);
  return 0;
}

bool SimpleStreamDemux::SendFirstFrame() {
  if (isAudioCodec(codec_) && info_.sampleRate > 0) {
    AudioInfo description = info_;
    description.innerCodec = -1;
    if (!pushAudioDescription(queue_, description)) return false;
    // The time stamps count in the sample rate's clock, so the queue has to know that rate before
    // the first media frame.
    queue_->SetClockRate(info_.sampleRate);
    return true;
  }
  ESBufferFrame control = controlFrame(ESBufferFrame::kCodecChange, codec_);
  return queue_->PushFrame(control);
}

int SimpleStreamDemux::Process() {
  if (!infoReported_) {
    infoReported_ = true;
    ReportChannel(1, kAdded);
    return kStreamReported;
  }
  if (!input_ || queue_ == nullptr) return ReportFatal();
  if (!firstFrameSent_) {
    if (!SendFirstFrame()) return kWait;
    firstFrameSent_ = true;
  }
  const int frameBytes = SampleFrameBytes();
  while (true) {
    const int available = input_->Size();
    // Until the input ends only full blocks go out; afterwards the rest goes as one shorter frame.
    // A stream of 2500 bytes becomes 1024, 1024 and 452.
    if (inputEnded_ && available <= 0) break;
    if (!inputEnded_ && available < kBlockBytes) return kWait;
    if (queue_->Size() > kMaxQueued) return kWait;
    const int n = std::min(available, kBlockBytes);
    if (!queue_->EnsureSpace(n, true)) return kWait;
    int copied = 0;
    while (copied < n) {
      // The block may wrap around the end of the ring, so it is copied in contiguous pieces; the
      // flag marks the first piece.
      const uint8_t* data = input_->ReadPointer(copied);
      const int piece = std::min(input_->ContiguousSize(copied), n - copied);
      if (data == nullptr || piece <= 0 || !queue_->Append(data, piece, copied == 0)) break;
      copied += piece;
    }
    if (copied < n) {
      // Room was promised; take back what went in so the block stays whole.
      if (copied > 0) queue_->DiscardIncomplete();
      return kWait;
    }
    // Consumed only now that the whole block is queued, so a call that had to give up reads the
    // same bytes again.
    input_->Consume(n);
    ESBufferFrame header;
    header.SetKind(ESBufferFrame::kKindMedia);
    if (info_.sampleRate > 0) {
      // The stamp is taken before n is added, so it belongs to the frame's first sample: for
      // stereo 16-bit PCM the second block gets 1024 / 4 = 256.
      header.pts = frameBytes > 0 ? byteCount_ / frameBytes : byteCount_;
      header.dts = header.pts;
    }
    byteCount_ += n;
    queue_->SetTailInfo(header);
    queue_->CompleteFrame();
  }
  return ReportEnd();
}

}  // namespace vmedia::demux
