// The first phase of a punch: this side's own addresses, from the STUN
// server, the socket, a TCP probe towards the server and a UPnP mapping.
#include "net/p2p/stun/stun_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/thread_name.h"
#include "net/p2p/nat/upnp_manager.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/stun/stun_protocol_shared.h"
#include "platform/signals.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";
constexpr int32_t kLanProbeDefaultPort = 443;

std::shared_ptr<vutil::container::CallbackMessage> closureMessage(std::function<void()> action) {
  auto message = vutil::container::makeCallbackMessage();
  message->callback = [action = std::move(action)](std::shared_ptr<vutil::container::Message>) { action(); };
  return message;
}

}  // namespace

using stun_shared::ipv4NetworkOrder;

StepCode StunProtocol::StepGetAddress() { return RunPhase(kStageStunPrepare, &StunProtocol::StepLocalStages); }

void StunProtocol::StepLocalStages() {
  auto var = StunVar();
  switch (Stage()) {
    case kStageStunPrepare:
      RunStunPrepare(*var);
      break;
    case kStageGetWanAddress:
      RunGetWanAddress(*var);
      break;
    case kStageGetLanAddressUdp:
      RunGetLanAddressUdp(*var);
      break;
    case kStageGetLanAddressTcp:
      StartLanProbe();
      break;
    case kStageUPnP:
      StartUPnP(*var);
      break;
    default:
      break;
  }
}

void StunProtocol::RunStunPrepare(StunProtocolVar& var) {
  P2PStunLogInfo& log = var.punchLog;
  // A mapping still in flight from an earlier attempt no longer counts.
  upnpPending_ = false;
  ++upnpRequest_;
  if (!stunClient_) {
    stunClient_ = makeStunClient(0);
    log.stunStartTime = vutil::steadyClockMs();
  }
  const std::string host = serverInfo_ ? serverInfo_->stunServerHost : std::string();
  const int32_t port = serverInfo_ ? serverInfo_->stunServerPort : -1;
  stunClient_->SetServer(host, port);
  const int fd = var.socketFd.Release();
  if (fd >= 0) stunClient_->SetSocket(fd);
  if (WakeSemaphore()) stunClient_->SetDataSignal(WakeSemaphore());
  ChangeStage(kStageGetWanAddress);
  log.stunServerIp = ipv4NetworkOrder(host);
  log.appNatType = var.localNatType;
}

void StunProtocol::RunGetWanAddress(StunProtocolVar& var) {
  std::string ip;
  int port = -1;
  const int result = stunClient_->GetMappedAddress(ip, port);
  if (result == kStunInProgress) {
    // The STUN client's own time-out says when to look again.
    SetStepTimer(kNoDeadline);
    return;
  }
  if (result < 0) {
    stunClient_.reset();
    Fail(result);
    return;
  }
  var.localPublicIp = ip;
  var.localPublicPort = port;
  const int fd = stunClient_->DetachSocket();
  var.socketFd.Reset(fd >= 0 ? fd : -1);
  stunClient_.reset();
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] GET_LOCAL_WAN_ADDR, fd:%d(%s:%d)\n", Pid(),
                  static_cast<void*>(this), var.socketFd.Get(), ip.c_str(), port);
  ChangeStage(kStageGetLanAddressUdp);
  var.punchLog.wanAddressTime = vutil::steadyClockMs();
}

void StunProtocol::RunGetLanAddressUdp(StunProtocolVar& var) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  const char* problem = nullptr;
  if (var.socketFd.Get() < 0 ||
      ::getsockname(var.socketFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    problem = "getLocalInternalIP, getsockname error..";
  } else if (address.ss_family != AF_INET) {
    problem = "getLocalInternalIP, ignore ipv6";
  } else if (reinterpret_cast<const sockaddr_in&>(address).sin_port == 0) {
    problem = "GetLocalInternalPort, getsockname port = 0";
  }
  if (problem != nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] %s\n", Pid(), static_cast<void*>(this), problem);
    var.socketFd.Reset();
    Fail(vutil::kErrP2PLocalAddress);
    return;
  }
  const auto& in = reinterpret_cast<const sockaddr_in&>(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
  var.localPrivateIp = text;
  var.localPrivatePort = ntohs(in.sin_port);
  if (var.localPrivateIp == "0.0.0.0") {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] getLocalInternalIP, getsockname 0.0.0.0\n", Pid(),
                    static_cast<void*>(this));
    ChangeStage(kStageGetLanAddressTcp);
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] getLocalInternalIP:local ip=%s:port=%d\n", Pid(),
                  static_cast<void*>(this), text, var.localPrivatePort);
  ChangeStage(kStageUPnP);
}

void StunProtocol::StartLanProbe() {
  // A socket bound to the any-address does not tell which interface leads
  // out; a TCP connection towards the relay server does.
  std::string host;
  int32_t port = kLanProbeDefaultPort;
  const std::string target = params_ ? params_->relayServerAddress : std::string();
  auto client = vnet::aio::TCPClient::Create();
  if (!client || !vutil::parseHostPort(target, kLanProbeDefaultPort, &host, &port) || host.empty()) {
    client.reset();
  }
  if (client) {
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    std::weak_ptr<vnet::aio::TCPClient> weakClient = client;
    auto post = [weak, weakClient](int32_t code) {
      auto self = std::static_pointer_cast<StunProtocol>(weak.lock());
      if (!self) return;
      self->PostMsg(closureMessage([weak, weakClient, code] {
        auto protocol = std::static_pointer_cast<StunProtocol>(weak.lock());
        auto probe = weakClient.lock();
        if (protocol && probe) protocol->OnLanProbeDone(probe, code);
      }));
    };
    vnet::aio::InstanceCallbacks callbacks;
    callbacks.onConnected = [post] { post(0); };
    callbacks.onError = [post](int code) { post(code < 0 ? code : -1); };
    client->SetCallbacks(callbacks);
    lanProbeClient_ = client;
    if (client->Connect(host, port) == vutil::kOk) {
      ChangeStage(kStageWait);  // no deadline: the probe's own time-outs end it
      return;
    }
    lanProbeClient_.reset();
    client->ClearCallbacks(true);
    client->Close();
  }
  vutil::logPrint(vutil::kLogWarning, kTag, "Pipe[%d]Protocol[%p] init tcp client failed, retry\n", Pid(),
                  static_cast<void*>(this));
  WaitStage(kStageGetLanAddressTcp, kLanProbeRetryMs, true);
}

