#include "media/player/data_source_audio.h"

#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/audio/audio_record_loopback.h"
#include "media/audio/audio_record_windows.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "DataSourceAudio";
constexpr int32_t kTalkProgram = 1;
}  // namespace

DataSourceAudio::DataSourceAudio(const AudioInfo& audio, int32_t captureKind)
    : audio_(audio), captureKind_(captureKind) {
  dataId = kTalkDataId;
  CreateRecorder();
}

DataSourceAudio::~DataSourceAudio() {
  // The capture thread ends with the recorder, before the queue goes.
  recorder_.reset();
}

void DataSourceAudio::CreateRecorder() {
  recorder_.reset();
  if (captureKind_ == kCaptureMicrophone) {
    recorder_ = std::make_unique<AudioRecordWindows>(this);
  } else if (captureKind_ == kCaptureLoopback) {
    recorder_ = std::make_unique<AudioRecordLoopback>(this);
  } else {
    return;
  }
  if (recorder_->Open(audio_.sampleRate, audio_.channels, audio_.bitsPerSample) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] open audio record failed", static_cast<void*>(this));
    recorder_.reset();
    return;
  }
  sampleFormat_ = recorder_->GetSampleFormat();
}

void DataSourceAudio::SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal) {
  DataSource::SetSignal(signal);
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (frameQueue_ && signal_) frameQueue_->SetDataSignal(signal_);
}

void DataSourceAudio::SetOutputFrameQueues(std::shared_ptr<FrameQueue> /*video*/, std::shared_ptr<FrameQueue> audio) {
  if (audio && signal_) audio->SetDataSignal(signal_);
  std::lock_guard<std::mutex> lock(queueMutex_);
  frameQueue_ = std::move(audio);
}

void DataSourceAudio::SetListener(StatusListener* listener) {
  DataSource::SetListener(listener);
  if (listener == nullptr) return;
  MediaInfo info;
  GetStreamInfo(kTalkProgram, &info);
  listener->OnMediaChange(dataId, kTalkProgram, 1, &info);
}

int32_t DataSourceAudio::Start(const StartParams& /*params*/) {
  if (recorder_ && recorder_->Start() == 0) {
    state_ = 1;
    return 0;
  }
  if (listener_ != nullptr) listener_->OnDataSourceStatus(dataId, -1, -1, vutil::kErrMediaOperationFailed);
  return -2;
}

int32_t DataSourceAudio::Stop() {
  if (recorder_) recorder_->Stop();
  state_ = 5;
  return 0;
}

int32_t DataSourceAudio::Step() {
  DataSource::Step();
  const int32_t code = latchedError_.exchange(kNoError);
  if (code != kNoError) HandleError(code);
  return 0;
}

bool DataSourceAudio::CanSleep() {
  if (latchedError_.load() != kNoError) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (frameQueue_ && frameQueue_->Size() > 0) return false;
  }
  return DataSource::CanSleep();
}

bool DataSourceAudio::GetStreamInfo(int32_t /*programId*/, MediaInfo* out) {
  if (out == nullptr) return false;
  out->videoCodec = -1;
  out->audio = {audio_.codec, -1, audio_.sampleRate, audio_.channels, audio_.bitsPerSample};
  return true;
}

void DataSourceAudio::OnData(const void* pcm, int32_t length, int64_t pts, int32_t timebase) {
  if (pcm == nullptr || length <= 0) return;
  std::shared_ptr<FrameQueue> queue;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue = frameQueue_;
  }
  if (!queue) return;
  const int32_t bytesPerSample = audio_.bitsPerSample / 8;
  const int32_t samples =
      audio_.bitsPerSample > 0 && audio_.channels > 0 ? length * 8 / audio_.bitsPerSample / audio_.channels : 0;
  Frame* frame = queue->PeekWritable();
  if (frame == nullptr || bytesPerSample <= 0 || samples <= 0 ||
      !frame->AllocAudio(sampleFormat_, samples, audio_.channels) || frame->bufferSize < length) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] record no valid append", static_cast<void*>(this));
    return;
  }
  std::memcpy(frame->Data(0), pcm, static_cast<size_t>(length));
  frame->SetSampleRate(audio_.sampleRate);
  frame->packetTag = nextPosition_;
  nextPosition_ += samples;
  if (pts == -1) {
    // Stamped on arrival: the wall-clock time of the block's first sample.
    const int64_t firstMs = vutil::systemClockMs() - int64_t{samples} * 1000 / std::max(audio_.sampleRate, 1);
    frame->SetPts(firstMs * 1000);
    frame->clockRate = 1000000;
  } else {
    frame->SetPts(pts);
    frame->clockRate = timebase;
  }
  frame->ready = true;
  queue->Push();
  queue->Signal();
}

void DataSourceAudio::OnError(int32_t code) {
  latchedError_.store(code);
  if (signal_) signal_->Post();
}

void DataSourceAudio::HandleError(int32_t code) {
  if (state_ == 5) return;
  vutil::logPrint(vutil::kLogError, kTag, "[%p] audio record error:%d", static_cast<void*>(this), code);
  if (code == 0) {
    Finish(-1, 2, 1);
    return;
  }
  if (code != AudioRecord::kErrorCapture && retries_ < 1) {
    ++retries_;
    CreateRecorder();
    if (Start(StartParams{}) == 0) return;
    // Start has reported the failure.
    state_ = 5;
    return;
  }
  Finish(-1, -1, vutil::kErrTalkCapture);
}

}  // namespace vmedia::player
