#include "net/p2p/relay/relay_ver1_protocol.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "net/aio/runner_pool.h"
#include "net/gateway/device_config_request.h"
#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

// One number per relay protocol initialised; the "pipeManager" thread is
// the only one that initialises protocols.
uint64_t gRelayClientCounter = 0;

bool containsText(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

RelayVer1Protocol::RelayVer1Protocol(std::shared_ptr<RelayVer1ProtocolVar> var) : var_(std::move(var)) {
  SetVariables(var_);
}

void RelayVer1Protocol::EnterStage(uint32_t stage) {
  idleInWait_ = stage == kStageWait;
  ChangeStage(stage);
}

void RelayVer1Protocol::WaitThen(uint32_t stage, int64_t durationMs, bool clearQueue) {
  WaitStage(stage, durationMs, clearQueue);
  idleInWait_ = Stage() == kStageWait;
}

StepCode RelayVer1Protocol::StepFrom(uint32_t firstStage) {
  const StepCode stepped = Step(firstStage);
  idleInWait_ = Stage() == kStageWait;
  return stepped;
}

RelayVer1Protocol::~RelayVer1Protocol() {
  streamClient_.reset();
  heartbeatClient_.reset();
}

int32_t RelayVer1Protocol::PipeNumber() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

std::optional<int32_t> RelayVer1Protocol::Init(std::shared_ptr<P2PParams> params,
                                               std::shared_ptr<const P2PClientInfo> clientInfo,
                                               std::shared_ptr<const P2PServerInfo> serverInfo) {
  if (!params || !clientInfo || !serverInfo) return kErrP2PMissingObject;
  clientCopy_ = *clientInfo;
  P2PProtocol::Init(std::move(params), std::move(clientInfo), std::move(serverInfo));
  if (!streamParamsGiven_) relay_ = std::make_shared<RelayStreamParams>(streamParamsFrom(*params_));
  var_->initialised = 1;
  // The device-service route asks the device through the cloud: a relay
  // pipe knows no LAN address of the device to send its requests to.
  var_->configRoute = vnet::gateway::DeviceGenericConfigRequest::kRouteCloudPassthrough;
  if (!params_->relayHttpAddress.empty() && !normaliseRelayAddress(&params_->relayHttpAddress, 80)) {
    return kErrP2PNoResponse;
  }
  if (!relay_->relayHttpsAddress.empty() && !normaliseRelayAddress(&relay_->relayHttpsAddress, 443)) {
    return kErrP2PNoResponse;
  }
  var_->host = relay_->relayHttpsAddress;
  std::string host;
  int32_t port = 0;
  if (splitRelayAddress(var_->host, 443, &host, &port)) var_->platformRelayHost = host;
  var_->playerId = clientCopy_.terminalId + std::to_string(gRelayClientCounter++);
  FillClientDescription();
  return std::nullopt;
}

void RelayVer1Protocol::PrepareOwnToken() {
  var_->token = serverInfo_ ? serverInfo_->token : std::string();
  var_->tokenMode = 0;
}

void RelayVer1Protocol::PrepareTrusteeToken() {
  var_->token = (serverInfo_ ? serverInfo_->token : std::string()) + ";tokenType=trusteeAppToken";
  var_->tokenMode = 2;
}

void RelayVer1Protocol::PrepareSharerToken() {
  const Json share = parseJson(params_ ? params_->shareInfo : std::string());
  if (!share.is_array() || share.empty()) return;
  const std::string* shareId = jsonString(share.front(), "shareId");
  if (shareId == nullptr) return;
  var_->shareId = *shareId;
  var_->token = (serverInfo_ ? serverInfo_->token : std::string()) + ";tokenType=sharerAppToken;shareId=" + *shareId;
  var_->tokenMode = 1;
}

void RelayVer1Protocol::FillClientDescription() {
  P2PProtocol::FillClientDescription();
  var_->clientSystem = var_->clientDescription;
  var_->userAgent = "Client=" + var_->clientSystem + "/" + var_->version;
}

std::string RelayVer1Protocol::StageName(uint32_t stage) {
  switch (stage) {
    case kStageGetRelayServer:
      return "Get relay server";
    case kStageRequestRelay:
      return "Request relay";
    case kStageIsRelayReady:
      return "Is relay ready";
    case kStageStream:
      return "Stream";
    case kStageHeartbeat:
      return "Heartbeat";
    case kStageDisconnect:
      return "Disconnect";
    case kStagePreLifetime:
      return "Pre post connect life time";
    case kStagePreRelayConnect:
      return "Pre relay connect";
    default:
      return P2PProtocol::StageName(stage);
  }
}

void RelayVer1Protocol::MapError(int32_t code, int32_t* out, int32_t* outExtra) {
  if (code == kErrP2PConnectTimeout) {
    *out = httpStatus_ == 410 ? vutil::kErrP2PRelayGone : kErrP2PConnectTimeout;
    httpStatus_ = *out;
    return;
  }
  if (code == kErrP2PHttpStatus) {
    *out = httpStatus_;
    *outExtra = httpStatusExtra_;
    return;
  }
  *out = code;
}

void RelayVer1Protocol::FailWith(int32_t code) {
  SetErrorCode(code);
  EnterStage(kStageError);
}

void RelayVer1Protocol::FailWithStatus(int32_t status) {
  // The first status seen is the one reported, across retries.
  if (httpStatus_ == 0) httpStatus_ = status;
  FailWith(kErrP2PHttpStatus);
}

bool RelayVer1Protocol::IsPreRelay() { return params_ && params_->preConnect && !var_->preRelayUsed; }

bool RelayVer1Protocol::HasOpenClient() const {
  if (params_ && params_->preConnect) return streamClient_ != nullptr;
  return heartbeatClient_ != nullptr;
}

// ---- negotiation with the platform (stages 302, 303) ----

StepCode RelayVer1Protocol::StepGetRelayServer() {
  EnterStage(kStageFinish);
  return std::nullopt;
}

StepCode RelayVer1Protocol::StepNotifyPeer() { return StepNegotiation(); }

StepCode RelayVer1Protocol::StepNegotiation() {
  const StepCode stepped = StepFrom(kStageRequestRelay);
  if (stepValue(stepped) != kStepAgain) return stepped;
  const int32_t platform = params_->relayMode;
  if (Stage() == kStageRequestRelay) {
    if (platform == 1) {
      std::string host;
      int32_t port = 443;
      std::string path;
      if (!vutil::parseUrl(relay_->requestUrl, &host, &port, &path)) {
        FailWith(kErrP2PNoResponse);
        return ErrorCode();
      }
      SendCloudRequest(std::make_shared<std::string>(), path);
    } else {
      auto body = std::make_shared<std::string>();
      const int32_t built = platform == 0 ? buildCloudRequestBody(*params_, *relay_, *var_, clientCopy_, body.get())
                                          : BuildRequestRelayBody(body.get());
      if (built != vutil::kOk) {
        FailWith(kErrP2PReplyNotJson);
        return ErrorCode();
      }
      if (platform == 0) {
        SendCloudRequest(std::move(body), getRelayApiPath(params_->streamType));
      } else {
        PostHttpMsg(std::move(body));
      }
    }
  } else if (Stage() == kStageIsRelayReady) {
    auto body = std::make_shared<std::string>();
    int32_t built = vutil::kOk;
    if (platform == 0) {
      built = buildCloudReadyBody(*var_, body.get());
    } else if (platform == 1) {
      built = buildVmsReadyBody(*var_, body.get());
    } else {
      built = BuildRelayReadyBody(body.get());
    }
    if (built != vutil::kOk) {
      FailWith(kErrP2PReplyNotJson);
      return ErrorCode();
    }
    if (platform == 0) {
      SendCloudRequest(std::move(body), "/wexa/relay/v1/getUrlAgain");
    } else if (platform == 1) {
      // The next answer brings both again.
      var_->sessionId.clear();
      var_->token.clear();
      SendCloudRequest(std::move(body), "/vms/open/webServer/v1/requestRelayUrlAgain");
    } else {
      PostHttpMsg(std::move(body));
    }
  }
  if (Stage() == kStageError) return ErrorCode();
  return kStepAgain;
}

void RelayVer1Protocol::OnNegotiationAnswer(const P2PProtocolHttpMsg& message) {
  const uint32_t stage = Stage();
  if (message.response->statusCode != 200) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] got %d when notify peer\n", PipeNumber(),
                    static_cast<void*>(this), message.response->statusCode);
    httpStatusExtra_ = message.response->subStatusCode;
    FailWithStatus(message.response->statusCode);
    return;
  }
  const int32_t platform = params_->relayMode;
  const bool readiness = stage == kStageIsRelayReady;
  int32_t code = vutil::kOk;
  if (platform == 0) {
    code = readCloudAnswer(message.body.get(), readiness, var_.get());
  } else if (platform == 1) {
    std::string uuid;
    code = readVmsAnswer(message.body.get(), var_.get(), &uuid);
    if (code == vutil::kOk) clientCopy_.terminalId = uuid;
  } else {
    code = readiness ? ReadRelayReadyAnswer(message.body.get()) : ReadRequestRelayAnswer(message.body.get());
  }
  if (!readiness) {
    if (code == vutil::kOk || code == kPlatformRelayPreparing) {
      var_->retryCount = 0;
      EnterStage(var_->ready ? static_cast<uint32_t>(kStageFinish) : static_cast<uint32_t>(kStageIsRelayReady));
    } else if (code == kPlatformRetryOnce && !relay_->requestRetried) {
      relay_->requestRetried = true;
      params_->requestRetried = true;
      WaitThen(kStageRequestRelay, 0, true);
    } else {
      FailWith(code);
    }
    return;
  }
  if (code != vutil::kOk && code != kPlatformRelayPreparing) {
    FailWith(code);
  } else if (var_->ready) {
    EnterStage(kStageFinish);
  } else {
    WaitThen(kStageIsRelayReady, kReadyPollMs, true);
  }
}

