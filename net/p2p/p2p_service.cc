#include "net/p2p/p2p_service.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

const char* serviceStateName(int32_t state) {
  switch (state) {
    case kStateIdle:
      return "Idle";
    case kStateToStop:
      return "Tostop";
    case kStateError:
      return "Error";
    case kStateConnected:
      return "Connected";
    case kStateConnecting:
      return "Connecting";
    case kStateStunGetAddr:
      return "Stun get addr";
    case kStateStunGetPeerAddr:
      return "Stun get peer addr";
    case kStateStunPunch:
      return "Stun punch";
    case kStateRelayGetRelayServer:
      return "Relay get relay server";
    case kStateRelayNotifyPeer:
      return "Relay notify peer";
    case kStatePreRelayConnected:
      return "Prerelay connected";
    case kStateLocalGetPeerAddr:
      return "Local get peer addr";
    case kStateStunSendStreamHeader:
      return "Stun Send Stream Header";
    case kStateMulticastConnect:
      return "Multicast connect";
    case kStatePrivateConnect:
      return "Private connect";
    default:
      return "unknown";
  }
}

P2PService::P2PService(int32_t kind, int32_t id, int32_t firstState)
    : kind_(kind), id_(id), state_(firstState), startTimeMs_(vutil::steadyClockMs()) {}

P2PService::~P2PService() = default;

int32_t P2PService::PipeId() const { return params_ ? static_cast<int32_t>(params_->pipeId) : -1; }

bool P2PService::HasSendBytes() const { return sendBuffer_ && sendBuffer_->Size() > 0; }

void P2PService::RenewStartTime() { startTimeMs_ = vutil::steadyClockMs(); }

std::optional<int32_t> P2PService::Init(std::shared_ptr<P2PParams> params,
                                        std::shared_ptr<const P2PClientInfo> clientInfo,
                                        std::shared_ptr<const P2PServerInfo> serverInfo) {
  params_ = std::move(params);
  auto protocol = GetProtocol();
  protocol->Init(params_, std::move(clientInfo), std::move(serverInfo));
  if (auto logInfo = protocol->GetLogInfo()) logInfo->startTimeMs = vutil::steadyClockMs();
  return std::nullopt;
}

bool P2PService::Stop() {
  if (state_ == kStateError) return true;
  params_->onResult = nullptr;
  params_->onBroken = nullptr;
  params_->onAdditionalInfos = nullptr;
  ChangeState(kStateToStop);
  return GetProtocol()->Stop();
}

void P2PService::Reuse(const std::function<void()>& reuse) {
  if (!reuse) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Service[%p] reuse without a callable; ignored\n", PipeId(),
                    static_cast<void*>(this));
    return;
  }
  firstSendGate_ = true;
  GetProtocol()->SetReadTimeout(-1);
  if (sendBuffer_) sendBuffer_->Reset();
  if (receiveBuffer_) receiveBuffer_->Reset();
  reuse();
}

void P2PService::UpdatePassword(const std::string& password) { params_->password = password; }

void P2PService::UpdateServiceType(const std::string& serviceType) { params_->serviceTypeHeader = serviceType; }

void P2PService::UpdateShare(uint8_t sharer, const std::string& shareInfo, const std::string& shareString) {
  params_->shareKind = sharer;
  params_->shareInfo = shareInfo;
  params_->shareString = shareString;
}

void P2PService::UpdateTimeout(int64_t readTimeoutMs) {
  if (readTimeoutMs == params_->readTimeoutMs) return;
  params_->readTimeoutMs = static_cast<int32_t>(
      std::clamp<int64_t>(readTimeoutMs, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  GetProtocol()->SetReadTimeout(readTimeoutMs);
}

void P2PService::SetSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  semaphore_ = std::move(semaphore);
  GetProtocol()->SetSemaphore(semaphore_);
  if (sendBuffer_) sendBuffer_->SetWriteSignal(semaphore_);
}

void P2PService::ChangeState(int32_t state) {
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Service[%p] P2PServie change state from %d(%s) to %d(%s)\n",
                  PipeId(), static_cast<void*>(this), state_, serviceStateName(state_), state, serviceStateName(state));
  state_ = state;
  GetProtocol()->ResetStage(false);
}

void P2PService::ScheduleState(int32_t state) {
  if (state == pendingState_) return;
  pendingState_ = state;
  pendingDelayMs_ = 0;
  pendingSinceMs_ = vutil::steadyClockMs();
}

bool P2PService::HandleStepResult(const StepCode& code, int32_t nextState) {
  const int32_t c = stepValue(code);
  if (c == 0) {
    ChangeState(nextState);
    return true;
  }
  if (c == kStepRestart) {
    ScheduleState(GetFirstState());
    return false;
  }
  if (c == kStepAgain) return false;
  OnError(c, IsConnected());
  return false;
}

int64_t P2PService::ConnectTimeoutOr(int64_t kindDefault) {
  if (params_->connectTimeoutMs > 0) return params_->connectTimeoutMs;
  params_->connectTimeoutMs = kindDefault;
  return kindDefault;
}

void P2PService::PrepareReceiveBuffer(bool reset) {
  if (!receiveBuffer_) {
    auto buffer = std::make_shared<vutil::container::SystemBuffer>();
    if (!buffer->Allocate(kBufferBytes)) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Service[%p] no memory for the receive buffer\n", PipeId(),
                      static_cast<void*>(this));
      return;
    }
    receiveBuffer_ = std::move(buffer);
  } else if (reset) {
    receiveBuffer_->Reset();
  }
  GetProtocol()->SetReceiveBuffer(receiveBuffer_);
}

