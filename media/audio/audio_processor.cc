#include "media/audio/audio_processor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "media/audio/audio_aec.h"
#include "media/audio/audio_agc.h"
#include "media/audio/audio_eq.h"
#include "media/audio/audio_hs.h"
#include "media/audio/audio_ns.h"
#include "media/audio/audio_vad.h"
#include "media/audio/audio_vc.h"

namespace vmedia::avprocess {

namespace {

constexpr const char* kTag = "Processor";
// 48000 Hz input to an 8000 Hz processing rate.
constexpr int32_t kLargestRateRatio = 6;

// The process-wide algorithm model provider; only its version is read.
struct AlgorithmModelProvider {
  std::mutex mutex;
  int32_t version = 0;
};

AlgorithmModelProvider& provider() {
  static AlgorithmModelProvider instance;
  return instance;
}

bool badFrame(const Frame& frame) {
  return frame.Data(0) == nullptr || frame.SampleRate() <= 0 || frame.clockRate <= 0;
}

// The template takes the block's first frame's properties; its time stamp
// is that of the first sample not yet consumed.
void prepareTemplate(Frame& templ, const Frame& from, int32_t position, int32_t rate) {
  Frame::CopyProperties(templ, from);
  templ.SetChannels(from.Channels());
  templ.SetPts(from.Pts() + static_cast<int64_t>(from.clockRate) * (position / 2) / from.SampleRate());
  templ.SetSampleRate(rate);
}

Frame* reserveFrame(FrameQueue* queue, int32_t bytes) {
  if (queue == nullptr || bytes <= 0) return nullptr;
  if (queue->SharedBufferMode()) return queue->AllocShared(bytes);
  Frame* frame = queue->PeekWritable();
  if (frame == nullptr) return nullptr;
  if (frame->bufferSize < bytes || frame->Data(0) == nullptr) {
    if (!frame->ResizeBuffer(bytes)) return nullptr;
  }
  frame->SetLineSize(0, bytes);
  return frame;
}

void commitFrame(FrameQueue* queue, Frame* frame) {
  frame->ready = true;
  queue->Push();
  queue->Signal();
}

// Copies the PCM-carrying properties of src into a reserved frame, keeping
// the reserved frame's own buffer bookkeeping.
void copyAudioProperties(Frame& dst, const Frame& src) {
  const int32_t bufferSize = dst.bufferSize;
  Frame::CopyProperties(dst, src);
  dst.bufferSize = bufferSize;
  dst.SetSampleRate(src.SampleRate());
  dst.SetChannels(src.Channels());
}

}  // namespace

int32_t getAudioAlgorithmVersion() {
  AlgorithmModelProvider& p = provider();
  int32_t version;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    version = p.version;
  }
  vutil::logPrint(vutil::kLogDebug, "AlgorithmModelProvider", "### get audioAlgorithmVersion: %d ###!", version);
  return version;
}

int32_t audioFrameBytes(const Frame& frame) {
  const int32_t lineSize = frame.LineSize(0);
  const int64_t counted = static_cast<int64_t>(frame.NbSamples()) * std::max(1, frame.Channels()) * 2;
  if (counted <= 0 || (lineSize > 0 && counted > lineSize)) return lineSize;
  return static_cast<int32_t>(counted);
}

AudioProcessor::AudioProcessor() : algorithmVersion_(getAudioAlgorithmVersion()) {}

AudioProcessor::~AudioProcessor() { audio::streamResamplerClear(&streamResampler_); }

void AudioProcessor::Flush() {
  Processor::Flush();
  position_ = 0;
}

void AudioProcessor::AllocWorkBuffer(int32_t rate) {
  (void)rate;
  workBuffer_.assign(static_cast<size_t>(frameLength_), 0);
  resampleBuffer_.assign(static_cast<size_t>(frameLength_) * kLargestRateRatio, 0);
}

bool AudioProcessor::NeedResample(int32_t /*inputRate*/, int32_t* /*chosen*/) { return false; }

