#include "media/player/data_out_net_device.h"

#include "foundation/log.h"
#include "foundation/result_codes.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "DataOutNetDevice";
}  // namespace

DataOutNetDevice::DataOutNetDevice(int32_t format, const transport::SessionParam& params, bool runInline,
                                   NetDeviceClientFactory factory)
    : DataOut(std::string(), format) {
  auto sink = std::make_shared<SystemBuffer>();
  sink->Allocate(kSinkBytes);
  SetSink(std::move(sink));
  if (!factory) factory = netDeviceClientFactory();
  client_ = factory(params, runInline, this, &clientQueue_);
}

DataOutNetDevice::~DataOutNetDevice() { client_.reset(); }

void DataOutNetDevice::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  clientQueue_.SetDataSignal(semaphore);
  DataOut::SetWakeSemaphore(std::move(semaphore));
}

void DataOutNetDevice::ApplyMediaInfo(const MediaInfo& info) {
  if (mux_) mux_->ConfigureMedia(info);
}

int32_t DataOutNetDevice::Start() {
  if (listener_ != nullptr) listener_->OnDataOutSessionStatus(dataId, 2);
  if (client_) {
    client_->SetDataBuffer(sink_);
    if (client_->StartSession() == 0) return 0;
  }
  vutil::logPrint(vutil::kLogError, kTag, "[%p] start device session failed", static_cast<void*>(this));
  if (listener_ != nullptr) listener_->OnDataOutFinished(dataId, stream, vutil::kErrMediaOperationFailed);
  return -2;
}

int32_t DataOutNetDevice::Close(bool finished) {
  if (!client_) return 0;
  return client_->StopSession(finished ? 0 : 1) == -2 ? -1 : 0;
}

int32_t DataOutNetDevice::Step() {
  std::shared_ptr<vutil::container::CallbackMessage> message;
  while (clientQueue_.TryPopFront(&message)) {
    if (message && message->callback) message->callback(message);
  }
  return DataOut::Step();
}

bool DataOutNetDevice::IsIdle() { return clientQueue_.Size() == 0 && DataOut::IsIdle(); }

void DataOutNetDevice::OnSessionStatus(int32_t finishCode) {
  // Inline clients call this on their own thread: the report crosses to the
  // engine's thread through Post, so the listener never runs elsewhere.
  Post([this, finishCode] {
    if (listener_ != nullptr) listener_->OnDataOutFinished(dataId, stream, finishCode);
  });
}

}  // namespace vmedia::player
