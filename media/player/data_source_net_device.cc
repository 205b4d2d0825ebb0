#include "media/player/data_source_net_device.h"

#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/formats/demux_factory.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "DataSourceNetDevice";
constexpr int32_t kSessionPlayback = 2;

class RealClient : public NetDeviceClientPort {
 public:
  RealClient(const transport::SessionParam& param, bool sameThread, transport::NetDeviceClient::Callback* callback,
             transport::NetDeviceClient::CallbackQueue* queue, transport::NetDeviceService* service)
      : client_(param, sameThread, callback, service) {
    if (!sameThread) client_.SetCallbackQueue(queue);
  }
  void SetDataBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override {
    client_.SetDataBuffer(std::move(buffer));
  }
  int StartSession() override { return client_.StartSession(); }
  int StopSession(int32_t flag) override { return client_.StopSession(flag); }
  int Pause() override { return client_.Pause(); }
  int Resume() override { return client_.Resume(); }
  int ChangePlayOption(const PlayOptions& options) override {
    transport::PlayOptions wire;
    wire.speedNumerator = options.speedNum;
    wire.speedDenominator = options.speedDen;
    wire.startTime = options.startTime;
    wire.endTime = options.endTime;
    wire.timestamp = static_cast<uint64_t>(options.timestamp);
    wire.eventTypesSet = options.eventTypesSet;
    wire.excludeEventTypes = options.excludeEventTypes;
    wire.eventTypes = options.eventTypes;
    return client_.ChangePlayOption(wire);
  }
  int ChangeResolution(int32_t resolution) override { return client_.ChangeResolution(resolution); }
  int ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) override {
    return client_.ChangeChannel(add, remove);
  }
  int UpdatePlayTime(int64_t playTime) override { return client_.UpdatePlayTime(playTime); }
  int SwitchConnectType() override { return client_.SwitchConnectType(); }
  int UpdateLifeTime() override { return client_.UpdateLifeTime(); }
  transport::NetDeviceClient& client() { return client_; }

 private:
  transport::NetDeviceClient client_;
};

}  // namespace

NetDeviceClientFactory netDeviceClientFactory(transport::NetDeviceService* service) {
  return [service](const transport::SessionParam& param, bool sameThread,
                   transport::NetDeviceClient::Callback* callback, transport::NetDeviceClient::CallbackQueue* queue) {
    return std::make_unique<RealClient>(param, sameThread, callback, queue, service);
  };
}

NetDeviceClientFactory netDeviceClientFactory(transport::NetDeviceService* service,
                                              std::function<void(transport::NetDeviceClient&)> setup) {
  return [service, setup = std::move(setup)](const transport::SessionParam& param, bool sameThread,
                                             transport::NetDeviceClient::Callback* callback,
                                             transport::NetDeviceClient::CallbackQueue* queue) {
    auto client = std::make_unique<RealClient>(param, sameThread, callback, queue, service);
    if (setup) setup(client->client());
    return client;
  };
}

DataSourceNetDevice::DataSourceNetDevice(transport::SessionParam params, bool sameThread,
                                         NetDeviceClientFactory factory)
    : params_(std::move(params)) {
  if (!factory) factory = netDeviceClientFactory();
  client_ = factory(params_, sameThread, this, &messages_);
  if (params_.devParam) deviceVersion_ = params_.devParam->device.localVersion;
  // Devices of protocol 1.0 and later end a playback themselves, except
  // the 1.0 playback road, which needs the local end-time check; older
  // devices always need it.
  bool takeEndTime = true;
  if (demux::compareVersions(std::string_view(deviceVersion_).substr(0, 3), "1.0") >= 0) {
    takeEndTime = params_.sessionType == kSessionPlayback && params_.protocolVersion == "1.0";
  }
  if (takeEndTime && params_.args) {
    endTime_ = transport::fields::endTime(*params_.args);
    vutil::logPrint(vutil::kLogDebug, kTag, "update end time:%lld", static_cast<long long>(endTime_));
  }
}

// The client goes with the source; no stop is sent here (Stop does that).
DataSourceNetDevice::~DataSourceNetDevice() = default;

void DataSourceNetDevice::SetOutputQueues(int32_t programId, std::shared_ptr<vutil::container::ESBufferQueue> video,
                                          std::shared_ptr<vutil::container::ESBufferQueue> audio) {
  outputProgram_ = programId;
  videoOut_ = std::move(video);
  audioOut_ = std::move(audio);
  if (demux_) demux_->SetOutputQueues(programId, videoOut_.get(), audioOut_.get());
}

void DataSourceNetDevice::ReportStartFailed() {
  if (listener_ != nullptr) listener_->OnDataSourceStatus(dataId, -1, -1, vutil::kErrMediaOperationFailed);
}

int32_t DataSourceNetDevice::Start(const StartParams& params) {
  startParams_ = params;
  if (params.startTime != -1) {
    playTimeBase_ = params.startTime;
    clockBase_ = vutil::steadyClockMs();
  }
  sessionStatus_ = 2;
  if (listener_ != nullptr) listener_->OnSessionStatus(dataId, 2);
  if (!client_) {
    ReportStartFailed();
    return -2;
  }
  client_->SetDataBuffer(input_);
  if (client_->StartSession() != 0) {
    ReportStartFailed();
    return -2;
  }
  state_ = 1;
  return 0;
}

int32_t DataSourceNetDevice::Pause() {
  if (!client_ || client_->Pause() != 0) return -2;
  // The device time played so far stays counted; Resume restarts the
  // local clock from here.
  if (playTimeBase_ != -1 && clockBase_ != -1) playTimeBase_ += vutil::steadyClockMs() - clockBase_;
  state_ = 3;
  return 0;
}

