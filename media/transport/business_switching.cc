// Moves of a business's sessions between a relay pipe and a P2P pipe: the
// background P2P tries of a relay business, the hand-over of a P2P pipe to
// the business that takes the sessions, the copies that start there and
// the end of the move once enough data arrived, and the way back to relay
// when a P2P pipe breaks. The service does the part that spans two
// businesses; everything here runs on the media master thread.
#include <algorithm>
#include <memory>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/switch_config.h"

namespace vmedia::transport {

namespace {

using namespace business;
using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;

constexpr int64_t kSwitchRetrySeconds = 5;
// A service level whose relay stream is never traded for a P2P one.
constexpr int32_t kNoP2PServiceLevel = 4;

bool isCommandVersion(int32_t version) { return version == 3 || version == 4; }

int64_t nowSeconds() { return vutil::steadyClockMs() / 1000; }

}  // namespace

int32_t NetDeviceBusiness::SwitchStep(NetDeviceSession& session) {
  const int32_t state = session.switchState();
  if (state == 0 || state == 2) {
    TryP2P(session);
    return 0;
  }
  if (state == 3) {
    if (nowSeconds() < session.switchRetryAt()) return 0;
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], switch retry wait timeout, try switch",
                    static_cast<void*>(this));
    session.SetSwitchRetry(nowSeconds() + kSwitchRetrySeconds);
    return connectType_ == kKindStunPunch ? 2 : 1;
  }
  if (state == 4 && connectType_ != kKindStunPunch) {
    CloseConnectReport(connectType_, 2);
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], relay switch finish exit close the pipe",
                    static_cast<void*>(this));
    auto status = makeInfo<ConnectStatusInfo>(kInfoConnectStatus);
    status->status = 1;
    BroadcastSessionInfo(-1, status, false, -1);
    return -2;
  }
  return 0;
}

void NetDeviceBusiness::TryP2P(NetDeviceSession& session) {
  if (!isPreviewOrPlayback(playType_) || connectType_ != kKindRelay || tryType_ != kKindRelay) return;
  const auto& param = session.param();
  if (!param.args || !param.devParam || !param.r2pSwitchConfig || pipeManager_ == nullptr) return;
  if (fields::serviceLevel(*param.args) == kNoP2PServiceLevel) return;
  const int32_t wait = switchTryWait(param.r2pSwitchConfig->Get(), session.r2pTrySwitchCount());
  if (wait == -1 || lastP2PTry_ == -1) return;
  // Milliseconds, so that the tries keep the configured spacing exactly.
  const int64_t now = vutil::steadyClockMs();
  if (static_cast<int64_t>(wait) * 1000 >= now - lastP2PTry_) return;
  lastP2PTry_ = now;
  auto devParam = std::make_shared<vnet::npm::NPMDevParam>(*param.devParam);
  devParam->tryType = kKindStunPunch;
  session.set_r2pTrySwitchCount(session.r2pTrySwitchCount() + 1);
  vutil::logPrint(vutil::kLogDebug, kTag, "try to request one p2p pipe, r2pTrySwitchCount: %d\n",
                  session.r2pTrySwitchCount());
  // The new pipe's result comes back through the request's callbacks, which
  // are this business's; its id is not needed before then.
  if (pipeManager_->Request(param.args, devParam).ok()) {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], pipeManager request p2p pipe success",
                    static_cast<void*>(this));
  } else {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], try request p2p pipe failed", static_cast<void*>(this));
  }
}

bool NetDeviceBusiness::AllSessionsPaused() const {
  bool anyActive = false;
  for (const auto& session : sessions_) {
    if (!session->active()) continue;
    if (session->state() != kStatePaused) return false;
    anyActive = true;
  }
  return anyActive;
}

