#include "net/p2p/p2p_service_kinds.h"

#include <utility>

#include "foundation/log.h"
#include "net/p2p/lan/private_protocol.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

// ---- relay ----

P2PRelayService::P2PRelayService(int32_t id, std::shared_ptr<RelayProtocol> protocol)
    : P2PService(vnet::npm::kP2PKindRelay, id, kStateRelayGetRelayServer), protocol_(std::move(protocol)) {}

bool P2PRelayService::IsConnected() {
  return State() == kStateConnected || (State() == kStatePreRelayConnected && PreRelayFlag());
}

bool P2PRelayService::IsConnecting() {
  if (State() == kStatePreRelayConnected && PreRelayFlag()) return false;
  return State() > kStateConnected;
}

int32_t P2PRelayService::GetConnectedState() {
  return protocol_->IsPreRelay() ? kStatePreRelayConnected : kStateConnected;
}

StepCode P2PRelayService::Process() {
  if (StepCode base = P2PService::Process()) return base;
  if (protocol_->IsPreRelay() && HasSendBytes() && State() == kStatePreRelayConnected) {
    // The pipe's user wants the stream: the hand-over gets a fresh time-out.
    RenewStartTime();
    if (protocol_->IsLifetimeRequestPending()) {
      protocol_->DeferStreamOrder();
    } else {
      const bool connecting = IsConnecting();
      vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Service[%p] relay %d is %s, state: %d\n", PipeId(),
                      static_cast<void*>(this), Id(),
                      connecting ? "connecting, just wait" : "connected, get stream now", State());
      protocol_->LeavePreRelay(IsConnected());
    }
  }
  if (State() == kStateRelayGetRelayServer) HandleStepResult(protocol_->StepGetRelayServer(), kStateRelayNotifyPeer);
  if (State() == kStateRelayNotifyPeer) {
    if (HandleStepResult(protocol_->StepNotifyPeer(), kStateConnecting) && protocol_->StreamsAtConnect()) {
      PrepareReceiveBuffer(true);
    }
  } else if (State() == kStatePreRelayConnected) {
    const StepCode code = protocol_->StepPreRelay();
    if (stepValue(code) == kStepRestart && protocol_->IsPreRelay()) RenewStartTime();
    if (HandleStepResult(code, kStateConnected)) protocol_->SetReceiveBuffer(receiveBuffer_);
  }
  return std::nullopt;
}

void P2PRelayService::OnError(int32_t code, bool afterConnected) {
  const bool first = !reported_;
  reported_ = true;
  P2PService::OnError(code, first ? afterConnected : true);
}

void P2PRelayService::OnConnected() {
  if (!reported_) {
    reported_ = true;
    P2PService::OnConnected();
    if (protocol_->StreamsAtConnect()) {
      protocol_->SetReadTimeout(params_->readTimeoutMs);
      ReportAdditionalInfos();
    }
  }
  protocol_->SetReceiveBuffer(receiveBuffer_);
}

bool P2PRelayService::ReadyToSend() {
  if (protocol_->StreamsAtConnect()) return true;
  protocol_->SetReadTimeout(params_->readTimeoutMs);
  ReportAdditionalInfos();
  return true;
}

void P2PRelayService::UpdateLifeTime() {
  if (State() == kStateConnected) protocol_->UpdateLifeTime();
}

// ---- STUN hole punching ----

P2PStunService::P2PStunService(int32_t id, std::shared_ptr<StunProtocol> protocol)
    : P2PService(vnet::npm::kP2PKindStun, id, kStateStunGetAddr), protocol_(std::move(protocol)) {}

bool P2PStunService::IsConnected() { return State() == kStateConnected || State() == kStateStunSendStreamHeader; }

bool P2PStunService::IsConnecting() { return State() > kStateConnected && State() != kStateStunSendStreamHeader; }

StepCode P2PStunService::Process() {
  if (StepCode base = P2PService::Process()) return base;
  // A step that finishes at once lets the next state run in the same pass.
  if (State() == kStateStunGetAddr) HandleStepResult(protocol_->StepGetAddress(), kStateStunGetPeerAddr);
  if (State() == kStateStunGetPeerAddr) HandleStepResult(protocol_->StepGetPeerAddress(), kStateStunPunch);
  if (State() == kStateStunPunch) {
    HandleStepResult(protocol_->StepPunch(), kStateConnecting);
  } else if (State() == kStateStunSendStreamHeader) {
    if (HandleStepResult(protocol_->StepSendStreamHeader(), kStateConnected)) {
      if (!protocol_->SendsHeaderAtConnect()) {
        protocol_->SetReadTimeout(params_->readTimeoutMs);
        protocol_->SetReceiveBuffer(receiveBuffer_);
      }
      ReportAdditionalInfos();
    }
  }
  return std::nullopt;
}

void P2PStunService::OnConnected() {
  P2PService::OnConnected();
  if (protocol_->SendsHeaderAtConnect()) {
    ChangeState(kStateStunSendStreamHeader);
    protocol_->SetReadTimeout(params_->readTimeoutMs);
  }
}

bool P2PStunService::ReadyToSend() {
  if (protocol_->SendsHeaderAtConnect()) return true;
  // The stream header goes first; the buffered bytes follow in state 3.
  ChangeState(kStateStunSendStreamHeader);
  return false;
}

// ---- the one-step kinds ----

template <>
void P2PLocalService::OnConnected() {
  P2PService::OnConnected();
  protocol_->SetReadTimeout(params_->readTimeoutMs);
  ReportAdditionalInfos();
}

// A multicast pipe reads with no time-out of its own.
template <>
void P2PMulticastService::OnConnected() {
  P2PService::OnConnected();
  protocol_->SetReadTimeout(-1);
  ReportAdditionalInfos();
}

template <>
void P2PPrivateService::OnConnected() {
  ReportAdditionalInfos();
  P2PService::OnConnected();
  ReportAdditionalInfos();
  protocol_->SetReadTimeout(params_->readTimeoutMs);
}

template <>
void P2PPrivateService::ReportAdditionalInfos() {
  P2PAdditionalInfos infos;
  infos.serviceId = Id();
  infos.kind = Kind();
  protocol_->GetResponseHeaders(infos.headers);
  const std::shared_ptr<P2PProtocolVar> var = protocol_->GetVariables();
  if (auto v1 = std::dynamic_pointer_cast<PrivateVer1ProtocolVar>(var)) infos.channel = v1->channel;
  if (auto v2 = std::dynamic_pointer_cast<PrivateVer2ProtocolVar>(var)) {
    infos.text1 = v2->rtspUrl;
    infos.text2 = v2->serverType;
  }
  if (params_->onAdditionalInfos) params_->onAdditionalInfos(infos);
}

}  // namespace vnet::p2p
