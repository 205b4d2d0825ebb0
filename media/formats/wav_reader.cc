/*
 * Parses a RIFF WAVE stream one small step at a time and cuts its samples into frames of fixed
 * length for the audio queue. Each step works on whatever bytes the ring holds and keeps its
 * progress in members, so a step that stopped for lack of bytes or queue room is simply called
 * again. The stages run from the RIFF check through the chunk walk, fmt loading and parsing to the
 * frames. The demuxer's Process loops over the steps and turns their results into waits, seek
 * requests and reports. A seek takes two calls: ReadFrame records the wanted offset and Restart
 * adopts it.
 */
#include "media/formats/wav_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/codec_id.h"

namespace vmedia::demux {

namespace {

using namespace vmedia::codec;  // NOLINT: the codec names

constexpr const char* kTag = "WAVReader";
constexpr int kMaxQueued = 118;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Position() adds the ring's consumed count to base_, so the sum is right only if that count
// starts from zero with the refill. A partly collected frame is dropped, but frameNumber_ stays,
// so the same frame is read again from its first byte.
void WAVReader::Restart() {
  base_ = requested_;
  needFrame_ = true;
  collected_ = 0;
  inputEnded_ = false;
}

// The header is only peeked, and each branch accounts for its 8 bytes itself: fmt loads them with
// the body, data consumes them, and the rest add them to the skip. An unknown chunk of size 5
// skips 5 + 8 + 1 = 14 bytes. A data chunk before fmt, or a second fmt, is skipped the same way.
int WAVReader::ChunkHeader(bool afterFmt) {
  uint8_t h[8];
  if (input_->Peek(0, 8, h).has_value()) return kStepNeedData;
  const uint32_t size = le32(h + 4);
  if (std::memcmp(h, "fmt ", 4) == 0 && !afterFmt) {
    if (size > kMaxFmtBytes) return kStepFailed;
    // The buffer keeps the chunk header too, so ParseFmt finds each field 8 bytes further on than
    // its offset in the chunk body.
    fmt_.assign(size + 8, 0);
    collected_ = 0;
    state_ = kFmtLoad;
    return kStepContinue;
  }
  if (std::memcmp(h, "data", 4) == 0 && afterFmt) {
    input_->Consume(8);
    dataSize_ = size;
    dataStart_ = Position();
    durationMs_ = int64_t{size} / format_.byteRate * 1000;
    // For 16-bit stereo at 44100 Hz this gives 16 * 44100 * 20 / 1000 = 14112 bits per channel,
    // then * 2 / 8 = 3528 bytes.
    const int64_t frame = int64_t{format_.bitsPerSample} * format_.sampleRate * kFrameMs / 1000 * format_.channels / 8;
    if (frame <= 0 || frame > kMaxFrameBytes) return kStepFailed;
    frameBytes_ = static_cast<int>(frame);
    // Rounded up so that a short tail counts as a frame: 10000 bytes in frames of 3528 make 3, and
    // ReadFrame shortens the last to 2944.
    frameCount_ = (int64_t{size} + frameBytes_ - 1) / frameBytes_;
    dataFound_ = true;
    state_ = kFrames;
    return kStepStreamInfo;
  }
  // RIFF pads a chunk of odd size to an even one.
  skip_ = int64_t{size} + 8 + (size & 1);
  state_ = kSkip;
  return kStepContinue;
}

// Fills a local Format and stores it in format_ only after every check has passed, so a refused
// chunk leaves the earlier value alone.
bool WAVReader::ParseFmt() {
  const uint8_t* p = fmt_.data();
  const size_t n = fmt_.size();
  // At least 24 bytes, header included, keep the reads up to p + 23 inside the buffer.
  if (n < 24 || std::memcmp(p, "fmt ", 4) != 0) return false;
  const uint32_t size = le32(p + 4);
  Format f;
  f.formatTag = le16(p + 8);
  f.channels = le16(p + 10);
  f.sampleRate = le32(p + 12);
  f.byteRate = le32(p + 16);
  if (size == 20) {
    f.bitsPerSample = 0;
  } else if (size == 16 || size == 18 || f.formatTag == 1 || size == 50) {
    f.blockAlign = le16(p + 20);
    f.bitsPerSample = le16(p + 22);
  } else {
    return false;
  }
  if (f.formatTag == 1) {
    switch (f.bitsPerSample) {
      case 8:
        f.codec = kCodecPcmU8;
        break;
      case 16:
        f.codec = kCodecPcmS16LE;
        break;
      case 24:
        f.codec = kCodecPcmS24LE;
        break;
      case 32:
        f.codec = kCodecPcmS32LE;
        break;
      default:
        break;
    }
  } else if (size == 18 && f.formatTag == 6) {
    f.codec = kCodecG711A;
  } else if (size == 18 && f.formatTag == 7) {
    f.codec = kCodecG711U;
  }
  if (f.codec == kCodecNone) return false;
  // The duration divides by the byte rate, and a block align that does not
  // match the samples means the header cannot be trusted.
  if (f.byteRate == 0 || f.blockAlign != uint32_t{f.channels} * f.bitsPerSample / 8) return false;
  format_ = f;
  return true;
}

// Can be called again after any early return: needFrame_, collected_ and firstFrameSent_ record
// how far the current frame has come. When the queue is full the bytes stay in frame_, and the
// next call only repeats the append.
int WAVReader::ReadFrame() {
  if (queue_ == nullptr) return kStepNoQueue;
  // G.711 gets through ParseFmt and its stream info is reported, but only PCM is cut into frames;
  // Process ends the stream with a fatal report here.
  if (format_.formatTag != 1) return kStepNotWave;
  const int64_t position = Position();
  if (needFrame_) {
    if (frameNumber_ >= frameCount_ || position >= dataStart_ + dataSize_) return kStepEnd;
    // With samples starting at byte 44 and frames of 3528 bytes, frame 2 is expected at 44 + 7056
    // = 7100.
    const int64_t expected = dataStart_ + frameNumber_ * frameBytes_;
    if (position != expected) {
      requested_ = expected;
      return kStepSeek;
    }
    if (frame_.empty()) frame_.resize(static_cast<size_t>(frameBytes_));
    frameLength_ = static_cast<int>(std::min<int64_t>(frameBytes_, dataStart_ + dataSize_ - expected));
    collected_ = 0;
    needFrame_ = false;
  }
  // The description must enter the queue ahead of the first samples. If the queue refuses it, the
  // flag stays false and the next call tries again.
  if (!firstFrameSent_) {
    const AudioInfo info{format_.codec, -1, static_cast<int32_t>(format_.sampleRate), format_.channels,
                         format_.bitsPerSample};
    if (!pushAudioDescription(queue_, info)) return kStepQueueFull;
    firstFrameSent_ = true;
  }
  if (collected_ < frameLength_) {
    // Takes what is there, even a part of a frame, so the ring need not hold a whole frame at
    // once.
    const int n = std::min(frameLength_ - collected_, input_->Size());
    if (n > 0) {
      input_->Peek(0, n, frame_.data() + collected_);
      input_->Consume(n);
      collected_ += n;
    }
    if (collected_ < frameLength_) return kStepNeedData;
  }
  if (queue_->Size() > kMaxQueued || !queue_->Append(frame_.data(), frameLength_, true)) return kStepQueueFull;
  ESBufferFrame header;
  header.SetKind(ESBufferFrame::kKindMedia);
  // Derived from the frame number rather than from arrival, so a seek or a wait does not disturb
  // it: frame 50 is stamped 1000.
  header.pts = frameNumber_ * kFrameMs;
  header.dts = -1;
  queue_->SetTailInfo(header);
  queue_->CompleteFrame();
  ++frameNumber_;
  needFrame_ = true;
  if (lastFrame_) state_ = kDone;
  return kStepFrame;
}

int WAVReader::InputEnded() {
  if (state_ != kFrames) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] the input ended before the samples", static_cast<void*>(this));
    return kStepFailed;
  }
  vutil::logPrint(vutil::kLogWarning, kTag, "[%p] the input ended at byte %lld: the samples after it are missing",
                  static_cast<void*>(this), static_cast<long long>(Position()));
  // Rounds down to whole sample blocks: 1001 bytes collected with a block align of 4 leave 1000.
  const int whole = needFrame_ ? 0 : collected_ - collected_ % std::max<int>(1, format_.blockAlign);
  if (whole == 0) {
    state_ = kDone;
    return kStepEnd;
  }
  // With both lengths equal, ReadFrame skips collecting and goes straight to the queue. If that is
  // full, later steps retry the same shortened frame.
  frameLength_ = whole;
  collected_ = whole;
  lastFrame_ = true;
  return ReadFrame();
}