void NetDeviceBusiness::StopMastersCopy(NetDeviceSession& session, int32_t flag, bool forResolution) {
  auto partner = session.partner();
  if (!partner || session.switchState() != 1) return;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  forResolution ? "business[%p], master switch change quality, just stop session[idx:%d]"
                                : "business[%p], Master switch netservice stopped, just stop session[idx:%d]",
                  static_cast<void*>(this), partner->index());
  auto partnerBusiness = session.partnerBusiness();
  session.ClearPartner();
  partner->ClearPartner();
  session.set_switchState(0);
  if (partnerBusiness) partnerBusiness->StopSession(partner->index(), -1, flag);
}

void NetDeviceBusiness::HandleP2PResultOnRelay(const vnet::npm::PipeResult& result) {
  if (!isPreviewOrPlayback(playType_) || !(versionCode_ == 1 || isCommandVersion(versionCode_))) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], ignore this pipe id:%d, type:%d", static_cast<void*>(this),
                    result.pipeId, result.source);
    if (pipeManager_ != nullptr) pipeManager_->StopPipe(result.pipeId, result.source);
    return;
  }
  if (versionCode_ == 1) {
    InitSecondConnection(result);
    return;
  }
  StartSwitchP2P();
}

void NetDeviceBusiness::StartSwitchP2P() {
  auto release = [this] {
    if (pipeManager_ != nullptr) pipeManager_->UpdateUsing(p2pPipe_.result.pipeId, false);
  };
  if (AllSessionsPaused()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], not allow to switchP2P when pause",
                    static_cast<void*>(this));
    release();
    return;
  }
  auto first = FirstActiveSession();
  if (!first) {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], StartSwitchP2P but no valid session",
                    static_cast<void*>(this));
    return;
  }
  if (first->switchState() == 1 || first->switchState() == 4) {
    release();  // a move is under way or done already
    return;
  }
  switchPipeId_ = p2pPipe_.result.pipeId;
  SetExitCode(1, __LINE__);
}

void NetDeviceBusiness::CheckHandedOverPipe() {
  if (!pipeHandedOver_ || exitCode_ != 0 || connectType_ != 0 || !HasActiveSession()) return;
  const bool moving = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& session) {
    return session->active() && (session->switchState() == 1 || session->switchState() == 4);
  });
  if (moving) return;
  // The move of sessions that never had a relay stream fell through (the
  // P2P pipe broke, or the copies ended): the pipe, and the relay result
  // still awaited on it, went with the P2P business. Without a pipe of its
  // own this business would wait for ever.
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], switch to p2p ended before relay came, request relay",
                  static_cast<void*>(this));
  pipeHandedOver_ = false;
  switchPipeId_ = -1;
  pipeId_ = -1;
  tryType_ = kKindRelay;
  if (!RestartPipe()) FailAllSessions(vutil::kErrPipeRequestFailed);
}

void NetDeviceBusiness::InitSecondConnection(const vnet::npm::PipeResult& result) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], init second connect pipe id:%d, pipe type:%d",
                  static_cast<void*>(this), result.pipeId, result.source);
  nextSendBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.companion);
  nextRecvBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.connection);
  if (nextRecvBuffer_ && wakeSemaphore_) nextRecvBuffer_->SetWriteSignal(wakeSemaphore_);
  nextDataHandler_.reset();
  if (dataHandlers_) {
    DataHandlerSpec framing;
    framing.versionCode = versionCode_;
    framing.playType = playType_;
    framing.secondConnection = true;
    nextDataHandler_ = dataHandlers_(framing, this);
  }
  if (nextDataHandler_) {
    if (nextRecvBuffer_) nextDataHandler_->SetRecvBuffer(nextRecvBuffer_);
    if (nextSendBuffer_) nextDataHandler_->SetSendBuffer(nextSendBuffer_);
  }
  SetConnectReport(kKindStunPunch, pipeReportOf(result), 0);
}