int32_t AudioProcessor::ReadSamples(FrameQueue* queue, int32_t* position, int32_t bytes, int16_t* destination,
                                    int mode) {
  Frame* head = queue != nullptr ? queue->Peek() : nullptr;
  if (head == nullptr) return kProcessNeedMore;
  if (position == nullptr || destination == nullptr || bytes <= 0) return kProcessFailed;
  if (badFrame(*head)) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] frame param fatal error:%d, %d\n", static_cast<void*>(this),
                    GetType(), head->SampleRate(), head->clockRate);
    queue->Next();
    return kProcessFailed;
  }
  const int32_t frameRate = head->SampleRate();
  bool resample = false;
  if (frameRate != sampleRate_) {
    if (mode == 1) {
      int32_t chosen = sampleRate_;
      if (!NeedResample(frameRate, &chosen)) {
        sampleRate_ = frameRate;
        return kProcessRateChanged;
      }
      if (chosen != sampleRate_) {
        sampleRate_ = chosen;
        return kProcessRateChanged;
      }
    }
    resample = true;
  }
  int32_t needed = bytes;
  int16_t* target = destination;
  if (resample) {
    // Whole samples only: an odd count would split one.
    needed = static_cast<int32_t>(static_cast<int64_t>(bytes) * frameRate / sampleRate_) & ~1;
    if (needed <= 0 || static_cast<size_t>(needed) > resampleBuffer_.size() * 2) return kProcessFailed;
    target = resampleBuffer_.data();
  }
  auto* out = reinterpret_cast<uint8_t*>(target);
  const int32_t headBytes = audioFrameBytes(*head);
  if (headBytes - *position < needed) {
    int64_t queued = -*position;
    for (Frame* f = head; f != nullptr && queued < needed; f = queue->PeekAfter(f)) queued += audioFrameBytes(*f);
    if (queued < needed) return kProcessNeedMore;
    prepareTemplate(templateFrame_, *head, *position, sampleRate_);
    int32_t got = 0;
    Frame* frame = head;
    while (true) {
      const int32_t have = audioFrameBytes(*frame) - *position;
      const int32_t take = std::min(have, needed - got);
      std::memcpy(out + got, frame->Data(0) + *position, static_cast<size_t>(take));
      got += take;
      if (take == have) {
        *position = 0;
        queue->Next();
      } else {
        *position += take;
      }
      if (got == needed) break;
      frame = queue->Peek();
      if (frame == nullptr) return kProcessNeedMore;
      if (badFrame(*frame)) {
        vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] frame param fatal error:%d, %d\n", static_cast<void*>(this),
                        GetType(), frame->SampleRate(), frame->clockRate);
        queue->Next();
        return kProcessFailed;
      }
      if (frame->SampleRate() != frameRate) return kProcessRateChanged;
    }
  } else {
    std::memcpy(out, head->Data(0) + *position, static_cast<size_t>(needed));
    prepareTemplate(templateFrame_, *head, *position, sampleRate_);
    *position += needed;
    if (*position >= headBytes) {
      *position = 0;
      queue->Next();
    }
  }
  if (resample) {
    const int32_t wanted = bytes / 2;
    int written = audio::resampleLinear(destination, target, needed / 2, frameRate, sampleRate_);
    written = std::clamp(written, 0, wanted);
    // Rates that do not divide evenly give a sample short; the last one
    // stands in for it rather than a stale sample of an earlier block.
    const int16_t fill = written > 0 ? destination[written - 1] : 0;
    std::fill(destination + written, destination + wanted, fill);
  }
  return kProcessDone;
}

void AudioProcessor::SetOutputProperties(Frame& output) const {
  const int32_t bufferSize = output.bufferSize;
  Frame::CopyProperties(output, templateFrame_);
  output.bufferSize = bufferSize;
  output.SetSampleRate(sampleRate_);
  output.SetChannels(templateFrame_.Channels());
  output.SetPts(templateFrame_.Pts());
}

Frame* AudioProcessor::ReserveOutput(int32_t bytes) { return reserveFrame(outputQueue_.get(), bytes); }

void AudioProcessor::CommitOutput(Frame* frame, bool callCallback) {
  if (callCallback && frameCallback_) frameCallback_(frame);
  commitFrame(outputQueue_.get(), frame);
}

