#include "net/p2p/stun/stun_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/thread_name.h"
#include "net/p2p/nat/icmp_client.h"
#include "net/p2p/stun/punch_ttl.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/nat/upnp_manager.h"
#include "platform/signals.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";
constexpr int32_t kLanProbeDefaultPort = 443;

// Changed only on the pipe-manager thread; atomic because tests run more
// than one such thread in a process.
std::atomic<int32_t> gPredicting{0};
// The socket's usual TTL, learnt from the first punch socket; below 1 while unknown.
std::atomic<int32_t> gNormalTtl{0};

int32_t normalTtlOrFallback() {
  const int32_t ttl = gNormalTtl.load();
  return ttl > 0 ? ttl : kFallbackNormalTtl;
}

uint32_t ipv4NetworkOrder(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  return address.s_addr;
}

// The context's manager as the punch's mapper.
class ManagerPortMapper : public PunchPortMapper {
 public:
  explicit ManagerPortMapper(UPnPManager* manager) : manager_(manager) {}
  std::string ExternalIp() override { return manager_->GetExternalIP(); }
  int64_t AddPort(uint32_t internalPort, uint32_t externalPort) override {
    return manager_->AddPort(internalPort, externalPort);
  }

 private:
  UPnPManager* manager_;  // the context's, which outlives every protocol and its mapping threads' use
};

std::shared_ptr<vutil::container::CallbackMessage> closureMessage(std::function<void()> action) {
  auto message = vutil::container::makeCallbackMessage();
  message->callback = [action = std::move(action)](std::shared_ptr<vutil::container::Message>) { action(); };
  return message;
}

void closeClient(std::shared_ptr<vnet::aio::UDPClient>& client) {
  if (!client) return;
  client->ClearCallbacks(true);
  client->Close();
  client.reset();
}

bool isPunchStage(uint32_t stage) {
  return stage == StunProtocol::kStagePunchPrepare || stage == StunProtocol::kStagePunchSend ||
         (stage >= StunProtocol::kStagePunchLowTtl && stage <= StunProtocol::kStagePunchAck);
}

}  // namespace

StunProtocol::StunProtocol() : StunProtocol(std::make_shared<StunProtocolVar>()) {}

StunProtocol::StunProtocol(std::shared_ptr<StunProtocolVar> var) {
  SetVariables(std::move(var));
  baseContext_.name = "base fd";
  fixedContext_.name = "fd on fixed port";
}

StunProtocol::~StunProtocol() {
  ReleasePunchSockets();
  if (lanProbeClient_) {
    lanProbeClient_->ClearCallbacks(true);
    lanProbeClient_->Close();
    lanProbeClient_.reset();
  }
  ClosePunchContexts();
  stunClient_.reset();
}

void StunProtocol::SetUPnPManager(UPnPManager* manager) {
  upnp_ = manager;
  mapper_ = manager ? std::make_shared<ManagerPortMapper>(manager) : nullptr;
}

int32_t StunProtocol::PredictingCount() { return gPredicting.load(); }

int32_t StunProtocol::Pid() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

std::shared_ptr<StunProtocolVar> StunProtocol::StunVar() const {
  return std::dynamic_pointer_cast<StunProtocolVar>(GetVariables());
}

std::shared_ptr<P2PLogInfo> StunProtocol::GetLogInfo() { return logInfoOf(StunVar()); }

std::string StunProtocol::KindName() {
  auto var = StunVar();
  return "Stun" + (var ? var->version : std::string());
}

std::string StunProtocol::GetClientText() const {
  auto var = StunVar();
  return var ? var->clientDescription : std::string();
}

std::string StunProtocol::GetPeerAddress() {
  auto var = StunVar();
  if (!var || var->baseOutputPort < 0) return {};
  return var->baseOutputIp + ":" + std::to_string(var->baseOutputPort);
}

int64_t StunProtocol::GetNextTimeout() {
  const int64_t base = P2PProtocol::GetNextTimeout();
  return stunClient_ ? std::min(base, stunClient_->GetNextTimeout()) : base;
}

void StunProtocol::MapError(int32_t code, int32_t* out, int32_t* outExtra) {
  if (code != kErrP2PConnectTimeout) {
    P2PProtocol::MapError(code, out, outExtra);
    return;
  }
  const uint32_t stage = CurrentStage();
  int32_t mapped = code;
  if (stage == kStageRequestPeerAddress || stage == kStageIsReadyPeerAddress) {
    mapped = vutil::kErrP2PPeerAddressTimeout;
  } else if (stage == kStagePunchPassthrough) {
    mapped = vutil::kErrP2PPunchReadyTimeout;
  }
  SetErrorCode(mapped);
  *out = mapped;
}