int32_t NetDeviceBusiness::AdoptP2PPipe(const vnet::npm::PipeResult& result, int64_t builtAtMs) {
  if (!isCommandVersion(versionCode_) || !isPreviewOrPlayback(playType_) || result.source != kKindStunPunch ||
      !result.connection || !result.companion || result.iRet < 0) {
    return -1;
  }
  if (pipeManager_ != nullptr) {
    vnet::npm::PipeRequestCallbacks callbacks;
    InstallPipeCallbacks(callbacks);
    pipeManager_->UpdateUserParams(result.pipeId, std::move(callbacks));
    pipeManager_->UpdateUsing(result.pipeId, true);
  }
  switchReport_ = SwitchReport{1, 0, vutil::steadyClockMs(), -1};
  pipeId_ = result.pipeId;
  pipePending_ = false;
  connectType_ = kKindStunPunch;
  p2pPipe_ = PipeRecord{true, result};
  p2pBuiltAt_ = builtAtMs;
  recvBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.connection);
  sendBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.companion);
  if (wakeSemaphore_) recvBuffer_->SetWriteSignal(wakeSemaphore_);
  CreateDataHandler();
  return 0;
}

void NetDeviceBusiness::OnEnoughData() {
  if (isCommandVersion(versionCode_)) {
    for (const auto& session : sessions_) {
      if (!session->active() || session->switchState() != 2) continue;
      auto partner = session->partner();
      if (!partner) continue;
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "business[%p], relay switch to p2p get enough data, switch success, device:%s, session:%d",
                      static_cast<void*>(this), argsKey_.c_str(), session->index());
      // The relay copy goes quiet at once and its business ends in its next
      // step; from here on the clients read this session's stream.
      partner->set_switchState(4);
      partner->ClearPartner();
      session->ClearPartner();
      session->set_switchState(0);
      ReportSwitchResult(0, __LINE__);
      UpdateSessionId(session->index(), -1);
      SendStreamMarker(session->deviceSessionId());
    }
    return;
  }
  if (!nextDataHandler_) return;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "business[%p], relay switch to p2p get enough data, switch success, device ID: %s",
                  static_cast<void*>(this), argsKey_.c_str());
  dataHandler_ = std::move(nextDataHandler_);
  recvBuffer_ = std::move(nextRecvBuffer_);
  sendBuffer_ = std::move(nextSendBuffer_);
  ReportSwitchResult(0, __LINE__);
  if (pipeManager_ != nullptr) pipeManager_->StopPipe(relayPipe_.result.pipeId, kKindRelay);
  connectType_ = p2pPipe_.result.source;
  // Breaks and the release at exit concern the pipe now in use.
  pipeId_ = p2pPipe_.result.pipeId;
  SendStreamMarker(kHttpSessionId);
}

bool NetDeviceBusiness::SwitchBackToRelay() {
  for (const auto& session : sessions_) {
    const int32_t state = session->switchState();
    auto partner = session->partner();
    if ((state != 1 && state != 2) || !partner) continue;
    auto partnerBusiness = session->partnerBusiness();
    partner->ClearPartner();
    session->ClearPartner();
    if (partner->switchState() == 1 || partner->switchState() == 2) partner->set_switchState(0);
    // This session was the one moving away: its copy carries on alone and
    // its clients must learn where it is.
    if (state == 1 && partnerBusiness) partnerBusiness->UpdateSessionId(partner->index(), -1);
    UnlinkSession(session->index(), -1, false);
  }
  if (!HasActiveSession()) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Switch to relay!", static_cast<void*>(this));
  connectType_ = 0;
  finishReason_ = vutil::kErrMovedToRelay;
  SetExitCode(2, __LINE__);
  return true;
}

int32_t NetDeviceBusiness::PrepareRelaySwitch(int32_t pipeId) {
  if (!isPreviewOrPlayback(playType_)) return -1;
  switchPipeId_ = pipeId;
  tryType_ = kKindRelay;
  switchReport_ = SwitchReport{2, 0, vutil::steadyClockMs(), -1};
  if (isCommandVersion(versionCode_)) return 0;
  return RestartPipe() ? 0 : -1;
}