// Bytes still in the ring are used up first; the end of input counts only when a step lacks data.
int WAVReader::Step() {
  const int rc = StepOnce();
  return rc == kStepNeedData && inputEnded_ ? InputEnded() : rc;
}

int WAVReader::StepOnce() {
  if (!input_) return kStepNoInput;
  switch (state_) {
    case kRiff: {
      uint8_t h[12];
      if (input_->Peek(0, 12, h).has_value()) return kStepNeedData;
      if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return kStepNotWave;
      input_->Consume(12);
      state_ = kChunk;
      return kStepContinue;
    }
    case kChunk:
      return ChunkHeader(false);
    case kAfterFmt:
      return ChunkHeader(true);
    case kFmtLoad: {
      const int n = std::min(static_cast<int>(fmt_.size()) - collected_, input_->Size());
      if (n <= 0) return kStepNeedData;
      input_->Peek(0, n, fmt_.data() + collected_);
      input_->Consume(n);
      collected_ += n;
      if (collected_ == static_cast<int>(fmt_.size())) {
        collected_ = 0;
        state_ = kFmtParse;
      }
      return kStepContinue;
    }
    case kFmtParse:
      if (!ParseFmt()) return kStepFailed;
      fmtSeen_ = true;
      // An odd-sized fmt chunk carries a pad byte.
      skip_ = fmt_.size() & 1;
      state_ = kSkip;
      return kStepContinue;
    // A chunk larger than the ring is skipped in pieces, with skip_ holding the remainder. A skip
    // of 0, as after an even-sized fmt chunk, passes straight through.
    case kSkip: {
      const int n = static_cast<int>(std::min<int64_t>(skip_, input_->Size()));
      if (n > 0) input_->Consume(n);
      skip_ -= n;
      if (skip_ > 0) return kStepNeedData;
      state_ = fmtSeen_ ? kAfterFmt : kChunk;
      return kStepContinue;
    }
    case kFrames: {
      const int rc = ReadFrame();
      if (rc == kStepEnd) state_ = kDone;
      return rc;
    }
    case kDone:
      return kStepEnd;
  }
  return kStepFailed;
}