std::string StunProtocol::StageName(uint32_t stage) {
  switch (stage) {
    case kStagePunchPrepare: return "Punch prepare";
    case kStagePunchSend: return "Punch send";
    case kStageStunPrepare: return "Stun prepare";
    case kStageGetWanAddress: return "Get local wan addr";
    case kStageGetLanAddressUdp: return "Get local lan addr by udp";
    case kStageRequestPeerAddress: return "Request peer addr";
    case kStageIsReadyPeerAddress: return "Isready peer addr";
    case kStagePunchConnecting: return "Punch success and connecting";
    case kStageGetStream: return "Getstream";
    case kStageGetStreamAuth: return "Getstream auth";
    case kStageUPnP: return "upnp";
    case kStageGetLanAddressTcp: return "get local lan addr by tcp";
    case kStagePunchLowTtl: return "punch send low ttl";
    case kStagePunchPassthrough: return "punch send passthrough";
    case kStagePunchHighTtl: return "punch send high ttl";
    case kStagePunchAck: return "punch send ack";
    default: return P2PProtocol::StageName(stage);
  }
}

StepCode StunProtocol::ReadRequestP2PAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }
StepCode StunProtocol::ReadIsP2PReadyAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }
StepCode StunProtocol::ReadIsPunchReadyAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }

StepCode StunProtocol::PhaseResult() const {
  if (Stage() == kStageFinish) return std::nullopt;
  if (Stage() == kStageError) return ErrorCode();
  return kStepAgain;
}

void StunProtocol::Fail(int32_t code) {
  SetErrorCode(code);
  ChangeStage(kStageError);
}

// ---------------------------------------------------------------------------
// Local addresses: STUN, the socket's own address, the TCP probe, UPnP.

StepCode StunProtocol::RunPhase(uint32_t firstStage, void (StunProtocol::*stages)()) {
  if (!StunVar()) {
    ReleasePunchSockets();
    Fail(vutil::kErrP2PNoStunVariables);
    return ErrorCode();
  }
  const StepCode code = Step(firstStage);
  if (code != kStepAgain) return code;
  (this->*stages)();
  return PhaseResult();
}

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

// ---------------------------------------------------------------------------
// Peer addresses through signalling.

StepCode StunProtocol::StepGetPeerAddress() {
  return RunPhase(kStageRequestPeerAddress, &StunProtocol::StepPeerStages);
}

void StunProtocol::StepPeerStages() {
  const uint32_t stage = Stage();
  if (stage != kStageRequestPeerAddress && stage != kStageIsReadyPeerAddress) return;
  std::string body = stage == kStageRequestPeerAddress ? BuildRequestP2P() : BuildIsP2PReady();
  if (body.empty()) {
    Fail(kErrP2PReplyNotJson);
    return;
  }
  const StepCode sent = PostHttpMsg(std::make_shared<std::string>(std::move(body)));
  if (sent && Stage() != kStageError) Fail(*sent);
}

StepCode StunProtocol::SendPassthrough(std::shared_ptr<std::string> body) {
  const StepCode sent = PostHttpMsg(std::move(body));
  if (sent && Stage() != kStageError) Fail(*sent);
  return sent;
}

StepCode StunProtocol::CheckHttpResponse(const vnet::gateway::HTTPResponse& response) {
  const uint32_t stage = Stage();
  if (stage == kStageRequestPeerAddress || stage == kStageIsReadyPeerAddress || stage == kStagePunchPassthrough) {
    ClearWait();
    if (response.statusCode != 200) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] got %d when getPeerAddr\n", Pid(),
                      static_cast<void*>(this), response.statusCode);
      return kErrP2PHttpStatus;
    }
    return std::nullopt;
  }
  if (stage == kStagePunchConnecting) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]receive a http packet, punch role is:%d\n",
                    Pid(), static_cast<void*>(this), role_);
    return (role_ == kRoleThrough || role_ == kRoleDrilling) ? StepCode(kStepExit) : StepCode(kStepAgain);
  }
  return kStepAgain;
}

void StunProtocol::OnHttpMessage(const P2PProtocolHttpMsg& message) {
  auto var = StunVar();
  if (!var) return;
  const std::string body = message.body ? *message.body : std::string();
  const uint32_t stage = Stage();
  if (stage == kStageRequestPeerAddress || stage == kStageIsReadyPeerAddress) {
    var->isReady = false;
    const StepCode read =
        stage == kStageRequestPeerAddress ? ReadRequestP2PAnswer(body) : ReadIsP2PReadyAnswer(body);
    if (stepValue(read) != 0) {
      Fail(stepValue(read));
    } else if (var->isReady) {
      ChangeStage(kStageFinish);
    } else if (stage == kStageRequestPeerAddress) {
      ChangeStage(kStageIsReadyPeerAddress);
    } else {
      WaitStage(kStageIsReadyPeerAddress, kPunchPassMs, true);
    }
    return;
  }
  if (stage != kStagePunchPassthrough) return;
  var->isReady = false;
  const StepCode read = ReadIsPunchReadyAnswer(body);
  if (stepValue(read) != 0) {
    Fail(stepValue(read));
    return;
  }
  if (!var->isReady) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package,but is not ready\n", Pid(),
                    static_cast<void*>(this));
    WaitStage(kStagePunchPassthrough, kPunchPassMs, false);
    return;
  }
  if (role_ == kRoleDrilling) {
    passthroughReady_ = 1;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is drilling, "
                    "change to send low ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchLowTtl);
  } else if (role_ == kRoleThrough) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is passthrough, "
                    "change to send high ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchHighTtl);
  } else if (role_ == kRoleOriginPassthrough) {
    passthroughReady_ = 1;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is origin but "
                    "passthrough, change to send high ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchHighTtl);
  }
}