int32_t NetDeviceBusiness::FinishSessionSwitch(int32_t index, int32_t result) {
  auto session = SessionAt(index);
  if (!session) return -1;
  if (!session->active()) return 0;
  session->p2pReport().type = kKindStunPunch;
  session->CloseConnectReport(kKindStunPunch, result < 0 ? finishReason_ : 3);
  auto status = makeInfo<ConnectStatusInfo>(kInfoConnectStatus);
  status->status = 1;
  BroadcastSessionInfo(-1, status, false, -1);
  if (result < 0) {
    session->set_state(kStateIdle);
    session->NotifyFinish(finishReason_ >= 0 ? result : finishReason_, -1);
  }
  if (session->deviceSessionId() < 0) {
    UnlinkSession(index, -1, false);
    if (!HasActiveSession()) {
      // A P2P pipe that broke carries no end of stream: the business ends
      // with it instead of waiting on it for ever.
      if (finishReason_ == vutil::kErrDeviceResponseTimeout || finishReason_ == vutil::kErrMovedToRelay) {
        SetExitCode(-2, __LINE__);
      } else if (!ending_) {
        ending_ = true;
        if (dataHandler_) dataHandler_->SendEnd();
      }
    }
    return 0;
  }
  if (cmdHandler_) cmdHandler_->BuildStopRequest(index);
  UnlinkSession(index, -1, true);
  return 0;
}

void NetDeviceBusiness::UpdateSessionId(int32_t index, int64_t linkerId) {
  auto session = SessionAt(index);
  if (!session) return;
  for (const auto& linker : session->Linkers()) {
    if (linkerId >= 0 && linker->id != linkerId) continue;
    auto info = makeInfo<SessionIDInfo>(kInfoSessionIdChanged);
    info->key = SessionKey{businessId_, index, linker->id};
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], update session id:%u,%d,%lld", static_cast<void*>(this),
                    businessId_, index, static_cast<long long>(linker->id));
    if (linker->onSessionInfo) linker->onSessionInfo(info);
  }
  ReportConnectStatistics(index, true);
}

void NetDeviceBusiness::ReportSwitch() {
  auto info = makeInfo<P2PSwitchInfo>(kInfoP2PSwitch);
  info->direction = switchReport_.kind;
  info->stopReason = switchReport_.result;
  info->startTime = switchReport_.startTime;
  info->endTime = switchReport_.endTime;
  BroadcastSessionInfo(-1, info, false, -1);
  switchReport_.kind = 0;
}

void NetDeviceBusiness::ReportSwitchResult(int32_t result, int line) {
  switchReport_.endTime = vutil::steadyClockMs();
  switchReport_.result = result;
  ReportSwitch();
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], pipe switch[%d][%lld] result: %d", static_cast<void*>(this),
                  line, static_cast<long long>(switchReport_.endTime), result);
  auto type = makeInfo<ConnectTypeInfo>(kInfoConnectType);
  type->connectType = kKindStunPunch;
  BroadcastSessionInfo(-1, type, false, -1);
  for (const auto& session : sessions_) session->p2pReport().type = kKindStunPunch;
}

void NetDeviceBusiness::NoteCopyStarted(NetDeviceSession& session, int32_t code) {
  reconnectPending_ = false;
  auto partner = session.partner();
  if (!partner) return;
  if (code == 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], [session:%d][%d]  relay switch get session succeed in p2p",
                    static_cast<void*>(this), session.index(), session.deviceSessionId());
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], relay switch failed, error:%d", static_cast<void*>(this),
                  code);
  // The relay session keeps streaming and asks for the move again later.
  partner->ClearPartner();
  partner->SetSwitchRetry(nowSeconds() + kSwitchRetrySeconds);
  session.ClearPartner();
  ReportSwitchResult(code, __LINE__);
}

}  // namespace vmedia::transport
