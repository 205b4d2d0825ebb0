#include "media/player/data_source.h"

#include <utility>

namespace vmedia::player {

DataSource::DataSource() = default;
DataSource::~DataSource() = default;

void DataSource::OnStatus(int /*programId*/, int /*status*/, int /*code*/) {}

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

int32_t DataSource::Step() {
  std::shared_ptr<vutil::container::CallbackMessage> message;
  while (messages_.TryPopFront(&message)) {
    if (message->callback) message->callback(message);
  }
  return 0;
}

bool DataSource::CanSleep() {
  if (messages_.Size() > 0) return false;
  return !input_ || input_->Size() <= input_->Capacity() / 2;
}

int64_t DataSource::GetReceivedBytes() { return input_ ? input_->Written() : 0; }

void DataSource::CreateDemux() {}

}  // namespace vmedia::player