// ---------------------------------------------------------------------------
// The punch.

StepCode StunProtocol::StepPunch() { return RunPhase(kStagePunchPrepare, &StunProtocol::StepPunchStages); }

void StunProtocol::StepPunchStages() {
  auto var = StunVar();
  P2PStunLogInfo& log = var->punchLog;
  switch (Stage()) {
    case kStagePunchPrepare: {
      log.punchStartTime = vutil::steadyClockMs();
      log.synPayload = var->synPayload;
      const int32_t code = InitPunchContexts();
      if (code != 0) {
        Fail(code);
        return;
      }
      log.punchSendStartTime = vutil::steadyClockMs();
      ChangeStage(kStagePunchSend);
      if (params_ && params_->punchCooperation) DecideRole(*var);
      return;
    }
    case kStagePunchSend: {
      const auto [fixedIp, fixedPort] = FixedTarget(*var);
      bool fixedAck = false;
      bool baseAck = false;
      for (int pass = 0; pass < 2; ++pass) {
        if (portMode_ != 0 && fixedContext_.client) {
          fixedAck = fixedContext_.synReceived && log.sendCount != 0;
          SendOrigin(fixedAck, fixedContext_, fixedIp, fixedPort);
        }
        baseAck = baseContext_.synReceived && log.sendCount != 0;
        SendOrigin(baseAck, baseContext_, var->peerPublicIp, var->peerPublicPort);
      }
      WaitStage(kStagePunchSend, kPunchPassMs, false);
      if (!(baseAck && (portMode_ == 0 || fixedAck))) ++log.sendCount;
      return;
    }
    case kStagePunchLowTtl: {
      const auto [fixedIp, fixedPort] = FixedTarget(*var);
      int32_t fixedResult = 0;
      if (portMode_ != 0 && fixedContext_.client) fixedResult = SendLowTtl(fixedContext_, fixedIp, fixedPort, false);
      const int32_t baseResult = SendLowTtl(baseContext_, var->peerPublicIp, var->peerPublicPort, predicting_);
      ++log.sendCount;
      if (fixedResult != 0 || baseResult != 0 || passthroughReady_ != 0) {
        WaitStage(kStagePunchLowTtl, kPunchPassMs, false);
        return;
      }
      ChangeStage(kStagePunchPassthrough);
      [[fallthrough]];
    }
    case kStagePunchPassthrough: {
      std::string body = BuildIsPunchReady();
      if (body.empty()) {
        ReleasePunchSockets();
        Fail(kErrP2PReplyNotJson);
        return;
      }
      SendPassthrough(std::make_shared<std::string>(std::move(body)));
      return;
    }
    case kStagePunchHighTtl: {
      const auto [fixedIp, fixedPort] = FixedTarget(*var);
      if (portMode_ != 0 && fixedContext_.client) SendHighTtl(fixedContext_, fixedIp, fixedPort, false);
      SendHighTtl(baseContext_, var->peerPublicIp, var->peerPublicPort,
                  role_ == kRoleThrough && var->peerNatType != kNatPortRestrictedCone);
      WaitStage(kStagePunchHighTtl, kPunchPassMs, false);
      ++log.sendCount;
      return;
    }
    case kStagePunchAck:
      if (portMode_ >= 1 && portMode_ <= 3 && fixedContext_.client) SendAck(fixedContext_);
      SendAck(baseContext_);
      return;
    default:
      return;
  }
}

std::pair<std::string, int32_t> StunProtocol::FixedTarget(const StunProtocolVar& var) const {
  if (portMode_ == kKeepOwnPortBit) return {var.peerPublicIp, var.peerPublicPort};
  return {fixedPeerIp_, fixedPeerPort_};
}

void StunProtocol::DecideRole(StunProtocolVar& var) {
  const PunchRoleChoice choice = choosePunchRole(var.localNatType, var.peerNatType, params_->undifferentiatedRole,
                                                 params_->requestTimes, params_->punchPassthrough);
  if (choice.retreated) {
    vutil::logPrint(vutil::kLogInfo, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]8-8 need Retreat punchCount:%d, app %d->%d, dev %d->%d\n", Pid(),
                    static_cast<void*>(this), params_->requestTimes, var.localNatType, choice.appNatType,
                    var.peerNatType, choice.devNatType);
  }
  role_ = choice.role;
  P2PStunLogInfo& log = var.punchLog;
  switch (role_) {
    case kRoleThrough:
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch role=1]app is through role, app NatType:%d, device NatType:%d\n",
                      Pid(), static_cast<void*>(this), var.localNatType, var.peerNatType);
      log.ownPunchPackets = kThroughPunchPackets;
      ChangeStage(kStagePunchPassthrough);
      break;
    case kRoleDrilling:
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch role=2]app is hole drilling role, app NatType:%d, device "
                      "NatType:%d\n",
                      Pid(), static_cast<void*>(this), var.localNatType, var.peerNatType);
      ReleasePunchSockets();
      DecidePrediction();
      log.ownPunchPackets = kDrillingPunchPackets;
      ChangeStage(kStagePunchLowTtl);
      break;
    case kRoleOriginPassthrough:
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch role=4]app will using origin but passthrough strategy, app "
                      "NatType: %d, device NatType: %d\n",
                      Pid(), static_cast<void*>(this), var.localNatType, var.peerNatType);
      ReleasePunchSockets();
      ChangeStage(kStagePunchLowTtl);
      break;
    default:
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch role=3]app will using origin strategy, app NatType: %d, device "
                      "NatType: %d\n",
                      Pid(), static_cast<void*>(this), var.localNatType, var.peerNatType);
      break;
  }
  log.role = role_;
  log.requestTimes = params_->requestTimes;
}

