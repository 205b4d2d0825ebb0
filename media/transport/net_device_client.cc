#include "media/transport/net_device_client.h"

#include <utility>

#include "foundation/log.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

namespace {
constexpr const char* kTag = "NetDeviceClient";

template <typename T>
const T* as(const SessionInfo& info) {
  return dynamic_cast<const T*>(&info);
}
}  // namespace

NetDeviceClient::NetDeviceClient(const SessionParam& param, bool sameThread, Callback* callback,
                                 NetDeviceService* service)
    : sameThread_(sameThread),
      param_(param),
      callback_(callback),
      service_(service != nullptr ? service : &NetDeviceService::Instance()) {
  if (!param_.args) param_.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
}

NetDeviceClient::~NetDeviceClient() {
  const bool mustStop = started_ && !finished_;
  // Reports caused by the stop below must find the client gone.
  linker_.reset();
  if (mustStop) service_->PostStopSession(key_, 1, sameThread_);
}

int NetDeviceClient::StartSession() {
  if (param_.devParam) {
    const auto& dev = *param_.devParam;
    vutil::logPrint(vutil::kLogVerbose, kTag, "Start session: stream:%s, relay:%s, p2p:%s, ssl:%s",
                    fields::streamVersion(dev).c_str(), fields::relayVersion(dev).c_str(),
                    fields::p2pVersion(dev).c_str(), fields::sslVersion(dev).c_str());
  }
  if (!linker_) {
    linker_ = std::make_shared<SessionLinker>();
    linker_->id = nextLinkerId();
    linker_->dataBuffer = dataBuffer_;
    // The callbacks run on the master thread; they read nothing of the
    // client there but what they captured now.
    Route route{sameThread_, callbackQueue_, this, alive_, service_};
    std::weak_ptr<SessionLinker> weak = linker_;
    linker_->onSessionInfo = [route, weak](std::shared_ptr<const SessionInfo> info) {
      if (!weak.lock()) return;
      // A start result that finds its client gone names a session nobody
      // else will ever stop.
      std::function<void()> gone;
      if (const auto* id = info && info->kind == kInfoSessionId ? as<SessionIDInfo>(*info) : nullptr) {
        gone = [service = route.service, key = id->key] { service->PostStopSession(key, 1, false); };
      }
      route.Deliver([info](NetDeviceClient& client) { client.OnSessionInfo(info); }, std::move(gone));
    };
    linker_->onStreamInfo = [route, weak](StreamInfoType type, const StreamInfoList& list) {
      if (!weak.lock()) return;
      route.Deliver([type, list](NetDeviceClient& client) { client.OnStreamInfo(type, list); });
    };
    linker_->onFinish = [route, weak](int32_t code) {
      if (!weak.lock()) return;
      route.Deliver([code](NetDeviceClient& client) { client.OnFinish(code); });
    };
    linker_->onData = dataCallback_;
  }
  finished_ = false;
  started_ = false;
  auto posted = service_->PostStartSession(param_, linker_, sameThread_);
  if (!posted.ok()) {
    finished_ = true;
    return -1;
  }
  startSeq_ = static_cast<uint32_t>(posted.value());
  return 0;
}

void NetDeviceClient::Route::Deliver(std::function<void(NetDeviceClient&)> call, std::function<void()> gone) const {
  if (sameThread) {
    call(*client);
    return;
  }
  if (queue == nullptr) return;
  auto message = vutil::container::makeCallbackMessage();
  message->callback = [alive = alive, client = client, call = std::move(call),
                       gone = std::move(gone)](std::shared_ptr<vutil::container::Message>) {
    if (alive.lock()) {
      call(*client);
    } else if (gone) {
      gone();
    }
  };
  queue->Push(std::move(message));  // a full queue drops the report, as it drops any
}

int NetDeviceClient::StopSession(int32_t flag) {
  if (finished_) return 0;
  stopRequested_ = true;
  if (!started_) {
    stopDeferred_ = true;
    vutil::logPrint(vutil::kLogVerbose, kTag, "wait get session finish, will stop session after get session finish");
    return -2;
  }
  if (service_->PostStopSession(key_, flag, sameThread_) != 0) return -1;
  return finished_ ? 0 : -2;
}

int NetDeviceClient::ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
  if (!started_) return -1;
  return service_->PostChangeChannel(key_, add, remove, sameThread_);
}

int NetDeviceClient::ChangePlayOption(const PlayOptions& options) {
  options.ApplyTo(param_);
  if (!started_) return -1;
  return service_->PostChangePlayOption(key_, options, sameThread_);
}

int NetDeviceClient::ChangeResolution(int32_t resolution) {
  fields::resolution(*param_.args) = resolution;
  if (!started_) return -1;
  return service_->PostChangeResolution(key_, resolution, sameThread_);
}