// ---- client events ----

void RelayVer1Protocol::InstallClientCallbacks(const std::shared_ptr<P2PHTTPClient>& client, bool wantConnected,
                                               bool rawMode) {
  if (!client) return;
  std::weak_ptr<P2PProtocol> weakSelf = weak_from_this();
  std::weak_ptr<P2PHTTPClient> weakClient = client;
  vnet::aio::HttpCallbacks callbacks;
  callbacks.onError = [weakSelf, weakClient](int code) {
    auto self = std::static_pointer_cast<RelayVer1Protocol>(weakSelf.lock());
    auto c = weakClient.lock();
    if (!self || !c) return;
    auto message = std::make_shared<RelayProtocolMsg>();
    message->errorCode = code;
    message->extra = c;
    self->DeliverResponse(std::move(message));
  };
  callbacks.onData = [weakSelf, weakClient](const char* data, int length) {
    // Bytes the client put into the receive buffer are the pipe's, not an
    // answer for the protocol.
    if (data == nullptr) return;
    auto self = std::static_pointer_cast<RelayVer1Protocol>(weakSelf.lock());
    auto c = weakClient.lock();
    if (!self || !c) return;
    auto message = std::make_shared<RelayProtocolMsg>();
    const vnet::aio::HttpStatus status = c->GetStatusCode();
    message->response = std::make_shared<vnet::gateway::HTTPResponse>(
        std::make_pair(status.statusCode, status.subStatusCode), c->GetResponseHeaders());
    message->body = std::make_shared<std::string>(data, static_cast<size_t>(std::max(length, 0)));
    message->extra = c;
    self->DeliverResponse(std::move(message));
  };
  if (wantConnected) {
    callbacks.onConnected = [weakSelf, weakClient]() {
      auto self = std::static_pointer_cast<RelayVer1Protocol>(weakSelf.lock());
      auto c = weakClient.lock();
      if (!self || !c) return;
      auto message = std::make_shared<RelayProtocolMsg>();
      message->extra = c;
      message->callback = [again = weakSelf](const std::shared_ptr<vutil::container::Message>& queued) {
        auto protocol = std::static_pointer_cast<RelayVer1Protocol>(again.lock());
        if (protocol) protocol->OnClientConnected(static_cast<RelayProtocolMsg&>(*queued).extra);
      };
      self->PostMsg(std::move(message));
    };
  }
  client->SetCallbacks(callbacks, rawMode);
}