void StunProtocol::DecidePrediction() {
  if (predicting_) return;
  int32_t count = gPredicting.load();
  // Each predicting protocol may hold 100 more sockets: five at a time
  // bound the descriptors the process spends on it.
  while (count < kMaxPredicting) {
    if (gPredicting.compare_exchange_weak(count, count + 1)) {
      predicting_ = true;
      return;
    }
  }
}

void StunProtocol::ReleasePunchSockets() {
  if (predicting_) {
    predicting_ = false;
    int32_t count = gPredicting.load();
    while (count > 0 && !gPredicting.compare_exchange_weak(count, count - 1)) {
    }
  }
  for (auto& [port, client] : predictionClients_) closeClient(client);
  predictionClients_.clear();
}

void StunProtocol::ClosePunchContexts() {
  closeClient(baseContext_.client);
  closeClient(fixedContext_.client);
  const std::string baseName = baseContext_.name;
  const std::string fixedName = fixedContext_.name;
  baseContext_ = PunchContext{};
  fixedContext_ = PunchContext{};
  baseContext_.name = baseName;
  fixedContext_.name = fixedName;
}

void StunProtocol::CloseSockets() {
  // The second socket of fixed-port mode holds a duplicate of the base
  // descriptor, so closing either leaves the punched one (if it moved on)
  // open.
  ClosePunchContexts();
  ReleasePunchSockets();
}

PunchSocketFd StunProtocol::TakePunchedSocket() {
  auto var = StunVar();
  if (!var) return {};
  return std::move(var->socketFd);
}

void StunProtocol::OnError(int32_t code) {
  vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] OnError, error code: %d, current stage(%d)\n", Pid(),
                  static_cast<void*>(this), code, static_cast<int>(CurrentStage()));
  ReleasePunchSockets();
  auto message = std::make_shared<PunchRecvMsg>();
  message->errorCode = code;
  std::weak_ptr<P2PProtocol> weak = weak_from_this();
  message->callback = [weak](std::shared_ptr<vutil::container::Message> queued) {
    if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
      self->OnPunchMessage(static_cast<const PunchRecvMsg&>(*queued));
    }
  };
  PostMsg(std::move(message));
}

void StunProtocol::InstallPunchCallbacks(const std::shared_ptr<vnet::aio::UDPClient>& client) {
  std::weak_ptr<P2PProtocol> weak = weak_from_this();
  std::weak_ptr<vnet::aio::UDPClient> weakClient = client;
  auto action = [weak](std::shared_ptr<vutil::container::Message> queued) {
    if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
      self->OnPunchMessage(static_cast<const PunchRecvMsg&>(*queued));
    }
  };
  vnet::aio::InstanceCallbacks callbacks;
  // Runner thread: only build the message and post it.
  callbacks.onData = [weak, weakClient, action](const char* data, int length) {
    auto self = weak.lock();
    auto udp = weakClient.lock();
    if (!self || !udp || length <= 0) return length;
    auto message = std::make_shared<PunchRecvMsg>();
    message->payload.assign(data, static_cast<size_t>(length));
    {
      vnet::aio::RecursiveMutexLock lock(udp->Mutex());
      message->sourceIp = udp->lastPeerHost;
      message->sourcePort = udp->lastPeerPort;
    }
    message->client = udp;
    message->callback = action;
    self->PostMsg(std::move(message));
    return length;
  };
  callbacks.onError = [weak, weakClient, action](int code) {
    auto self = weak.lock();
    if (!self) return;
    auto message = std::make_shared<PunchRecvMsg>();
    message->errorCode = code < 0 ? code : -1;
    message->client = weakClient.lock();
    message->callback = action;
    self->PostMsg(std::move(message));
  };
  client->SetCallbacks(callbacks);
  client->SetAcceptAnySource(true);
  // A punch may wait long for its first datagram; only the service's
  // time-out ends it, never a quiet socket.
  client->SetReadTimeout(0);
}