bool AudioProcessor::BlockQueued() const {
  if (inputQueues_.empty() || !inputQueues_[0]) return false;
  FrameQueue& queue = *inputQueues_[0];
  Frame* head = queue.Peek();
  if (head == nullptr || head->SampleRate() <= 0 || sampleRate_ <= 0) return false;
  const int64_t needed = static_cast<int64_t>(frameLength_) * 2 * head->SampleRate() / sampleRate_;
  int64_t queued = -position_;
  for (Frame* f = head; f != nullptr && queued < needed; f = queue.PeekAfter(f)) queued += audioFrameBytes(*f);
  return queued >= needed;
}

int32_t AudioProcessor::RunCommonStep() {
  EnsureState();
  const bool ended = state_ == kStateInputEnded;
  if (!outputQueue_ || inputQueues_.empty() || !inputQueues_[0]) return ended ? kProcessFinished : kProcessNeedMore;
  Frame* output = ReserveOutput(OutputBytes());
  // A full output is no end while input waits: the chain comes back once
  // the next processor has made room.
  if (output == nullptr) return ended && !BlockQueued() ? kProcessFinished : kProcessNeedMore;
  if (output->Data(0) == nullptr) return ended ? kProcessFinished : kProcessFailed;
  const int32_t result = ReadSamples(inputQueues_[0].get(), &position_, frameLength_ * 2, workBuffer_.data(), 1);
  if (result == kProcessRateChanged) return result;
  if (result < 0) return ended ? kProcessFinished : result;
  SetOutputProperties(*output);
  output->SetNbSamples(frameLength_);
  RunBlock(*output);
  CommitOutput(output);
  return kProcessDone;
}

void moveQueuedAudio(FrameQueue* source, int32_t* position, FrameQueue* destination) {
  if (source == nullptr || destination == nullptr || position == nullptr) return;
  Frame* head = source->Peek();
  if (head == nullptr) return;
  if (*position != 0) {
    const int32_t rest = audioFrameBytes(*head) - *position;
    if (rest > 0 && head->Data(0) != nullptr) {
      Frame* moved = reserveFrame(destination, rest);
      if (moved == nullptr) return;
      std::memcpy(moved->Data(0), head->Data(0) + *position, static_cast<size_t>(rest));
      copyAudioProperties(*moved, *head);
      moved->SetNbSamples(rest / 2 / std::max(1, head->Channels()));
      const int32_t rate = head->SampleRate() > 0 ? head->SampleRate() : 1;
      moved->SetPts(head->Pts() + static_cast<int64_t>(head->clockRate) * (*position / 2) / rate);
      *position = 0;
      source->Next();
      commitFrame(destination, moved);
    } else {
      *position = 0;
      source->Next();
    }
  }
  for (Frame* frame = source->Peek(); frame != nullptr && frame->Data(0) != nullptr; frame = source->Peek()) {
    const int32_t bytes = audioFrameBytes(*frame);
    Frame* moved = reserveFrame(destination, bytes);
    if (moved == nullptr) return;
    std::memcpy(moved->Data(0), frame->Data(0), static_cast<size_t>(bytes));
    copyAudioProperties(*moved, *frame);
    moved->SetNbSamples(frame->NbSamples());
    moved->SetPts(frame->Pts());
    source->Next();
    commitFrame(destination, moved);
  }
}

std::shared_ptr<Processor> createProcessor(int32_t type) {
  switch (type) {
    case kTypeAudioAEC:
      return std::make_shared<AudioAEC>();
    case kTypeAudioNS:
      return std::make_shared<AudioNS>();
    case kTypeAudioVAD:
      return std::make_shared<AudioVAD>();
    case kTypeAudioEQ:
      return std::make_shared<AudioEQ>();
    case kTypeAudioVC:
      return std::make_shared<AudioVC>();
    case kTypeAudioAGC:
      return std::make_shared<AudioAGC>();
    case kTypeAudioHS:
      return std::make_shared<AudioHS>();
    default:
      vutil::logPrint(vutil::kLogError, kTag, "Not support create this module");
      return nullptr;
  }
}

}  // namespace vmedia::avprocess