int32_t RelayVer1Protocol::ConnectClient(const std::shared_ptr<P2PHTTPClient>& client, bool wantConnected) {
  if (!client) return kErrP2PMissingObject;
  std::string host;
  int32_t port = 443;
  if (!splitRelayAddress(var_->host, 443, &host, &port)) return kErrP2PNoResponse;
  InstallClientCallbacks(client, wantConnected, false);
  // The certificate must carry the relay's name (or address); an IP literal
  // names itself.
  int32_t family = 0;
  const std::string name = vutil::isValidIp(host, &family) ? host : std::string();
  return client->ConnectWithCommonName(host, port, name);
}

void RelayVer1Protocol::OnClientConnected(const std::shared_ptr<void>& client) {
  if (!client || client != std::static_pointer_cast<void>(streamClient_)) return;
  if (IsPreRelay() && CurrentStage() == kStageStream) EnterStage(kStageFinish);
}

bool RelayVer1Protocol::FromDroppedClient(const P2PProtocolHttpMsg& message) {
  const auto* relayMessage = dynamic_cast<const RelayProtocolMsg*>(&message);
  if (relayMessage == nullptr || !relayMessage->extra) return false;  // the platform's answer
  const std::shared_ptr<void>& client = relayMessage->extra;
  if (client == std::static_pointer_cast<void>(streamClient_) ||
      client == std::static_pointer_cast<void>(heartbeatClient_)) {
    return false;
  }
  // A client this protocol let go (a redirect, a retry) may still report
  // its last bytes or its close: that is not the current connection's news.
  // The stage stays as it was: back to Wait when it was waiting.
  if (idleInWait_) ChangeStage(kStageWait);
  return true;
}

