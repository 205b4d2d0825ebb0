#include "net/p2p/stun/stun_carrier.h"

#include <unistd.h>

#include <utility>

#include "foundation/log.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/lan/local_protocol.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

StunVer1Protocol::~StunVer1Protocol() {
  if (fixedPathClient_ && fixedPathClient_ != streamClient_) fixedPathClient_->Close();
  if (streamClient_) streamClient_->Close();
  fixedPathClient_.reset();
  streamClient_.reset();
}

int32_t StunVer1Protocol::PipeNumber() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

std::string StunVer1Protocol::StreamPath() const {
  return params_ ? buildLocalStreamPath(localStreamParamsFrom(*params_)) : std::string();
}

std::shared_ptr<P2PHTTPClient> StunVer1Protocol::MakeCarrierClient() {
  return makeP2PHTTPClient(vnet::aio::kTransportUdt, vnet::aio::makeStreamRunnerSpec());
}

void StunVer1Protocol::DropClient(std::shared_ptr<P2PHTTPClient>& client) {
  if (!client) return;
  // A client that never took the descriptor over hands it back unclosed
  // (after the connect it has none to give, and closes only its own).
  if (PortMode() == kFixedPortBit) (void)client->DetachSocket();
  client->Close();
  client.reset();
}

int32_t StunVer1Protocol::OnPunchPacket(const PunchRecvMsg& message) {
  const int32_t r = StunProtocol::OnPunchPacket(message);
  const bool punched = r == kPunchedOnBase || r == kPunchedOnFixed;
  PunchSocketFd shared;
  if (punched && PortMode() == kFixedPortBit) {
    // Taken before the first client owns the descriptor.
    auto var = StunVar();
    if (var && var->socketFd.Get() >= 0) shared.Reset(::dup(var->socketFd.Get()));
  }
  const int32_t started = startCarrierOnPunch(r, [this](bool basePath) { return StartCarrier(basePath); });
  if (punched && started == 0 && shared.Get() >= 0) StartSharedCarrier(r != kPunchedOnBase, std::move(shared));
  return started;
}

std::shared_ptr<P2PHTTPClient> StunVer1Protocol::MakeConfiguredClient() {
  std::shared_ptr<P2PHTTPClient> client = MakeCarrierClient();
  if (!client) return client;
  client->SetConnectTimeout(params_ && params_->connectTimeoutMs > 0 ? params_->connectTimeoutMs : 10000);
  // The stream after the answer has no end: the answer counts once its
  // head is read.
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client->deliverHead = true;
  client->SetReadTimeout(-1);
  return client;
}

void StunVer1Protocol::StartSharedCarrier(bool basePath, PunchSocketFd shared) {
  std::shared_ptr<P2PHTTPClient>& slot = basePath ? streamClient_ : fixedPathClient_;
  if (slot || Stage() == kStageError) return;
  slot = MakeConfiguredClient();
  const int32_t r = slot ? ConnectShared(slot, basePath, std::move(shared)) : kErrP2PMissingObject;
  if (r < 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "Pipe[%d]Protocol[%p] [StunPunch]shared %s udt client not started: %d\n",
                    PipeNumber(), static_cast<void*>(this), basePath ? "fd" : "fp", r);
    if (slot) slot->Close();
    slot.reset();
    return;
  }
  slot->keepConnection = true;
}

int32_t StunVer1Protocol::ConnectShared(const std::shared_ptr<P2PHTTPClient>& client, bool basePath,
                                        PunchSocketFd shared) {
  const auto [ip, port] = OtherPathPeer();
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]%s shares the punched socket and connects, fd:%d, ip:%s, port:%d\n",
                  PipeNumber(), static_cast<void*>(this), basePath ? "fd" : "fp", shared.Get(), ip.c_str(),
                  static_cast<int>(port));
  InstallCallbacks(client, basePath);
  const int attached = client->AttachSharedSocket(shared.Get());
  if (attached < 0) return attached;
  shared.Release();  // the client owns it now
  return client->Connect(ip, port);
}

