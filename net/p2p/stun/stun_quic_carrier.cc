#include "net/p2p/stun/stun_quic_carrier.h"

#include <utility>

#include "foundation/log.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/lan/local_protocol.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

StunVer2Protocol::~StunVer2Protocol() {
  if (fixedPathClient_ && fixedPathClient_ != streamClient_) DropClient(fixedPathClient_, streamClient_ ? baseFd_ : -1);
  if (streamClient_) streamClient_->Close();
  fixedPathClient_.reset();
  streamClient_.reset();
}

int32_t StunVer2Protocol::PipeNumber() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

void StunVer2Protocol::DropClient(std::shared_ptr<vnet::aio::QUICClient>& client, int keepFd) {
  if (!client) return;
  const int own = client == streamClient_ ? baseFd_ : fixedFd_;
  // A descriptor the carrier runs on too goes back unclosed; any other is
  // the loser's own and closes with it.
  if (PortMode() == kFixedPortBit && own >= 0 && own == keepFd) (void)client->DetachSocket();
  client->Close();
  client.reset();
}

int32_t StunVer2Protocol::OnPunchPacket(const PunchRecvMsg& message) {
  return startCarrierOnPunch(StunProtocol::OnPunchPacket(message),
                             [this](bool basePath) { return StartCarrier(basePath); });
}

int32_t StunVer2Protocol::StartCarrier(bool basePath) {
  std::shared_ptr<vnet::aio::QUICClient>& slot = basePath ? streamClient_ : fixedPathClient_;
  if (slot) return 0;
  slot = vnet::aio::QUICClient::Create(vnet::aio::makeStreamRunnerSpec());
  int fd = -1;
  int32_t r = kErrP2PMissingObject;
  if (slot) {
    {
      vnet::aio::RecursiveMutexLock lock(slot->Mutex());
      slot->connectTimeoutMs = params_ ? params_->connectTimeoutMs : 0;
    }
    slot->SetReadTimeout(-1);
    if (auto var = StunVar()) fd = var->socketFd.Get();
    r = basePath ? ConnectBasePath() : ConnectFixedPath();
  }
  if (r < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]init quic client faied: %d\n",
                    PipeNumber(), static_cast<void*>(this), r);
    if (slot) slot->Close();
    slot.reset();
    SetErrorCode(r);
    ChangeStage(kStageError);
    return r;
  }
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] [StunProtocol]%s quic connecting, use fd %d, quic client %p\n", PipeNumber(),
                  static_cast<void*>(this), basePath ? "base fd" : "fp", fd, static_cast<void*>(slot.get()));
  return 0;
}

int32_t StunVer2Protocol::ConnectBasePath() { return ConnectPath(streamClient_, true); }

int32_t StunVer2Protocol::ConnectFixedPath() { return ConnectPath(fixedPathClient_, false); }

int32_t StunVer2Protocol::ConnectPath(const std::shared_ptr<vnet::aio::QUICClient>& client, bool basePath) {
  auto var = StunVar();
  if (!client || !var) return kErrP2PMissingObject;
  std::weak_ptr<P2PProtocol> weakSelf = weak_from_this();
  std::weak_ptr<vnet::aio::QUICClient> weakClient = client;
  auto post = [weakSelf, weakClient](std::function<void(StunVer2Protocol&)> action) {
    postTransportEvent<StunVer2Protocol>(weakSelf, weakClient, std::move(action));
  };
  vnet::aio::InstanceCallbacks callbacks;
  callbacks.onError = [post](int code) { post([code](StunVer2Protocol& self) { self.OnCarrierError(code); }); };
  callbacks.onConnected = [post, basePath]() {
    post([basePath](StunVer2Protocol& self) { self.OnPathConnected(basePath); });
  };
  client->SetCallbacks(callbacks);

  const std::string ip = basePath ? var->baseOutputIp : var->fixedOutputIp;
  const int32_t port = basePath ? var->baseOutputPort : var->fixedOutputPort;
  PunchSocketFd fd = TakePunchedSocket();
  const int attached = client->AttachSocket(fd.Get());
  if (attached < 0) return attached;
  (basePath ? baseFd_ : fixedFd_) = fd.Release();  // the client owns it now
  return client->Connect(ip, port);
}

void StunVer2Protocol::OnCarrierError(int code) {
  vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]p2p quic error!!!\n", PipeNumber(),
                  static_cast<void*>(this));
  SetErrorCode(code);
  ChangeStage(kStageError);
  CloseSockets();
}

void StunVer2Protocol::OnPathConnected(bool basePath) {
  // An error of either path has failed the protocol already; a connection
  // queued behind it must not turn that failure into a success.
  if (Stage() == kStageError) return;
  if (basePath) {
    if (fixedPathClient_ != streamClient_) DropClient(fixedPathClient_, baseFd_);
    fixedPathClient_.reset();
  } else {
    if (streamClient_ != fixedPathClient_) DropClient(streamClient_, fixedFd_);
    streamClient_ = fixedPathClient_;
    baseFd_ = fixedFd_;
  }
  if (streamClient_ && receiveBuffer_) streamClient_->SetReceiveBuffer(receiveBuffer_);
  CloseSockets();
  vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]p2p quic %s connect success!!!\n",
                  PipeNumber(), static_cast<void*>(this), basePath ? "fd" : "fp");
  ChangeStage(kStageFinish);
}

vutil::Result<int32_t> StunVer2Protocol::Send(const uint8_t* data, int32_t length) {
  return sendOn(streamClient_.get(), data, length);
}

void StunVer2Protocol::SetReadTimeout(int64_t ms) {
  if (streamClient_) streamClient_->SetReadTimeout(ms);
}

void StunVer2Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (streamClient_ && receiveBuffer_) streamClient_->SetReceiveBuffer(receiveBuffer_);
}

}  // namespace vnet::p2p