std::optional<int32_t> RelayVer1Protocol::OnGatewayError(const P2PProtocolHttpMsg& message) {
  if (FromDroppedClient(message)) return std::nullopt;
  const uint32_t stage = Stage();
  const auto* relayMessage = dynamic_cast<const RelayProtocolMsg*>(&message);
  const std::shared_ptr<void> client = relayMessage ? relayMessage->extra : nullptr;
  if (stage == kStageDisconnect) {
    EnterStage(kStageFinish);
    return std::nullopt;
  }
  if (stage == kStageHeartbeat) {
    if (client && client == std::static_pointer_cast<void>(heartbeatClient_)) {
      heartbeatClient_.reset();
      RetryHeartbeatLater();
      return std::nullopt;
    }
    FailWith(message.errorCode);
    return std::nullopt;
  }
  if (stage == kStagePreLifetime) {
    lifetimeRequestPending_ = false;
    streamOrderArrived_ = false;
    if (!IsPreRelay()) return std::nullopt;
    // A pre-connected relay whose connection died would otherwise poll
    // forever and still count as connected.
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] connect life time recv error: %d\n", PipeNumber(),
                    static_cast<void*>(this), message.errorCode);
    DropStreamClient();
    FailWith(message.errorCode);
    return std::nullopt;
  }
  return P2PProtocol::OnGatewayError(message);
}

void RelayVer1Protocol::OnHttpMessage(const P2PProtocolHttpMsg& message) {
  if (FromDroppedClient(message)) return;
  const uint32_t stage = Stage();
  if (OnExtraStageAnswer(message)) return;
  switch (stage) {
    case kStageRequestRelay:
    case kStageIsRelayReady:
      OnNegotiationAnswer(message);
      return;
    case kStageStream:
    case kStagePreRelayConnect:
      OnStreamAnswer(message);
      return;
    case kStageHeartbeat:
      OnHeartbeatAnswer(*message.response);
      return;
    case kStagePreLifetime:
      OnLifetimeAnswer(message);
      return;
    case kStageDisconnect:
      if (!IsStopAnswer(message)) {
        // A heartbeat that was in flight when the stop came: finishing on
        // its answer would leave the relay serving a stream nobody reads.
        if (stopCommandSent_) EnterStage(kStageWait);
        return;
      }
      EnterStage(kStageFinish);
      return;
    default:
      return;
  }
}

bool RelayVer1Protocol::IsStopAnswer(const P2PProtocolHttpMsg& message) const {
  if (!stopCommandSent_) return false;
  if (!message.response) return true;
  const std::string type = message.response->GetHeader("X-Request-Type");
  return !containsText(type, "heartbeat") && !containsText(type, "updateLifetime");
}

// ---- the stream (stages 304, 308) ----

