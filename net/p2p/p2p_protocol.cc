#include "net/p2p/p2p_protocol.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/service_gateway.h"
#include "net/p2p/biz_cloud_request.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

const char* getRelayApiPath(int32_t requestType) {
  switch (requestType) {
    case 1:
      return "/wexa/relayPlayback/v1/getPlaybackUrl";
    case 2:
      return "/wexa/relayPreview/v1/getBidirectionStreamUrl";
    case 3:
      return "/wexa/relayPlayback/v1/getDownloadUrl";
    default:
      return "/wexa/relayPreview/v1/getPreviewUrl";
  }
}

P2PProtocol::P2PProtocol() : var_(std::make_shared<P2PProtocolVar>()) {}

P2PProtocol::~P2PProtocol() { queue_.Clear(); }

int32_t P2PProtocol::PipeId() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

std::optional<int32_t> P2PProtocol::Init(std::shared_ptr<P2PParams> params,
                                         std::shared_ptr<const P2PClientInfo> clientInfo,
                                         std::shared_ptr<const P2PServerInfo> serverInfo) {
  params_ = std::move(params);
  clientInfo_ = std::move(clientInfo);
  serverInfo_ = std::move(serverInfo);
  if (params_ && params_->trustee) {
    PrepareTrusteeToken();
  } else if (params_ && params_->shareKind != 0) {
    PrepareSharerToken();
  } else {
    PrepareOwnToken();
  }
  FillClientDescription();
  return std::nullopt;
}

int64_t P2PProtocol::GetNextTimeout() {
  if (queue_.Size() > 0) return 0;
  const int64_t timer = timer_.load(std::memory_order_acquire);
  if (waitTarget_ < kStageCustom) return timer;
  const int64_t left = std::max<int64_t>(0, waitStart_ + waitDuration_ - vutil::steadyClockMs());
  return std::min(timer, left);
}

void P2PProtocol::MapError(int32_t code, int32_t* out, int32_t* outExtra) {
  if (code == kErrP2PHttpStatus) {
    *out = httpStatus_;
    *outExtra = httpStatusExtra_;
    return;
  }
  *out = code;
}

void P2PProtocol::SetSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  semaphore_ = std::move(semaphore);
  queue_.SetDataSignal(semaphore_);
}

bool P2PProtocol::PostMsg(std::shared_ptr<vutil::container::Message> message) {
  // Due before the push wakes the consumer, so that it never sleeps on a
  // stale timer.
  timer_.store(0, std::memory_order_release);
  return queue_.Push(std::move(message));
}

void P2PProtocol::PrepareTrusteeToken() { var_->tokenMode = 2; }
void P2PProtocol::PrepareSharerToken() { var_->tokenMode = 1; }
void P2PProtocol::PrepareOwnToken() { var_->tokenMode = 0; }

void P2PProtocol::FillClientDescription() {
  if (clientInfo_) var_->clientDescription = clientInfo_->appId + " " + clientInfo_->hostVersion;
}

std::string P2PProtocol::StageName(uint32_t stage) {
  switch (stage) {
    case kStageIdle:
      return "Idle";
    case kStageFinish:
      return "Finish";
    case kStageError:
      return "Error";
    case kStageWait:
      return "Wait";
    case kStageCustom:
      return "Custom";
    default:
      return "unknown";
  }
}

void P2PProtocol::ChangeStage(uint32_t newStage) {
  if (stage_ != kStageWait && newStage != kStageWait) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] change stage from %d(%s) to %d(%s)\n", PipeId(),
                    static_cast<void*>(this), static_cast<int>(stage_), StageName(stage_).c_str(),
                    static_cast<int>(newStage), StageName(newStage).c_str());
  }
  if (newStage == kStageWait && stage_ != kStageWait) savedStage_ = stage_;
  stage_ = newStage;
  if (newStage == kStageError || newStage == kStageWait) {
    timer_.store(kNoDeadline, std::memory_order_release);
  } else {
    timer_.store(0, std::memory_order_release);
    if (auto logInfo = GetLogInfo()) logInfo->currentStage = static_cast<int32_t>(newStage);
  }
}

void P2PProtocol::WaitStage(uint32_t nextStage, int64_t durationMs, bool clearQueue) {
  if (stage_ == kStageError) return;
  ChangeStage(kStageWait);
  // Asking again for the same target keeps the wait that already runs.
  if (nextStage != waitTarget_) waitStart_ = vutil::steadyClockMs();
  waitTarget_ = nextStage;
  waitDuration_ = durationMs;
  clearOnExpiry_ = clearQueue;
}