int32_t StunProtocol::InitPunchContexts() {
  auto var = StunVar();
  if (!var) return vutil::kErrP2PNoStunVariables;
  if (var->peerPublicIp.empty() || !isPunchDestinationPort(var->peerPublicPort)) {
    return vutil::kErrP2PNoPeerWanAddress;
  }
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]peer wan ip-port:%s:%d, peer lan ip-port:%s:%d, %d\n", Pid(),
                  static_cast<void*>(this), var->peerPublicIp.c_str(), var->peerPublicPort,
                  var->peerPrivateIp.c_str(), var->peerPrivatePort, var->peerNatType);
  ClosePunchContexts();
  baseReplaced_ = false;
  otherPathPeer_ = {std::string(), -1};
  ack_ = makePunchAck(var->synPayload);
  judge_ = PunchDatagramJudge(var->synPayload, var->peerPublicIp, var->peerPrivateIp);
  portMode_ = 0;
  if (var->localPrivatePort == var->localPublicPort) {
    portMode_ |= kKeepOwnPortBit;
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]keep own port: %d\n", Pid(),
                    static_cast<void*>(this), var->peerPrivatePort);
  }
  fixedPeerIp_ = var->peerPublicIp;
  fixedPeerPort_ = var->peerPublicPort;
  if (var->peerPrivatePort == var->peerPublicPort) {
    fixedPeerPort_ = fixedPeerPort(var->peerPublicPort);
    portMode_ |= kFixedPortBit;
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]base port: %d, fixed port: %d\n", Pid(),
                    static_cast<void*>(this), var->peerPublicPort, fixedPeerPort_);
  }
  const int fd = var->socketFd.Release();
  // Fixed-port mode sends from the same socket on a second client: a
  // duplicate descriptor, so each client closes only its own.
  const int sharedFd = (portMode_ == kFixedPortBit && fd >= 0) ? ::dup(fd) : -1;
  baseContext_.client = vnet::aio::UDPClient::Create();
  InstallPunchCallbacks(baseContext_.client);
  const int opened = baseContext_.client->OpenWithSocket(var->peerPublicIp, var->peerPublicPort, fd);
  if (opened != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunPunch]InitpunchCtx_ init fd udpclient error!\n",
                    Pid(), static_cast<void*>(this));
    if (sharedFd >= 0) ::close(sharedFd);
    closeClient(baseContext_.client);
    return opened;
  }
  if (portMode_ != 0) {
    fixedContext_.client = vnet::aio::UDPClient::Create();
    InstallPunchCallbacks(fixedContext_.client);
    int result = 0;
    if (portMode_ == kFixedPortBit) {
      result = fixedContext_.client->OpenWithSocket(fixedPeerIp_, fixedPeerPort_, sharedFd);
    } else {
      result = fixedContext_.client->OpenWithLocalAddress(fixedPeerIp_, fixedPeerPort_, var->localPrivateIp,
                                                           fixedPeerPort(var->localPrivatePort));
    }
    if (result != vutil::kOk) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]InitpunchCtx_ init fdfp udpclient error!\n", Pid(),
                      static_cast<void*>(this));
      closeClient(fixedContext_.client);
    }
  }
  P2PStunLogInfo& log = var->punchLog;
  // The punch's own flags start afresh; the mapping made while learning
  // the addresses still stands (and the punch way reads it).
  log.flags &= P2PStunLogInfo::kFlagUPnPMapped;
  if (!var->localPublicIp.empty() && var->localPublicIp == var->peerPublicIp) {
    log.flags |= P2PStunLogInfo::kFlagSamePublicIp;
  }
  if (portMode_ != 0) log.flags |= P2PStunLogInfo::kFlagSecondSocket;
  return 0;
}

bool StunProtocol::IsContext(const PunchContext& context) const {
  return (&context == &baseContext_ || &context == &fixedContext_) && context.client != nullptr;
}

int32_t StunProtocol::SendTo(vnet::aio::UDPClient& client, const std::string& ip, int32_t port,
                             const std::string& packet) {
  // Every source is accepted anyway (the judge decides), so the list of
  // destinations need not grow with every swept port.
  client.SetRemote(ip, port, true);
  const auto sent = client.Send(packet.data(), static_cast<int>(packet.size()));
  return sent.ok() ? 0 : sent.error();
}

std::shared_ptr<StunProtocolVar> StunProtocol::SendingVar(const PunchContext& context, bool origin) {
  auto var = StunVar();
  if (var && IsContext(context)) return var;
  vutil::logPrint(vutil::kLogError, kTag,
                  origin ? "Pipe[%d]Protocol[%p] [StunProtocol]stunSendSyn error! client = nullptr\n"
                         : "Pipe[%d]Protocol[%p] [StunPunch]StunSendSyn error! sClient = nullptr\n",
                  Pid(), static_cast<void*>(this));
  return nullptr;
}

void StunProtocol::SendToPeerLan(PunchContext& context, const StunProtocolVar& var, const std::string& target,
                                 const std::string& packet) {
  // A peer beside us on the LAN is reached directly, at the usual TTL.
  if (&context != &baseContext_ || target == var.peerPrivateIp || !isPunchDestinationPort(var.peerPrivatePort)) {
    return;
  }
  for (int i = 0; i < 2; ++i) SendTo(*context.client, var.peerPrivateIp, var.peerPrivatePort, packet);
}