std::shared_ptr<P2PHTTPClient> RelayVer1Protocol::CreateStreamClient() {
  auto client = makeP2PHTTPClient(vnet::aio::kTransportTls, vnet::aio::makeStreamRunnerSpec());
  if (!client) return nullptr;
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client->SetReadTimeout(-1);
  return client;
}

void RelayVer1Protocol::DropStreamClient() {
  if (streamClient_) streamClient_->Close();
  streamClient_.reset();
  staging_.reset();
}

int32_t RelayVer1Protocol::SetSignallingHeadersOn(vnet::aio::HTTPClient& client) {
  client.ClearRequestHeaders();
  setSignallingHeaders(var_.get(), params_.get(), &clientCopy_, &client);
  return vutil::kOk;
}

int32_t RelayVer1Protocol::OpenStream() {
  if (dropStreamClient_) DropStreamClient();
  const uint32_t stage = CurrentStage();
  if (streamClient_) {
    streamClient_->Reset();
    streamClient_->errorStatusCloses = true;
    InstallClientCallbacks(streamClient_, false, false);
  } else {
    streamClient_ = CreateStreamClient();
    if (!streamClient_) return kErrP2PMissingObject;
    streamClient_->keepConnection = true;
    streamClient_->errorStatusCloses = true;
    streamClient_->SetConnectTimeout(params_->connectTimeoutMs > 0 ? params_->connectTimeoutMs : 10000);
    const int32_t r = ConnectClient(streamClient_, IsPreRelay());
    if (r != vutil::kOk) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] init stream client faied: %d, retry\n",
                      PipeNumber(), static_cast<void*>(this), r);
      DropStreamClient();
      WaitThen(stage, kReconnectMs, true);
      return vutil::kOk;
    }
  }
  dropStreamClient_ = true;
  if (!IsPreRelay()) {
    // The relay's answer head is the stream's start; the media follow at
    // once, before the pipe's own buffer exists: they are kept here and
    // handed over with it.
    if (!receiveBuffer_) {
      staging_ = std::make_shared<vutil::container::SystemBuffer>();
      if (staging_->Allocate(kStagingBytes)) {
        streamClient_->SetReceiveBuffer(staging_);
      } else {
        staging_.reset();
      }
    }
    streamClient_->deliverHead = true;
    SetReadTimeout(params_->readTimeoutMs);
    const int32_t sent = SendStreamRequest();
    if (sent < 0) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] send stream header error: %d, retry\n",
                      PipeNumber(), static_cast<void*>(this), sent);
      DropStreamClient();
      WaitThen(stage, kReconnectMs, true);
    }
  }
  return vutil::kOk;
}

StepCode RelayVer1Protocol::StepConnecting() {
  const StepCode stepped = StepFrom(kStageStream);
  if (stepValue(stepped) != kStepAgain) return stepped;
  if (Stage() == kStageStream) {
    if (OpenStream() < 0) {
      FailWith(vutil::kErrP2PRelayStreamOpen);
      return vutil::kErrP2PRelayStreamOpen;
    }
    if (Stage() == kStageStream) EnterStage(kStageWait);
  }
  return kStepAgain;
}

void RelayVer1Protocol::OnStreamAnswer(const P2PProtocolHttpMsg& message) {
  const vnet::gateway::HTTPResponse& response = *message.response;
  if (containsText(response.GetHeader("X-Request-Type"), "relaycontrol")) {
    EnterStage(kStageWait);  // an answer for a control command, not the stream
    return;
  }
  const StepCode decided = OnStreamResponse(response);
  const int32_t r = stepValue(decided);
  if (r == kErrP2PHttpStatus) {
    httpStatusExtra_ = response.subStatusCode;
    FailWithStatus(response.statusCode);
  } else if (r < 0) {
    FailWith(r);
  }
}