int32_t DataSourceNetDevice::Resume() {
  if (!client_ || client_->Resume() != 0) return -2;
  // The paused time does not count towards the end time.
  clockBase_ = vutil::steadyClockMs();
  state_ = 1;
  return 0;
}

int32_t DataSourceNetDevice::ChangePlayOption(const PlayOptions& options) {
  if (!client_) return -2;
  if (options.startTime != -1) {
    startParams_.startTime = options.startTime;
    playTimeBase_ = options.startTime;
    clockBase_ = vutil::steadyClockMs();
  }
  if (options.endTime != -1) endTime_ = options.endTime;
  if (options.startTime != -1) seekBeyondEnd_ = endTime_ != -1 && options.startTime > endTime_;
  if (demux_) demux_->Reset(-1);
  if (inputEnded_) {
    // The earlier session has ended (a seek after the end): what is left of
    // it must not be played before the new position.
    if (input_) input_->Consume(input_->Size());
    inputEnded_ = false;
    if (client_->StartSession() != 0) {
      ReportStartFailed();
      return -2;
    }
  }
  if (client_->ChangePlayOption(options) != 0) return -2;
  state_ = 1;
  return 0;
}

int32_t DataSourceNetDevice::ChangeResolution(int32_t resolution) {
  if (!client_) return -2;
  if (demux_) demux_->Reset(-1);
  if (client_->ChangeResolution(resolution) != 0) return -2;
  state_ = 1;
  return 0;
}

int32_t DataSourceNetDevice::ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
  if (!client_ || client_->ChangeChannel(add, remove) != 0) return -2;
  state_ = 1;
  return 0;
}

int32_t DataSourceNetDevice::UpdatePlayTime(int64_t playTime) {
  if (inputEnded_) return 0;
  if (!client_) return -2;
  playTimeBase_ = playTime;
  clockBase_ = vutil::steadyClockMs();
  return client_->UpdatePlayTime(playTime) == 0 ? 0 : -2;
}

int32_t DataSourceNetDevice::SwitchConnectType() { return client_ && client_->SwitchConnectType() == 0 ? 0 : -2; }

int32_t DataSourceNetDevice::UpdateLifeTime() { return client_ && client_->UpdateLifeTime() == 0 ? 0 : -2; }

int32_t DataSourceNetDevice::Stop() {
  if (!client_) return -2;
  if (client_->StopSession(1) == -2) {
    // The stop waits for the pending start; OnSessionStatus confirms it.
    state_ = 4;
    return -1;
  }
  state_ = 5;
  return 0;
}

int32_t DataSourceNetDevice::Step() {
  DataSource::Step();
  if (endTime_ == -1 || playTimeBase_ == -1 || clockBase_ == -1 || inputEnded_ || state_ != 1) return 0;
  const int64_t elapsed = vutil::steadyClockMs() - clockBase_;
  if (endTime_ < playTimeBase_ + elapsed) {
    if (client_) client_->StopSession(1);
    vutil::logPrint(vutil::kLogDebug, kTag, "Reach end of stream by check utc time:%lld, end time:%lld, diff:%lld",
                    static_cast<long long>(playTimeBase_), static_cast<long long>(endTime_),
                    static_cast<long long>(elapsed));
    // Reported once: the session is stopping and the source is done.
    state_ = 5;
    if (listener_ != nullptr)
      listener_->OnDataSourceStatus(dataId, -1, 3, seekBeyondEnd_ ? vutil::kErrSeekBeyondEnd : 1);
  }
  return 0;
}

bool DataSourceNetDevice::GetStreamInfo(int32_t programId, MediaInfo* out) {
  if (!demux_ || out == nullptr) return false;
  *out = demux::initialMediaInfo();
  demux_->GetStreamInfo(programId, out);
  return true;
}

void DataSourceNetDevice::OnContentType(int32_t contentTypeCode) {
  if (!needDemux_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] no need demux ignore content type:%d", static_cast<void*>(this),
                    contentTypeCode);
    return;
  }
  const demux::DemuxChoice choice = demux::demuxForContentType(contentTypeCode, deviceVersion_);
  streamFormat_ = choice.streamFormat;
  // A demultiplexer made earlier stays: only the recorded format follows.
  if (demux_) return;
  auto made = demux::createDemux(choice, this);
  if (!made) return;
  if (choice.codec != -1 && streamFormat_ != kStreamFormatTS) videoCodec_ = choice.codec;
  InstallDemux(std::move(made), "Setup");
  if (videoOut_ || audioOut_) demux_->SetOutputQueues(outputProgram_, videoOut_.get(), audioOut_.get());
}

void DataSourceNetDevice::OnFirstData() {
  if (sessionStatus_ <= 2) {
    sessionStatus_ = 3;
    if (listener_ != nullptr) listener_->OnSessionStatus(dataId, 3);
  }
}

void DataSourceNetDevice::OnSessionStatus(int32_t finishCode) {
  inputEnded_ = true;
  if (state_ == 4) {
    state_ = 5;
    if (listener_ != nullptr) listener_->OnDataSourceStopped(dataId);
    return;
  }
  if (finishCode == kRestartSession) {
    if (client_ && client_->StartSession() == 0) {
      inputEnded_ = false;
    } else {
      ReportStartFailed();
    }
    return;
  }
  if (finishCode < 0) {
    Finish(-1, -1, finishCode);
    return;
  }
  if (demux_) {
    demux_->SetInputEnd();
  } else {
    Finish(-1, 2, 0);
  }
}

}  // namespace vmedia::player