StepCode P2PService::Process() {
  if (state_ == kStateIdle || state_ == kStateError) return std::nullopt;
  const int64_t now = vutil::steadyClockMs();
  if (IsConnecting() && now - startTimeMs_ >= GetConnectTimeout()) {
    OnError(kErrP2PConnectTimeout, false);
    return kStepExit;
  }
  if (pendingState_ != 0 && now - pendingSinceMs_ >= pendingDelayMs_) {
    const int32_t pending = pendingState_;
    pendingState_ = 0;
    ChangeState(pending);
  }
  auto protocol = GetProtocol();
  if (state_ == kStateConnected && HasSendBytes()) {
    bool send = true;
    if (firstSendGate_) {
      firstSendGate_ = false;
      send = ReadyToSend();
    }
    if (send) {
      const int32_t run = sendBuffer_->ContiguousSize(0);
      const vutil::Result<int32_t> sent = protocol->Send(sendBuffer_->ReadPointer(0), run);
      if (sent.ok()) {
        sendBuffer_->Consume(std::min(sent.value(), run));
      } else if (sent.error() != vutil::kErrBufferFull && sent.error() != vutil::kErrLookupPending) {
        OnError(sent.error(), IsConnected());
      }
    }
  }
  switch (state_) {
    case kStateToStop:
      return stepValue(protocol->StepStopping()) == kStepAgain ? StepCode() : StepCode(kStepExit);
    case kStateConnected: {
      const int32_t c = stepValue(protocol->StepConnected());
      if (c < 0) OnError(c, true);
      break;
    }
    case kStateConnecting: {
      const int32_t c = stepValue(protocol->StepConnecting());
      if (c == 0) {
        ChangeState(GetConnectedState());
        OnConnected();
      } else if (c == kStepRestart) {
        ScheduleState(GetFirstState());
      } else if (c != kStepAgain) {
        OnError(c, IsConnected());
      }
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

int64_t P2PService::GetNextTimeout() {
  if (state_ == kStateIdle || state_ == kStateError) return std::numeric_limits<int64_t>::max();
  if (state_ == kStateConnected && HasSendBytes()) return 0;
  int64_t t = GetProtocol()->GetNextTimeout();
  const int64_t now = vutil::steadyClockMs();
  if (pendingState_ != 0) t = std::min(t, pendingSinceMs_ + pendingDelayMs_ - now);
  if (IsConnecting()) {
    const int64_t left = startTimeMs_ + GetConnectTimeout() - now;
    if (left >= 0) t = std::min(t, left);
  }
  return t > 0 ? t : 0;
}

void P2PService::OnError(int32_t code, bool afterConnected) {
  auto protocol = GetProtocol();
  auto logInfo = protocol->GetLogInfo();
  if (logInfo) {
    logInfo->endTimeMs = vutil::steadyClockMs();
    logInfo->errorCode = code;
  }
  int32_t error = code;
  int32_t detail = 0;
  if (code == kErrP2PConnectTimeout || code == kErrP2PHttpStatus) protocol->MapError(code, &error, &detail);
  if (afterConnected) {
    if (params_->onBroken) {
      P2PBrokenInfo info{id_, kind_, error, detail};
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Service[%p] error occured after %s connected, ec: %d/%d, id: %d\n", PipeId(),
                      static_cast<void*>(this), protocol->KindName().c_str(), error, detail, id_);
      params_->onBroken(info);
    }
  } else if (params_->onResult) {
    P2PResultBack result;
    result.serviceId = id_;
    result.kind = kind_;
    result.errorCode = error;
    result.detailCode = detail;
    result.state = state_;
    result.logInfo = logInfo;
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "Pipe[%d]Service[%p] error occured when connecting %s, ec: %d/%d in id: %d, type: %d, state: %d\n",
                    PipeId(), static_cast<void*>(this), protocol->KindName().c_str(), error, detail, id_, kind_,
                    state_);
    params_->onResult(result);
  }
  state_ = kStateError;
}

void P2PService::OnConnected() {
  auto protocol = GetProtocol();
  auto logInfo = protocol->GetLogInfo();
  if (logInfo) logInfo->endTimeMs = vutil::steadyClockMs();
  if (!IsConnected() || !params_->onResult) return;
  P2PResultBack result;
  result.serviceId = id_;
  result.kind = kind_;
  result.state = state_;
  result.logInfo = logInfo;
  if (kind_ != vnet::npm::kP2PKindMulticast) {
    PrepareReceiveBuffer(false);
    result.receiveBuffer = receiveBuffer_;
  }
  if (!sendBuffer_) {
    auto buffer = std::make_shared<vutil::container::SystemBuffer>();
    if (buffer->Allocate(kBufferBytes)) {
      buffer->SetWriteSignal(semaphore_);
      sendBuffer_ = std::move(buffer);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Service[%p] no memory for the send buffer\n", PipeId(),
                      static_cast<void*>(this));
    }
  }
  result.sendBuffer = sendBuffer_;
  vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Service[%p] connect %s successuffuly, id: %d, type: %d\n", PipeId(),
                  static_cast<void*>(this), protocol->KindName().c_str(), id_, kind_);
  params_->onResult(result);
}

void P2PService::ReportAdditionalInfos() {
  P2PAdditionalInfos infos;
  infos.serviceId = id_;
  infos.kind = kind_;
  GetProtocol()->GetResponseHeaders(infos.headers);
  if (params_->onAdditionalInfos && !infos.headers.empty()) params_->onAdditionalInfos(infos);
}

}  // namespace vnet::p2p