StepCode RelayVer1Protocol::OnStreamResponse(const vnet::gateway::HTTPResponse& response) {
  const uint32_t stage = Stage();
  switch (response.statusCode) {
    case 200:
      OnRelayStream(response);
      EnterStage(kStageFinish);
      return kStepExit;
    case 204:
    case 404:
    case 504:
      ++var_->retryCount;
      if (var_->retryCount < kMaxStreamRetries) {
        DropStreamClient();
        WaitThen(stage, kStreamRetryMs, true);
        vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] %d got(%d), ready to reconnect\n", PipeNumber(),
                        static_cast<void*>(this), response.statusCode, var_->retryCount);
      } else {
        vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] %d got(%d max), restart relay progress\n",
                        PipeNumber(), static_cast<void*>(this), response.statusCode, var_->retryCount);
        RestartRelay();
      }
      return kStepExit;
    case 301: {
      DropStreamClient();
      const std::string target = response.GetHeader("X-Domain");
      // The redirect carries the user's token to the new host: only the
      // platform's relay domain, and only a few times.
      if (var_->redirectTimes >= kMaxRedirects || !redirectHostAllowed(target, var_->platformRelayHost)) {
        vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] got 301 %d times, redirect refused\n",
                        PipeNumber(), static_cast<void*>(this), var_->redirectTimes + 1);
        return kErrP2PHttpStatus;
      }
      std::string host;
      int32_t port = 443;
      splitRelayAddress(target, 443, &host, &port);
      var_->cookie = response.GetHeader("X-Redirect-Cookie");
      var_->host = host + ":" + std::to_string(port);
      ++var_->redirectTimes;
      EnterStage(stage);
      vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] got 301 %d times, redirect to %s to restart\n",
                      PipeNumber(), static_cast<void*>(this), var_->redirectTimes, var_->host.c_str());
      return kStepExit;
    }
    case 410:
      httpStatus_ = 410;
      RestartRelay();
      vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] got 410, restart relay progress\n", PipeNumber(),
                      static_cast<void*>(this));
      return kStepExit;
    default:
      DropStreamClient();
      return kErrP2PHttpStatus;
  }
}

void RelayVer1Protocol::OnRelayStream(const vnet::gateway::HTTPResponse& response) {
  var_->clientId = response.GetHeader("X-Client-Id");
  params_->preConnect = false;
  if (streamClient_) {
    InstallClientCallbacks(streamClient_, false, true);
    if (receiveBuffer_) streamClient_->SetReceiveBuffer(receiveBuffer_);
  }
  vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] Ahaaa, got relay stream, %s\n", PipeNumber(),
                  static_cast<void*>(this), var_->clientId.c_str());
}

void RelayVer1Protocol::RestartRelay() {
  DropStreamClient();
  var_->redirectTimes = 0;
  SetErrorCode(kStepRestart);
  ResetStage(true);
  EnterStage(kStageError);
}

// ---- pre-relay (stages 307, 308) ----

StepCode RelayVer1Protocol::StartPreRelayStream() {
  return OpenStream() < 0 ? StepCode(vutil::kErrP2PRelayStreamOpen) : StepCode(kStepAgain);
}

StepCode RelayVer1Protocol::StepPreRelay() {
  const StepCode stepped = StepFrom(kStagePreLifetime);
  if (stepValue(stepped) != kStepAgain) return stepped;
  if (Stage() == kStagePreLifetime && IsPreRelay()) {
    if (streamClient_) {
      streamClient_->Reset();
      InstallClientCallbacks(streamClient_, false, false);
    }
    SetReadTimeout(params_->readTimeoutMs);
    const int32_t sent = SendControl(RelayControl::kGetPrePostConnectLifetime, streamClient_);
    if (sent < 0) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] send connect life time request error: %d, retry\n",
                      PipeNumber(), static_cast<void*>(this), sent);
      if (++var_->lifetimeFailures >= kMaxLifetimeFailures) {
        FailWithStatus(0);
        return ErrorCode();
      }
      WaitThen(kStagePreLifetime, kLifetimeRetryMs, true);
    } else {
      lifetimeRequestPending_ = true;
      EnterStage(kStageWait);
    }
  } else if (Stage() == kStagePreRelayConnect || Stage() == kStagePreLifetime) {
    ClearWait();
    const StepCode started = StartPreRelayStream();
    if (stepValue(started) != kStepAgain) {
      FailWith(stepValue(started));
      return ErrorCode();
    }
    if (Stage() != kStageWait) EnterStage(kStageWait);
  }
  if (Stage() == kStageError) return ErrorCode();
  return kStepAgain;
}