int32_t StunProtocol::SendOrigin(bool ackMode, PunchContext& context, const std::string& ip, int32_t port) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, true);
  if (!var) return vutil::kErrP2PNoOriginSocket;
  vnet::aio::UDPClient& client = *context.client;
  const std::string& packet = ackMode ? ack_ : var->synPayload;
  const std::string& destIp = ackMode ? context.peerIp : ip;
  const int32_t destPort = ackMode ? context.peerPort : port;
  const bool base = &context == &baseContext_;
  if (!ackMode) SendToPeerLan(context, *var, ip, packet);
  if (!context.firstSendDone) {
    // The first two leave with a small TTL: enough to open our own NAT,
    // too little to reach (and upset) the peer's.
    client.SetRemote(destIp, destPort, true);
    int32_t normal = gNormalTtl.load();
    sendWithTtl(client, kFirstSendTtl, packet, 2, &normal);
    if (gNormalTtl.load() < 1 && normal > 0) gNormalTtl.store(normal);
    context.firstSendDone = true;
    return 0;
  }
  if (SendTo(client, destIp, destPort, packet) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]sendto failed, client:%p(%s)\n",
                    Pid(), static_cast<void*>(this), static_cast<void*>(&client), context.name.c_str());
    return vutil::kErrP2PPunchSendFailed;
  }
  ++context.sendCount;
  if (!ackMode && context.sendCount > 3) {
    if (base && destPort == var->peerPublicPort) {
      for (int32_t next : neighbourPorts(destPort).ports) SendTo(client, destIp, next, packet);
    } else {
      for (int i = 0; i < kPunchNeighbourPorts; ++i) SendTo(client, destIp, destPort, packet);
    }
    var->punchLog.flags |= P2PStunLogInfo::kFlagPortsPredicted;
  }
  return 0;
}

int32_t StunProtocol::SendLowTtl(PunchContext& context, const std::string& ip, int32_t port, bool predict) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, false);
  if (!var) return vutil::kErrP2PNoLowTtlSocket;
  ++context.sendCount;
  vnet::aio::UDPClient& client = *context.client;
  const int32_t hops = wanHopTtl();
  const int32_t lowTtl = lowPunchTtl(hops);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]set new ttlttl %d in stunSendLowTTLSyn(to wan %d)\n", Pid(),
                  static_cast<void*>(this), lowTtl, hops);
  int32_t normal = gNormalTtl.load();
  if (normal < 1) {
    if (readTtl(client, &normal) == 0 && normal > 0) {
      gNormalTtl.store(normal);
    } else {
      vutil::logPrint(vutil::kLogWarning, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]get low ttl(%d) error\n", Pid(),
                      static_cast<void*>(this), lowTtl);
    }
  }
  const std::string& syn = var->synPayload;
  SendToPeerLan(context, *var, ip, syn);
  if (!predict) {
    client.SetRemote(ip, port, true);
    int32_t known = gNormalTtl.load();
    const int32_t result = sendWithTtl(client, lowTtl, syn, 2, &known);
    if (result != 0) {
      vutil::logPrint(vutil::kLogError, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch] send low ttl failed %d, client:%p(%s), peer addr %s:%d\n",
                      Pid(), static_cast<void*>(this), result, static_cast<void*>(&client), context.name.c_str(),
                      ip.c_str(), port);
      return vutil::kErrP2PUnknownServiceKind;
    }
    return 0;
  }
  P2PStunLogInfo& log = var->punchLog;
  // The count the device is told about describes the first pass.
  const bool firstPass = context.sendCount == 1;
  client.SetRemote(ip, port, true);
  int32_t known = gNormalTtl.load();
  if (sendWithTtl(client, lowTtl, syn, 2, &known) != 0) {
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]stunSendSyn set low ttl +-50 error! newTTL=%d\n", Pid(),
                    static_cast<void*>(this), lowTtl);
    return 0;
  }
  const PortPlan plan = predictionLocalPorts(var->localPrivatePort);
  // Ports that cannot be bound count like sockets that failed to open, so
  // the device is told how many packets to expect.
  if (firstPass) log.ownPunchPackets -= plan.skipped;
  for (int32_t localPort : plan.ports) {
    auto found = predictionClients_.find(localPort);
    if (found != predictionClients_.end()) {
      found->second->SetRemote(ip, port, true);
      sendWithTtl(*found->second, lowTtl, syn, 1, &known);
      continue;
    }
    auto socket = vnet::aio::UDPClient::Create();
    InstallPunchCallbacks(socket);
    const int opened = socket->OpenWithLocalAddress(ip, port, std::string(), localPort);
    if (opened != vutil::kOk) {
      if (firstPass) --log.ownPunchPackets;
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]Init +-50 udpclient error, but will continue to predict! %d, "
                      "remain %d client\n",
                      Pid(), static_cast<void*>(this), opened, log.ownPunchPackets);
      closeClient(socket);
      continue;
    }
    if (sendWithTtl(*socket, lowTtl, syn, 1, &known) != 0) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]GetSockOpt or SetSockOpt error, but will continue to predict!\n",
                      Pid(), static_cast<void*>(this));
      closeClient(socket);
      continue;
    }
    predictionClients_.emplace(localPort, std::move(socket));
  }
  log.flags |= P2PStunLogInfo::kFlagPortsPredicted;
  return 0;
}