int32_t StunVer1Protocol::StartCarrier(bool basePath) {
  std::shared_ptr<P2PHTTPClient>& slot = basePath ? streamClient_ : fixedPathClient_;
  if (slot) return 0;
  slot = MakeConfiguredClient();
  int32_t r = kErrP2PMissingObject;
  if (slot) r = ConnectPath(slot, basePath);
  if (r < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunPunch]init udt stream client faied: %d\n",
                    PipeNumber(), static_cast<void*>(this), r);
    if (slot) slot->Close();
    slot.reset();
    SetErrorCode(r);
    ChangeStage(kStageError);
    return r;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]%s udt connecting, udt http client %p\n",
                  PipeNumber(), static_cast<void*>(this), basePath ? "base fd" : "fp", static_cast<void*>(slot.get()));
  slot->keepConnection = true;
  return 0;
}

int32_t StunVer1Protocol::ConnectPath(const std::shared_ptr<P2PHTTPClient>& client, bool basePath) {
  auto var = StunVar();
  if (!client || !var) return kErrP2PMissingObject;
  const std::string ip = basePath ? var->baseOutputIp : var->fixedOutputIp;
  const int32_t port = basePath ? var->baseOutputPort : var->fixedOutputPort;
  PunchSocketFd fd = TakePunchedSocket();
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]%s punch success and connecting, fd:%d, ip:%s, port:%d\n",
                  PipeNumber(), static_cast<void*>(this), basePath ? "fd" : "fp", fd.Get(), ip.c_str(),
                  static_cast<int>(port));
  InstallCallbacks(client, basePath);
  const int attached = client->AttachSocket(fd.Get());
  if (attached < 0) return attached;
  fd.Release();  // the client owns it now
  return client->Connect(ip, port);
}

void StunVer1Protocol::InstallCallbacks(const std::shared_ptr<P2PHTTPClient>& client, bool basePath) {
  std::weak_ptr<P2PProtocol> weakSelf = weak_from_this();
  std::weak_ptr<P2PHTTPClient> weakClient = client;
  auto post = [weakSelf, weakClient](std::function<void(StunVer1Protocol&)> action) {
    postTransportEvent<StunVer1Protocol>(weakSelf, weakClient, std::move(action));
  };
  vnet::aio::HttpCallbacks callbacks;
  callbacks.onError = [post](int code) {
    // Before and after the connection alike: the carrier's failure is the
    // protocol's (after it, the service reports the pipe broken).
    post([code](StunVer1Protocol& self) {
      self.SetErrorCode(code);
      self.ChangeStage(kStageError);
    });
  };
  callbacks.onData = [post, weakClient](const char* data, int length) {
    if (data == nullptr || length < 5 || std::string_view(data, 5) != "HTTP/") return;
    auto c = weakClient.lock();
    if (!c) return;
    const vnet::aio::HttpStatus status = c->GetStatusCode();
    auto message = std::make_shared<P2PProtocolHttpMsg>();
    message->response = std::make_shared<vnet::gateway::HTTPResponse>(
        std::make_pair(status.statusCode, status.subStatusCode), c->GetResponseHeaders());
    post([message](StunVer1Protocol& self) { self.DeliverResponse(message); });
  };
  callbacks.onConnected = [post, basePath]() {
    post([basePath](StunVer1Protocol& self) { self.OnPathConnected(basePath); });
  };
  client->SetCallbacks(callbacks, false);
}

void StunVer1Protocol::OnPathConnected(bool basePath) {
  // An error of either path has failed the protocol already; a connection
  // queued behind it must not turn that failure into a success.
  if (Stage() == kStageError) return;
  vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]p2p udt %s connect success!!!\n",
                  PipeNumber(), static_cast<void*>(this), basePath ? "fd" : "fp");
  if (basePath) {
    if (fixedPathClient_ != streamClient_) DropClient(fixedPathClient_);
    fixedPathClient_.reset();
  } else {
    if (streamClient_ != fixedPathClient_) DropClient(streamClient_);
    streamClient_ = fixedPathClient_;
  }
  if (streamClient_ && receiveBuffer_) streamClient_->SetReceiveBuffer(receiveBuffer_);
  CloseSockets();
  ChangeStage(kStageFinish);
}