void P2PProtocol::ClearWait() {
  waitTarget_ = kStageFinish;
  waitDuration_ = 0;
  waitStart_ = 0;
}

void P2PProtocol::ResetStage(bool keepStage) {
  if (!keepStage) stage_ = kStageIdle;
  ClearWait();
  queue_.Clear();
}

uint32_t P2PProtocol::CurrentStage() const {
  if (stage_ == kStageWait && savedStage_ != kStageIdle) return savedStage_;
  return stage_;
}

StepCode P2PProtocol::Step(uint32_t firstStage) {
  if (stage_ == kStageIdle && firstStage > 0) ChangeStage(firstStage);
  if (waitTarget_ > kStageWait && vutil::steadyClockMs() - waitStart_ >= waitDuration_) {
    if (stage_ > kStageError) {
      ChangeStage(waitTarget_);
      if (clearOnExpiry_) queue_.Clear();
    }
    ClearWait();
  }
  std::shared_ptr<vutil::container::Message> message;
  while (queue_.TryPopFront(&message)) {
    auto callbackMessage = std::dynamic_pointer_cast<vutil::container::CallbackMessage>(message);
    if (callbackMessage && callbackMessage->callback) callbackMessage->callback(message);
  }
  if (stage_ == kStageFinish) return std::nullopt;
  if (stage_ == kStageError) return errorCode_;
  return kStepAgain;
}

std::optional<int32_t> P2PProtocol::SendToGateway(const std::string& serviceName,
                                                  std::shared_ptr<vnet::gateway::Request> request) {
  std::shared_ptr<P2PProtocol> self = weak_from_this().lock();
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway = serverInfo_ ? serverInfo_->gateway : nullptr;
  if (!self || !gateway) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] cannot send to the gateway: %s\n", PipeId(),
                    static_cast<void*>(this), self ? "no gateway" : "not under shared ownership");
    errorCode_ = kErrP2PMissingObject;
    ChangeStage(kStageError);
    return kErrP2PMissingObject;
  }
  std::weak_ptr<P2PProtocol> weak = self;
  vnet::gateway::RequestDelegate delegate([weak](uint32_t id, vnet::gateway::Error error,
                                                 const std::shared_ptr<vnet::gateway::Response>& response,
                                                 std::shared_ptr<std::string> body) {
    std::shared_ptr<P2PProtocol> protocol = weak.lock();
    if (!protocol) {
      vutil::logPrint(vutil::kLogDebug, kTag, "answer %u came after its protocol was gone; dropped\n",
                      static_cast<unsigned>(id));
      return;
    }
    auto message = std::make_shared<P2PProtocolHttpMsg>();
    message->errorCode = error.code;
    message->body = std::move(body);
    if (auto* http = dynamic_cast<vnet::gateway::HTTPResponse*>(response.get())) {
      message->response = std::make_shared<vnet::gateway::HTTPResponse>(
          std::make_pair(http->statusCode, http->subStatusCode), http->headers);
    }
    protocol->DeliverResponse(std::move(message));
  });
  gateway->SendRequestWithType(serviceName, std::move(request), kGatewayRequestType, std::move(delegate));
  ChangeStage(kStageWait);
  return std::nullopt;
}

void P2PProtocol::DeliverResponse(std::shared_ptr<P2PProtocolHttpMsg> message) {
  std::weak_ptr<P2PProtocol> weak = weak_from_this();
  message->callback = [weak](const std::shared_ptr<vutil::container::Message>& queued) {
    std::shared_ptr<P2PProtocol> protocol = weak.lock();
    if (!protocol) return;
    protocol->HandleHttpMsg(static_cast<const P2PProtocolHttpMsg&>(*queued));
  };
  PostMsg(std::move(message));
}