int32_t StunProtocol::SendHighTtl(PunchContext& context, const std::string& ip, int32_t port, bool sweep) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, false);
  if (!var) return vutil::kErrP2PNoHighTtlSocket;
  ++context.sendCount;
  vnet::aio::UDPClient& client = *context.client;
  const std::string& syn = var->synPayload;
  SendToPeerLan(context, *var, ip, syn);
  if (!sweep) {
    const int32_t result = SendTo(client, ip, port, syn);
    if (result != 0) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]send high ttl failed %d, client:%p(%s), peer addr %s:%d\n",
                      Pid(), static_cast<void*>(this), result, static_cast<void*>(&client), context.name.c_str(),
                      ip.c_str(), port);
      return vutil::kErrP2PUnknownServiceKind;
    }
    return 0;
  }
  P2PStunLogInfo& log = var->punchLog;
  const bool firstPass = context.sendCount == 1;
  const PortPlan plan = sweepPorts(port, portRandom_);
  if (firstPass) log.ownPunchPackets -= plan.skipped;
  const size_t around = plan.ports.size() - static_cast<size_t>(kSweepRandomPorts);
  for (size_t i = 0; i < plan.ports.size(); ++i) {
    const int32_t result = SendTo(client, ip, plan.ports[i], syn);
    if (result == 0) continue;
    if (firstPass) --log.ownPunchPackets;
    vutil::logPrint(vutil::kLogWarning, kTag,
                    i < around ? "Pipe[%d]Protocol[%p] [StunPunch]+-50 send failed, client:%p(%s), but it will "
                                 "continue to send next, ret %d\n"
                               : "Pipe[%d]Protocol[%p] [StunPunch]predict send failed, client:%p(%s), but it will "
                                 "continue to send next, ret %d\n",
                    Pid(), static_cast<void*>(this), static_cast<void*>(&client), context.name.c_str(), result);
  }
  log.flags |= P2PStunLogInfo::kFlagPortsPredicted;
  return 0;
}

int32_t StunProtocol::SendAck(PunchContext& context) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, false);
  if (!var) return vutil::kErrP2PNoAckSocket;
  const int32_t result = SendTo(*context.client, context.peerIp, context.peerPort, ack_);
  if (result != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunPunch]send ack failed, client:%p(%s), ret %d\n",
                    Pid(), static_cast<void*>(this), static_cast<void*>(context.client.get()), context.name.c_str(),
                    result);
    return vutil::kErrP2PPunchSendFailed;
  }
  return 0;
}

void StunProtocol::OnPunchMessage(const PunchRecvMsg& message) { OnPunchPacket(message); }

void StunProtocol::LogDropped() {
  if (judge_.Foreign() == 0 && judge_.Trash() == 0) return;
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]dropped %d datagrams from unsignalled sources and %d trash\n",
                  Pid(), static_cast<void*>(this), judge_.Foreign(), judge_.Trash());
}

