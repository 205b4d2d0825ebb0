// StunProtocol's frame: construction, names, error mapping and the runner
// of its phases. Each phase has a file of its own: stun_local_address.cc,
// stun_peer_address.cc, stun_punch.cc (with stun_punch_send.cc and
// stun_punch_answer.cc).
#include "net/p2p/stun/stun_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "net/p2p/nat/upnp_manager.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/stun/stun_protocol_shared.h"

namespace vnet::p2p {

namespace {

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

}  // namespace

namespace stun_shared {

std::atomic<int32_t>& normalTtl() {
  static std::atomic<int32_t> ttl{0};
  return ttl;
}

int32_t normalTtlOrFallback() {
  const int32_t ttl = normalTtl().load();
  return ttl > 0 ? ttl : kFallbackNormalTtl;
}

uint32_t ipv4NetworkOrder(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  return address.s_addr;
}

void closeClient(std::shared_ptr<vnet::aio::UDPClient>& client) {
  if (!client) return;
  client->ClearCallbacks(true);
  client->Close();
  client.reset();
}

}  // namespace stun_shared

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
    case kStagePunchPrepare:
      return "Punch prepare";
    case kStagePunchSend:
      return "Punch send";
    case kStageStunPrepare:
      return "Stun prepare";
    case kStageGetWanAddress:
      return "Get local wan addr";
    case kStageGetLanAddressUdp:
      return "Get local lan addr by udp";
    case kStageRequestPeerAddress:
      return "Request peer addr";
    case kStageIsReadyPeerAddress:
      return "Isready peer addr";
    case kStagePunchConnecting:
      return "Punch success and connecting";
    case kStageGetStream:
      return "Getstream";
    case kStageGetStreamAuth:
      return "Getstream auth";
    case kStageUPnP:
      return "upnp";
    case kStageGetLanAddressTcp:
      return "get local lan addr by tcp";
    case kStagePunchLowTtl:
      return "punch send low ttl";
    case kStagePunchPassthrough:
      return "punch send passthrough";
    case kStagePunchHighTtl:
      return "punch send high ttl";
    case kStagePunchAck:
      return "punch send ack";
    default:
      return P2PProtocol::StageName(stage);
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

}  // namespace vnet::p2p