void P2PProtocol::HandleHttpMsg(const P2PProtocolHttpMsg& message) {
  bool checkStage = true;
  if (stage_ == kStageWait) {
    if (savedStage_ != kStageIdle) {
      stage_ = savedStage_;
    } else {
      checkStage = false;
    }
  }
  if (checkStage && (stage_ == kStageIdle || stage_ == kStageFinish || stage_ == kStageError)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] stage: %d(%s), no need to handle msg\n", PipeId(),
                    static_cast<void*>(this), static_cast<int>(stage_), StageName(stage_).c_str());
    return;
  }
  if (message.errorCode != 0) {
    OnGatewayError(message);
    return;
  }
  if (!message.response) {
    errorCode_ = kErrP2PNoResponse;
    ChangeStage(kStageError);
    return;
  }
  const StepCode result = CheckHttpResponse(*message.response);
  const int32_t r = stepValue(result);
  if (r >= 0 && r != kStepExit) {
    OnHttpMessage(message);
  } else if (r == kStepExit) {
    return;
  } else if (r == kErrP2PHttpStatus) {
    errorCode_ = kErrP2PHttpStatus;
    // The first status seen is the one reported, across retries.
    if (httpStatus_ == 0) httpStatus_ = message.response->statusCode;
    httpStatusExtra_ = message.response->subStatusCode;
    ChangeStage(kStageError);
  } else {
    errorCode_ = r;
    ChangeStage(kStageError);
  }
}

std::optional<int32_t> P2PProtocol::OnGatewayError(const P2PProtocolHttpMsg& message) {
  errorCode_ = message.errorCode;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] stage: %d(%s), get errorCode from gateway, errorCode: %d\n", PipeId(),
                  static_cast<void*>(this), static_cast<int>(stage_), StageName(stage_).c_str(), errorCode_);
  ChangeStage(kStageError);
  return std::nullopt;
}

std::optional<int32_t> P2PProtocol::SendCloudRequest(std::shared_ptr<std::string> body, const std::string& path) {
  auto request = std::make_shared<vnet::gateway::ZELCloudRequest>();
  request->timeoutMs = kCloudRequestTimeoutMs;
  request->path = path;
  request->body = std::move(body);
  return SendToGateway(serverInfo_ ? serverInfo_->cloudServiceName : std::string(), std::move(request));
}

std::optional<int32_t> P2PProtocol::PostHttpMsg(std::shared_ptr<std::string> body) {
  if (!params_) return kErrP2PMissingObject;
  std::shared_ptr<vnet::gateway::Request> request;
  if (params_->relayMode != 0) {
    auto config = std::make_shared<vnet::gateway::DeviceConfigRequest>();
    // The device-configuration service queues by this key and refuses a
    // request without one; nothing gives the pipe a key of its own, so
    // the device's identifier names its queue, as on the other branch.
    config->deviceKey = params_->deviceConfigKey.empty() ? params_->deviceId : params_->deviceConfigKey;
    config->deviceId = params_->deviceId;
    config->route = var_->configRoute;
    if (config->route == vnet::gateway::DeviceGenericConfigRequest::kRouteLocal) {
      config->deviceToken = params_->localCredential;
    }
    // The token mode picks the passthrough; the sharer's one carries the
    // share text.
    config->passthroughKind = var_->tokenMode;
    if (var_->tokenMode == 1) config->shareList = std::make_shared<std::string>(params_->shareString);
    config->body = std::move(body);
    request = std::move(config);
  } else {
    auto config = std::make_shared<vnet::gateway::ZELDeviceConfigRequest>();
    const bool hasParent = !params_->parentDeviceId.empty() && params_->parentDeviceId != "0";
    config->deviceId = hasParent ? params_->parentDeviceId : params_->deviceId;
    config->route = vnet::gateway::DeviceGenericConfigRequest::kRouteCloudPassthrough;
    config->body = std::move(body);
    request = std::move(config);
  }
  return SendToGateway(serverInfo_ ? serverInfo_->deviceConfigServiceName : std::string(), std::move(request));
}

std::optional<int32_t> P2PProtocol::RequestRelayServer(const std::string& host, int32_t port,
                                                       std::shared_ptr<std::string> body, const std::string& shareId) {
  auto request = std::make_shared<BizCloudRequest>();
  request->kind = 1;
  request->serviceName = "relayMaster";
  request->methodName = "getRelayServerKey";
  request->path.clear();
  request->host = host;
  request->port = port;
  request->body = std::move(body);
  if (params_ && params_->trustee) {
    request->trustee = true;
  } else if (params_ && params_->shareKind != 0) {
    request->shareId = shareId;
  }
  return SendToGateway(serverInfo_ ? serverInfo_->bizServiceName : std::string(), std::move(request));
}

}  // namespace vnet::p2p