int32_t StunProtocol::OnPunchPacket(const PunchRecvMsg& message) {
  if (message.errorCode != 0) {
    ReleasePunchSockets();
    Fail(message.errorCode);
    LogDropped();
    return message.errorCode;
  }
  auto var = StunVar();
  if (!var) return 0;
  const PunchPacketKind kind = judge_.Judge(message.payload, message.sourceIp);
  if (!isSignalledPeerSource(message.sourceIp, var->peerPublicIp, var->peerPrivateIp)) {
    var->punchLog.droppedPackets = judge_.Foreign() + judge_.Trash();
    return 0;  // counted by the judge, logged when the punch ends
  }
  PunchContext* context = nullptr;
  if (message.client && message.client == baseContext_.client) {
    context = &baseContext_;
  } else if (message.client && message.client == fixedContext_.client) {
    context = &fixedContext_;
  }
  if (context != nullptr && portMode_ == kFixedPortBit && SharesPunchedSocket()) {
    // Both clients read the one socket, so which of them got a datagram
    // says nothing: its source tells the path.
    const bool fixedSource = message.sourceIp == fixedPeerIp_ && message.sourcePort == fixedPeerPort_;
    context = fixedSource ? &fixedContext_ : &baseContext_;
  }
  if (role_ == kRoleDrilling && !baseContext_.firstSendDone) {
    baseContext_.firstSendDone = true;
    auto winner = std::find_if(predictionClients_.begin(), predictionClients_.end(),
                               [&](const auto& entry) { return entry.second == message.client; });
    if (context == nullptr && winner != predictionClients_.end()) {
      // The peer's NAT answered one of the predicted ports: that socket is
      // the hole, so it becomes the base socket.
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch] recv client:%p, old client:%p, recv port:%d, old port:%d\n",
                      Pid(), static_cast<void*>(this), static_cast<void*>(winner->second.get()),
                      static_cast<void*>(baseContext_.client.get()), winner->first, var->localPrivatePort);
      std::shared_ptr<vnet::aio::UDPClient> old = std::move(baseContext_.client);
      baseContext_.client = winner->second;
      predictionClients_.erase(winner);
      if (old) predictionClients_[var->localPrivatePort] = std::move(old);
      baseContext_.peerIp = message.sourceIp;
      baseContext_.peerPort = message.sourcePort;
      baseReplaced_ = true;
      context = &baseContext_;
    }
  }
  if (context == nullptr && (baseContext_.succeeded || fixedContext_.succeeded)) {
    // Queued before the punch closed its sockets (both at once when they
    // share one): a late datagram of a finished punch, not a stranger's.
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]Already punch success!!! port:%d\n",
                    Pid(), static_cast<void*>(this), message.sourcePort);
    return 0;
  }
  if (context == nullptr) {
    if (role_ == kRoleDrilling) return 0;
    Fail(vutil::kErrP2PUnknownPunchSocket);
    return vutil::kErrP2PUnknownPunchSocket;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]PunchInnerStep, udpclient:%p(%s)\n", Pid(),
                  static_cast<void*>(this), static_cast<void*>(context->client.get()), context->name.c_str());
  if (context->succeeded) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]Already punch success!!! port:%d\n",
                    Pid(), static_cast<void*>(this), message.sourcePort);
    return 0;
  }
  context->peerIp = message.sourceIp;
  context->peerPort = message.sourcePort;
  switch (kind) {
    case PunchPacketKind::kSyn: {
      var->punchLog.synReceivedTime = vutil::steadyClockMs();
      context->synReceived = true;
      if (role_ == kRoleDrilling || role_ == kRoleOriginPassthrough) {
        writeTtl(*context->client, normalTtlOrFallback());
      }
      SendAck(*context);
      // Only a punch still under way turns to answering with ACKs; a
      // version already past the punch keeps its own stage.
      if (isPunchStage(CurrentStage())) WaitStage(kStagePunchSend, kPunchPassMs, false);
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]recvd SYN from %s:%d, client:%p(%s), Ack send\n", Pid(),
                      static_cast<void*>(this), message.sourceIp.c_str(), message.sourcePort,
                      static_cast<void*>(context->client.get()), context->name.c_str());
      return kStepAgain;
    }
    case PunchPacketKind::kTrash:
      var->punchLog.droppedPackets = judge_.Foreign() + judge_.Trash();
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]recvd trash data(%d bytes) from %s, client:%p(%s)\n", Pid(),
                      static_cast<void*>(this), static_cast<int>(message.payload.size()), message.sourceIp.c_str(),
                      static_cast<void*>(context->client.get()), context->name.c_str());
      return kStepAgain;
    case PunchPacketKind::kUdt:
      vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]recvd UDT,SYN from %s, client:%p(%s)\n",
                      Pid(), static_cast<void*>(this), message.sourceIp.c_str(),
                      static_cast<void*>(context->client.get()), context->name.c_str());
      break;
    case PunchPacketKind::kAck:
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]recvd SYN,ACK from %s:%d, client:%p(%s)\n", Pid(),
                      static_cast<void*>(this), message.sourceIp.c_str(), message.sourcePort,
                      static_cast<void*>(context->client.get()), context->name.c_str());
      break;
  }
  return OnPunchSuccess(*context, message, *var);
}

int32_t StunProtocol::OnPunchSuccess(PunchContext& context, const PunchRecvMsg& message, StunProtocolVar& var) {
  P2PStunLogInfo& log = var.punchLog;
  log.punchedPeerIp = ipv4NetworkOrder(message.sourceIp);
  log.punchedPeerPort = message.sourcePort;
  log.punchSuccessTime = vutil::steadyClockMs();
  for (int i = 0; i < 3; ++i) SendAck(context);
  const auto detached = context.client->DetachSocket();
  if (!detached.ok()) return vutil::kErrP2PPunchDetach;
  var.socketFd.Reset(detached.value());
  context.succeeded = true;
  const bool base = &context == &baseContext_;
  if (portMode_ == kFixedPortBit) {
    // Both clients sent from one socket: the other holds only a duplicate,
    // and closing it leaves the punched descriptor open.
    PunchContext& other = base ? fixedContext_ : baseContext_;
    if (!other.peerIp.empty() && other.peerPort > 0) {
      otherPathPeer_ = {other.peerIp, other.peerPort};
    } else if (base) {
      otherPathPeer_ = {fixedPeerIp_, fixedPeerPort_};
    } else {
      otherPathPeer_ = {var.peerPublicIp, var.peerPublicPort};
    }
    closeClient(other.client);
    closeClient(context.client);
    other.succeeded = true;
  }
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  char localIp[INET_ADDRSTRLEN] = "";
  int localPort = -1;
  if (::getsockname(var.socketFd.Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    ::inet_ntop(AF_INET, &local.sin_addr, localIp, sizeof(localIp));
    localPort = ntohs(local.sin_port);
  }
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "Pipe[%d]Protocol[%p] UDP hole punching succeed, name: %s, output fd: %d(%s:%d)\n", Pid(),
                  static_cast<void*>(this), context.name.c_str(), var.socketFd.Get(), localIp, localPort);
  var.baseOutputIp = message.sourceIp;
  var.baseOutputPort = message.sourcePort;
  log.punchWay = punchWay(message.sourceIp, message.sourcePort, base, var.peerPublicPort, log.flags);
  log.punchEndTime = vutil::steadyClockMs();
  log.droppedPackets = judge_.Foreign() + judge_.Trash();
  LogDropped();
  if (base) return kPunchedOnBase;
  var.fixedOutputIp = message.sourceIp;
  var.fixedOutputPort = message.sourcePort;
  return kPunchedOnFixed;
}

}  // namespace vnet::p2p