WAVStreamDemux::WAVStreamDemux(StatusListener* listener, bool pacing) : Demux(listener), pacing_(pacing) {}

void WAVStreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { reader_.SetInput(std::move(buffer)); }

void WAVStreamDemux::SetOutputQueues(int /*channel*/, ESBufferQueue* /*video*/, ESBufferQueue* audio) {
  queue_ = audio;
  reader_.SetQueue(audio);
  if (audio != nullptr) audio->SetClockRate(1000);
}

// The position is ignored: the reader goes on from the offset it last requested itself.
void WAVStreamDemux::Reset(int64_t /*position*/) {
  if (queue_ != nullptr) queue_->Clear();
  reader_.Restart();
  ResetPacing();
}

// A start of -1 means the pacing clock is not running; the next frame queued starts it.
void WAVStreamDemux::ResetPacing() {
  pacingStart_ = -1;
  played_ = 0;
}

void WAVStreamDemux::GetPacingDelay(int64_t* milliseconds) {
  if (milliseconds == nullptr) return;
  if (!pacing_) {
    *milliseconds = 0x7fffffff;
    return;
  }
  // If pacing began at 1000 with 60 ms delivered, a call at 1045 returns 15.
  const int64_t delay = pacingStart_ < 0 ? 0 : pacingStart_ + played_ - vutil::steadyClockMs();
  *milliseconds = std::clamp<int64_t>(delay, 0, 0x7fffffff);
}

void WAVStreamDemux::GetStreamInfo(int /*channel*/, MediaInfo* out) {
  if (out == nullptr) return;
  out->videoCodec = -1;
  const WAVReader::Format& f = reader_.format();
  out->audio.codec = f.codec;
  out->audio.innerCodec = -1;
  out->audio.sampleRate = static_cast<int32_t>(f.sampleRate);
  out->audio.channels = f.channels;
  out->audio.bitsPerSample = f.bitsPerSample;
}

// Keeps stepping after each queued frame, so without pacing it runs until the input or the queue
// stops it. A missing input or queue also ends in kWait, through the default case.
int WAVStreamDemux::Process() {
  while (true) {
    if (pacing_ && pacingStart_ >= 0 && vutil::steadyClockMs() - pacingStart_ < played_) return kWait;
    const int rc = reader_.Step();
    switch (rc) {
      case WAVReader::kStepContinue:
        break;
      case WAVReader::kStepFrame:
        if (pacing_) {
          if (pacingStart_ < 0) pacingStart_ = vutil::steadyClockMs();
          played_ += WAVReader::kFrameMs;
        }
        break;
      case WAVReader::kStepStreamInfo:
        ReportChannel(1, kAdded);
        return kStreamReported;
      case WAVReader::kStepSeek:
        if (listener_ != nullptr) listener_->OnInputSeek(reader_.RequestedOffset());
        return kSeekInput;
      case WAVReader::kStepEnd:
        return ReportEnd();
      case WAVReader::kStepFailed:
      case WAVReader::kStepNotWave:
        return ReportFatal();
      default:
        return kWait;
    }
  }
}

}  // namespace vmedia::demux