void RelayVer1Protocol::OnLifetimeAnswer(const P2PProtocolHttpMsg& message) {
  const vnet::gateway::HTTPResponse& response = *message.response;
  lifetimeRequestPending_ = false;
  if (!IsPreRelay()) return;
  const std::string type = response.GetHeader("X-Request-Type");
  const bool lifetimeAnswer = containsText(type, "relaycontrol") && containsText(type, "getPrePostConnectLifetime");
  if (response.statusCode == 410) {
    streamOrderArrived_ = false;
    httpStatus_ = 410;
    RestartRelay();
    return;
  }
  if (!lifetimeAnswer || response.statusCode != 200) {
    streamOrderArrived_ = false;
    if (++var_->lifetimeFailures >= kMaxLifetimeFailures) {
      httpStatusExtra_ = response.subStatusCode;
      FailWithStatus(response.statusCode);
      return;
    }
    WaitThen(kStagePreLifetime, kLifetimeRetryMs, true);
  } else {
    var_->lifetimeFailures = 0;
  }
  int32_t seconds = 0;
  int64_t waitMs = kLifetimeRetryMs;
  if (readPrePostConnectLifetime(message.body.get(), &seconds) == vutil::kOk && seconds > 0) {
    waitMs = static_cast<int64_t>(seconds) * 1000;
  }
  WaitThen(kStagePreLifetime, waitMs, false);
  SetReadTimeout(-1);
  if (streamOrderArrived_) {
    LeavePreRelay(true);
    vutil::logPrint(vutil::kLogInfo, kTag,
                    "Pipe[%d]Protocol[%p] Stream Order is arrived, leave pre-relay lifetime now.\n", PipeNumber(),
                    static_cast<void*>(this));
    streamOrderArrived_ = false;
  }
}

void RelayVer1Protocol::LeavePreRelay(bool connectNow) {
  if (connectNow && IsPreRelay()) {
    EnterStage(kStagePreRelayConnect);
    dropStreamClient_ = false;
  }
  var_->preRelayUsed = true;
}

// ---- heartbeat (stage 305) ----

StepCode RelayVer1Protocol::StepConnected() {
  const StepCode stepped =
      StepFrom(var_->clientId.empty() ? static_cast<uint32_t>(kStageWait) : static_cast<uint32_t>(kStageHeartbeat));
  if (stepValue(stepped) < 0) return stepped;
  if (Stage() != kStageHeartbeat) return std::nullopt;
  if (heartbeatClient_) {
    heartbeatClient_->Reset();
    heartbeatClient_->errorStatusCloses = true;
    InstallClientCallbacks(heartbeatClient_, false, false);
  } else {
    heartbeatClient_ = makeP2PHTTPClient(vnet::aio::kTransportTls, vnet::aio::makeStreamRunnerSpec());
    if (heartbeatClient_) {
      heartbeatClient_->SetReadTimeout(-1);
      heartbeatClient_->keepConnection = true;
      heartbeatClient_->errorStatusCloses = true;
    }
    const int32_t connected = heartbeatClient_ ? ConnectClient(heartbeatClient_, false) : kErrP2PMissingObject;
    if (connected != vutil::kOk) {
      heartbeatClient_.reset();
      RetryHeartbeatLater();
      vutil::logPrint(vutil::kLogError, kTag,
                      "Pipe[%d]Protocol[%p] heartbeat client connect failed: %d, retry in %lld ms\n", PipeNumber(),
                      static_cast<void*>(this), connected, static_cast<long long>(var_->heartbeatBackoffMs));
      return kStepAgain;
    }
  }
  int32_t sent = vutil::kOk;
  if (var_->updateLifetimeDue) {
    sent = SendControl(RelayControl::kUpdateLifetime, heartbeatClient_);
    var_->updateLifetimeDue = false;
  } else {
    sent = SendControl(RelayControl::kHeartbeat, heartbeatClient_);
  }
  if (sent < 0) {
    heartbeatClient_.reset();
    RetryHeartbeatLater();
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] heartbeat not sent: %d, retry in %lld ms\n",
                    PipeNumber(), static_cast<void*>(this), sent, static_cast<long long>(var_->heartbeatBackoffMs));
    return kStepAgain;
  }
  WaitThen(kStageHeartbeat, kHeartbeatMs, false);
  return std::nullopt;
}