int NetDeviceClient::Pause() { return started_ ? service_->PostPause(key_, sameThread_) : -1; }
int NetDeviceClient::Resume() { return started_ ? service_->PostResume(key_, sameThread_) : -1; }
int NetDeviceClient::SwitchConnectType() { return started_ ? service_->PostSwitchConnectType(key_, sameThread_) : -1; }
int NetDeviceClient::UpdateLifeTime() { return started_ ? service_->PostUpdateLifeTime(key_, sameThread_) : -1; }
int NetDeviceClient::UpdatePlayTime(int64_t playTime) {
  return started_ ? service_->PostUpdatePlayTime(key_, playTime, sameThread_) : -1;
}

SessionDescriptor NetDeviceClient::Describe() const {
  SessionDescriptor d;
  if (param_.devParam) d.deviceId = fields::deviceId(*param_.devParam);
  if (param_.args) d.channels = fields::channels(*param_.args);
  d.sessionType = param_.sessionType;
  return d;
}

void NetDeviceClient::OnFinish(int32_t code) {
  finished_ = true;
  finishCode_ = code;
  if (callback_ != nullptr) callback_->OnSessionStatus(code);
}

void NetDeviceClient::OnStreamInfo(StreamInfoType type, const StreamInfoList& list) {
  if (auto listener = businessListener_.lock()) listener->OnStreamInfo(Describe(), type, list);
}

void NetDeviceClient::OnSessionInfo(const std::shared_ptr<const SessionInfo>& info) {
  if (!info) return;
  switch (info->kind) {
    case kInfoSessionId: {
      const auto* id = as<SessionIDInfo>(*info);
      if (id == nullptr) return;
      key_ = id->key;
      started_ = true;
      if (stopDeferred_) {
        stopDeferred_ = false;
        if (!finished_) {
          stopRequested_ = true;
          service_->PostStopSession(key_, 1, sameThread_);
        }
      }
      break;
    }
    case kInfoSessionIdChanged: {
      const auto* id = as<SessionIDInfo>(*info);
      if (id == nullptr) return;
      key_ = id->key;
      break;
    }
    case kInfoContentType: {
      const auto* type = as<ContentTypeInfo>(*info);
      if (type == nullptr) return;
      if (callback_ != nullptr) callback_->OnContentType(type->contentType);
      break;
    }
    case kInfoConnectStatus: {
      const auto* status = as<ConnectStatusInfo>(*info);
      if (status == nullptr) return;
      if (playStatListener_ != nullptr) {
        if (status->status == 1) playStatListener_->OnSwitchEnded(Describe());
        if (status->status == 2) playStatListener_->OnConnectionRestored(Describe());
        if (status->status == 3) playStatListener_->OnDataResumed(Describe());
      }
      break;
    }
    case kInfoFirstData:
      if (callback_ != nullptr) callback_->OnFirstData();
      break;
    case kInfoResolution: {
      const auto* resolution = as<ResolutionInfo>(*info);
      if (resolution == nullptr) return;
      fields::resolution(*param_.args) = resolution->resolution;
      break;
    }
    default:
      break;
  }
  auto listener = businessListener_.lock();
  if (!listener) return;
  const SessionInfo& i = *info;
  switch (info->kind) {
    case kInfoConnectStatistics:
      if (const auto* r = as<ConnectStatisticsInfo>(i)) listener->OnConnectStatistics(Describe(), *r);
      break;
    case kInfoP2P:
      if (const auto* r = as<SessionP2PInfo>(i)) listener->OnP2PInfo(Describe(), *r);
      break;
    case kInfoP2PSwitch:
      if (const auto* r = as<P2PSwitchInfo>(i)) listener->OnP2PSwitch(Describe(), *r);
      break;
    case kInfoConnectType:
      if (const auto* r = as<ConnectTypeInfo>(i)) listener->OnConnectType(Describe(), r->connectType);
      break;
    case kInfoPlayType:
    case kInfoPlayTypeAgain:
      if (as<PlayTypeInfo>(i) != nullptr) listener->OnPlayType(Describe());
      break;
    case kInfoResolution:
      if (const auto* r = as<ResolutionInfo>(i)) listener->OnResolution(Describe(), r->resolution);
      break;
    case kInfoGreeterFileId:
      if (const auto* r = as<FileIDInfo>(i)) listener->OnGreeterFileId(Describe(), r->fileId);
      break;
    case kInfoPictureFileId:
      if (const auto* r = as<FileIDInfo>(i)) listener->OnPictureFileId(Describe(), r->fileId);
      break;
    case kInfoPlaybackRefused:
      listener->OnPlaybackRefused(Describe());
      break;
    default:
      break;
  }
}

}  // namespace vmedia::transport
