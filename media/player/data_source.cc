#include "media/player/data_source.h"

#include <utility>

#include "foundation/log.h"
#include "media/formats/demux_factory.h"
#include "media/formats/mp4_reader.h"
#include "media/formats/wav_reader.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "DataSource";
// A demultiplexer that reports a new stream asks to be run again at once;
// a few rounds per step cover every channel of a stream.
constexpr int kStreamReportRounds = 8;
}  // namespace

DataSource::DataSource() = default;
DataSource::~DataSource() = default;

void DataSource::OnStatus(int programId, int status, int code) {
  if (status != -1 && status != 2 && status != 3) {
    if (listener_ != nullptr) listener_->OnDataSourceStatus(dataId, programId, status, code);
    return;
  }
  Finish(programId, status, code);
}

void DataSource::Finish(int32_t programId, int32_t status, int32_t code) {
  const int32_t old = state_;
  state_ = 5;
  if (listener_ == nullptr) return;
  if (old == 4) {
    listener_->OnDataSourceStopped(dataId);
  } else {
    listener_->OnDataSourceStatus(dataId, programId, status, code);
  }
}

void DataSource::OnStreamInfo(int programId, int changeType, const MediaInfo* info) {
  if (listener_ != nullptr) listener_->OnMediaChange(dataId, programId, changeType, info);
}

void DataSource::OnInputSeek(int64_t /*offset*/) {}

void DataSource::SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal) {
  signal_ = std::move(signal);
  messages_.SetDataSignal(signal_);
  if (input_) input_->SetWriteSignal(signal_);
}

void DataSource::SetInputBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  input_ = std::move(buffer);
  if (input_ && signal_) input_->SetWriteSignal(signal_);
  if (demux_) demux_->SetInputBuffer(input_);
}

void DataSource::SetOutputFrameQueues(std::shared_ptr<FrameQueue> /*video*/, std::shared_ptr<FrameQueue> /*audio*/) {}

void DataSource::SetListener(StatusListener* listener) { listener_ = listener; }

void DataSource::RunMessages() {
  // TryPopFront reads the count again each round, so a message posted while
  // another runs is handled in the same step.
  std::shared_ptr<vutil::container::CallbackMessage> message;
  while (messages_.TryPopFront(&message)) {
    if (message && message->callback) {
      message->callback(message);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown call spMsg, id:%d", static_cast<void*>(this),
                      message ? message->id : -1);
    }
  }
}

int32_t DataSource::Step() {
  RunMessages();
  if (demux_ && needDemux_ && state_ == 1) {
    for (int round = 0; round < kStreamReportRounds; ++round) {
      if (demux_->Process() != demux::Demux::kStreamReported || state_ != 1) break;
    }
  }
  return 0;
}

bool DataSource::CanSleep() {
  if (messages_.Size() > 0) return false;
  if (inputEnded_ && state_ != 5) return false;
  return !input_ || input_->Size() <= input_->Capacity() / 2;
}

int64_t DataSource::GetReceivedBytes() { return input_ ? input_->Written() : 0; }

void DataSource::InstallDemux(std::unique_ptr<demux::Demux> made, const char* what) {
  demux_ = std::move(made);
  if (!demux_) return;
  demux_->SetInputBuffer(input_);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] %s demux %p, format:%d", static_cast<void*>(this), what,
                  static_cast<void*>(demux_.get()), streamFormat_);
}

void DataSource::CreateDemux() {
  if (demux_ || !needDemux_) return;
  // The table keeps the codecs it settles (A-law for undescribed plain
  // audio, MJPEG, MP3) so later reads of the source see them.
  const demux::DemuxChoice choice = demux::demuxForStreamFormat(streamFormat_, videoCodec_, audioInfo_);
  if (choice.kind == demux::DemuxKind::kNone) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] not support format %d", static_cast<void*>(this), streamFormat_);
    return;
  }
  if (streamFormat_ == kStreamFormatMJPEG) videoCodec_ = choice.codec;
  if (streamFormat_ == kStreamFormatPlainAudio || streamFormat_ == kStreamFormatMP3) audioInfo_.codec = choice.codec;
  InstallDemux(MakeDemux(choice), "setup");
}

std::unique_ptr<demux::Demux> DataSource::MakeDemux(const demux::DemuxChoice& choice) {
  // The file readers are built here rather than by the shared factory: only
  // a source that knows it carries a whole file asks for them, and the
  // device sessions never do. The WAV reader runs unpaced: the engine's
  // render clock already holds the audio to real time.
  switch (choice.kind) {
    case demux::DemuxKind::kMP4:
      return std::make_unique<demux::MP4StreamDemux>(this);
    case demux::DemuxKind::kWAV:
      return std::make_unique<demux::WAVStreamDemux>(this);
    default:
      return demux::createDemux(choice, this);
  }
}

}  // namespace vmedia::player