void RelayVer1Protocol::RetryHeartbeatLater() {
  // A relay that refuses or fails every heartbeat is not hammered: the
  // retry backs off from 1 s to the heartbeat period.
  var_->heartbeatBackoffMs = var_->heartbeatBackoffMs == 0
                                 ? kHeartbeatBackoffFirstMs
                                 : std::min(var_->heartbeatBackoffMs * 2, kHeartbeatBackoffMaxMs);
  ClearWait();
  WaitThen(kStageHeartbeat, var_->heartbeatBackoffMs, false);
}

void RelayVer1Protocol::OnHeartbeatAnswer(const vnet::gateway::HTTPResponse& response) {
  if (response.statusCode == 200) {
    var_->heartbeatBackoffMs = 0;
    EnterStage(kStageWait);
    return;
  }
  if (response.statusCode == 404) {
    // The relay no longer knows this client: the pipe is dead even though
    // no byte says so yet.
    heartbeatClient_.reset();
    httpStatusExtra_ = response.subStatusCode;
    FailWithStatus(404);
    return;
  }
  RetryHeartbeatLater();
}

void RelayVer1Protocol::UpdateLifeTime() {
  const int64_t now = vutil::steadyClockMs();
  if (lifetimeUpdatedOnce_ && now - lastLifetimeUpdate_ < kLifetimeThrottleMs) return;
  lifetimeUpdatedOnce_ = true;
  var_->updateLifetimeDue = true;
  lastLifetimeUpdate_ = now;
  if (!var_->clientId.empty() && Stage() == kStageWait) {
    ClearWait();
    EnterStage(kStageHeartbeat);
  }
}

// ---- stop (stage 306) ----

StepCode RelayVer1Protocol::StepStopping() {
  const StepCode stepped = StepFrom(kStageDisconnect);
  if (stepValue(stepped) != kStepAgain) return stepped;
  if (Stage() != kStageDisconnect) return kStepAgain;
  int32_t sent = vutil::kOk;
  if (params_->preConnect) {
    sent = SendControl(RelayControl::kClosePostStream, streamClient_);
  } else if (params_->streamType == 2) {
    sent = SendControl(RelayControl::kKillDTPlayer, heartbeatClient_);
  } else {
    sent = SendControl(RelayControl::kKillClient, heartbeatClient_);
  }
  if (sent < 0) return std::nullopt;
  stopCommandSent_ = true;
  EnterStage(kStageWait);
  return kStepAgain;
}

int32_t RelayVer1Protocol::SendControl(RelayControl control, const std::shared_ptr<P2PHTTPClient>& client) {
  if (!client) return kErrP2PMissingObject;
  return sendRelayControlCommand(control, *params_, *var_, client.get());
}

// ---- data and buffers ----

vutil::Result<int32_t> RelayVer1Protocol::Send(const uint8_t* data, int32_t length) {
  if (!streamClient_) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  const vutil::Result<int> sent = streamClient_->Send(reinterpret_cast<const char*>(data), length);
  if (!sent.ok()) return vutil::Result<int32_t>::Error(sent.error());
  return vutil::Result<int32_t>::Ok(static_cast<int32_t>(sent.value()));
}

void RelayVer1Protocol::SetReadTimeout(int64_t ms) {
  if (!streamClient_) return;
  streamClient_->SetReadTimeout(ms);
  streamClient_->SetRemainedReadTiming(ms);
}

void RelayVer1Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  // A pre-connected client still carries the lifetime answers, which are
  // not the pipe's bytes; it gets the buffer with the stream.
  if (!streamClient_ || !receiveBuffer_ || IsPreRelay()) return;
  // Under the client's lock the runner adds nothing while the bytes that
  // came first move over, so their order holds.
  vnet::aio::RecursiveMutexLock lock(streamClient_->Mutex());
  if (staging_) {
    while (staging_->Size() > 0) {
      const int run = std::min(staging_->ContiguousSize(0), receiveBuffer_->FreeSpace());
      if (run <= 0) break;
      receiveBuffer_->Write(staging_->ReadPointer(0), run);
      staging_->Consume(run);
    }
  }
  streamClient_->SetReceiveBuffer(receiveBuffer_);
  staging_.reset();
}

void RelayVer1Protocol::GetResponseHeaders(P2PHeaderMap& headers) {
  if (!streamClient_) return;
  headers.clear();
  for (auto& [name, value] : streamClient_->GetResponseHeaders()) headers[name] = value;
}

}  // namespace vnet::p2p