void StunProtocol::OnLanProbeDone(const std::shared_ptr<vnet::aio::TCPClient>& client, int32_t code) {
  // Only the probe of this attempt counts.
  if (client != lanProbeClient_ || CurrentStage() != kStageGetLanAddressTcp) return;
  auto var = StunVar();
  if (code == 0) {
    std::string ip;
    int port = -1;
    if (client->GetLocalAddress(ip, port) == vutil::kOk && var) var->localPrivateIp = ip;
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] GET_LOCAL_LAN_ADDR_TCP, fd:%d(%s:%d)\n", Pid(),
                    static_cast<void*>(this), var ? var->socketFd.Get() : -1, ip.c_str(),
                    var ? var->localPrivatePort : -1);
  } else {
    ClearWait();
    lanProbeError_ = code;
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "Pipe[%d]Protocol[%p] GET_LOCAL_LAN_ADDR_TCP error occurs, but conntinue, %d\n", Pid(),
                    static_cast<void*>(this), code);
  }
  ChangeStage(kStageUPnP);
  lanProbeClient_->ClearCallbacks(true);
  lanProbeClient_->Close();
  lanProbeClient_.reset();
}

void StunProtocol::StartUPnP(StunProtocolVar& var) {
  if (upnpPending_) {
    // The wait for the mapping ran out: go on without one rather than
    // start the whole address discovery again.
    upnpPending_ = false;
    ++upnpRequest_;
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "Pipe[%d]Protocol[%p] [VXP2PUPNP] no AddPort answer within %lld ms, going on without mapping\n",
                    Pid(), static_cast<void*>(this), static_cast<long long>(kUPnPWaitMs));
    ChangeStage(kStageFinish);
    return;
  }
  std::shared_ptr<PunchPortMapper> mapper = mapper_;
  const std::string external = mapper ? mapper->ExternalIp() : std::string();
  if (external.empty()) {
    ChangeStage(kStageFinish);
    return;
  }
  if (external == "0.0.0.0" || vutil::isPrivateIPv4(external)) {
    vutil::logPrint(vutil::kLogInfo, kTag,
                    "Pipe[%d]Protocol[%p] [VXP2PUPNP] UPnP is not support, External IP is private ipv4: %s\n", Pid(),
                    static_cast<void*>(this), external.c_str());
    ChangeStage(kStageFinish);
    return;
  }
  const uint64_t request = ++upnpRequest_;
  upnpPending_ = true;
  std::weak_ptr<P2PProtocol> weak = weak_from_this();
  const auto internalPort = static_cast<uint32_t>(std::max(0, var.localPrivatePort));
  const auto externalPort = static_cast<uint32_t>(std::max(0, var.localPublicPort));
  // The gateway may take seconds; the pipe-manager thread must not wait for it.
  std::thread([weak, mapper, internalPort, externalPort, request] {
    // The mapping talks TCP to the gateway through miniupnpc, whose writes
    // pass no MSG_NOSIGNAL: a gateway that drops the connection must not
    // end the host process.
    vutil::threads::setThreadName("P2PUPnPAddPort");
    vutil::platform::blockSigpipeOnThisThread();
    const int64_t result = mapper->AddPort(internalPort, externalPort);
    auto self = std::static_pointer_cast<StunProtocol>(weak.lock());
    if (!self) return;
    self->PostMsg(closureMessage([weak, request, result] {
      if (auto protocol = std::static_pointer_cast<StunProtocol>(weak.lock())) protocol->OnUPnPResult(request, result);
    }));
  }).detach();
  WaitStage(kStageUPnP, kUPnPWaitMs, true);
}

void StunProtocol::OnUPnPResult(uint64_t request, int64_t result) {
  if (!upnpPending_ || request != upnpRequest_ || CurrentStage() != kStageUPnP) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [VXP2PUPNP] late AddPort result %lld dropped\n",
                    Pid(), static_cast<void*>(this), static_cast<long long>(result));
    return;
  }
  upnpPending_ = false;
  auto var = StunVar();
  ClearWait();
  if (result > 0 && result <= 65535 && var) {
    vutil::logPrint(vutil::kLogInfo, kTag, "Pipe[%d]Protocol[%p] [VXP2PUPNP] AddPort success, %s:%d\n", Pid(),
                    static_cast<void*>(this), var->localPublicIp.c_str(), static_cast<int>(result));
    var->localPublicPort = static_cast<int32_t>(result);
    upnpExternalPort_ = static_cast<int32_t>(result);
    var->punchLog.flags |= P2PStunLogInfo::kFlagUPnPMapped;
  } else {
    vutil::logPrint(vutil::kLogWarning, kTag, "Pipe[%d]Protocol[%p] [VXP2PUPNP] Error in AddPort, ret: %lld\n", Pid(),
                    static_cast<void*>(this), static_cast<long long>(result));
  }
  ChangeStage(kStageFinish);
}

}  // namespace vnet::p2p