StepCode StunVer1Protocol::CheckHttpResponse(const vnet::gateway::HTTPResponse& response) {
  const StepCode base = StunProtocol::CheckHttpResponse(response);
  if (!base || *base != kStepAgain) return base;
  const uint32_t stage = Stage();
  if (stage == kStageGetStream || stage == kStageGetStreamAuth) return OnStreamStatus(response);
  SetErrorCode(kErrP2PUnexpectedAnswer);
  ChangeStage(kStageError);
  ClearWait();
  return kStepExit;
}

StepCode StunVer1Protocol::OnStreamStatus(const vnet::gateway::HTTPResponse& response) {
  if (response.statusCode == 200) {
    ClearWait();
    ChangeStage(kStageFinish);
    return kStepExit;
  }
  if (response.statusCode == 401) {
    if (Stage() == kStageGetStreamAuth) return vutil::kErrP2PStreamAuthRefused;
    ClearWait();
    ChangeStage(kStageGetStreamAuth);
    return kStepExit;
  }
  return kErrP2PHttpStatus;
}

void StunVer1Protocol::SendInStage(uint32_t stage, int32_t sent, const char* failText, const char* retryText) {
  if (sent == vutil::kErrBufferFull) {
    vutil::logPrint(vutil::kLogDebug, kTag, retryText, PipeNumber(), static_cast<void*>(this));
    WaitStage(stage, kRetryMs, true);
  } else if (sent < 0) {
    vutil::logPrint(vutil::kLogError, kTag, failText, PipeNumber(), static_cast<void*>(this), sent);
    SetErrorCode(sent);
    ChangeStage(kStageError);
  } else {
    ChangeStage(kStageWait);
  }
}

StepCode StunVer1Protocol::StepSendStreamHeader() {
  if (!headerRunning_) {
    // The punch left the protocol finished; the header has stages of its own.
    ResetStage(false);
    headerRunning_ = true;
  }
  const StepCode r = Step(kStageGetStream);
  if (!r || *r != kStepAgain) {
    headerRunning_ = false;
    return r;
  }
  const uint32_t stage = Stage();
  if (stage == kStageGetStream) {
    if (streamClient_) {
      streamClient_->Reset();
      InstallCallbacks(streamClient_, true);
    }
    if (params_) SetReadTimeout(params_->readTimeoutMs);
    SendInStage(stage, SendStreamRequest(), "Pipe[%d]Protocol[%p] send stream header error: %d, return error\n",
                "Pipe[%d]Protocol[%p] send stream header error, bur can retry\n");
  } else if (stage == kStageGetStreamAuth) {
    SendInStage(stage, SendStreamAuthRequest(),
                "Pipe[%d]Protocol[%p] send stream header authenticate error: %d, return error\n",
                "Pipe[%d]Protocol[%p] send stream header authenticate error, but can retry\n");
  }
  if (Stage() == kStageError) {
    headerRunning_ = false;
    return ErrorCode();
  }
  return kStepAgain;
}

vutil::Result<int32_t> StunVer1Protocol::Send(const uint8_t* data, int32_t length) {
  return sendOn(streamClient_.get(), data, length);
}

void StunVer1Protocol::SetReadTimeout(int64_t ms) {
  if (streamClient_) streamClient_->SetReadTimeout(ms);
}

void StunVer1Protocol::GetResponseHeaders(P2PHeaderMap& headers) { copyResponseHeaders(streamClient_.get(), headers); }

void StunVer1Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (streamClient_ && receiveBuffer_) streamClient_->SetReceiveBuffer(receiveBuffer_);
}

std::string StunVer1Protocol::StageName(uint32_t stage) {
  if (stage == kStageGetStream) return "Getstream";
  if (stage == kStageGetStreamAuth) return "Getstream auth";
  return StunProtocol::StageName(stage);
}

}  // namespace vnet::p2p
