// A business's pipe: requested from the pipe manager, adopted when built,
// rebuilt within the restart budget when it breaks, and the connection
// reports the sessions give their clients.
#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_request_fields.h"
#include "net/npm/p2p_records.h"

namespace vmedia::transport {

namespace {

using namespace business;
using vnet::npm::kKindMulticast;
using vnet::npm::kKindPrivateServer;
using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;

constexpr size_t kSchemeLength = 7;  // "rtsp://"
constexpr const char* kKeyExchange = "Key-Exchange";

// For these versions a stalled P2P preview or playback may move back to relay, and a restart that
// is not multicast gets a new command handler. Version 1 follows separate rules in the functions
// below.
bool isCommandVersion(int32_t version) { return version == 3 || version == 4; }

// A URL as logs may show it: the password of its user information masked.
std::string redactedUrl(const std::string& url) {
  // The last "@" ends the user information, so a password that itself contains one is still masked
  // whole. User information "bob:pw" is shown as "bob:***", and "bob" without a colon as "***",
  // since it can't be told whether that part is a name or a secret.
  const size_t at = url.rfind('@');
  if (at == std::string::npos || at < kSchemeLength) return url;
  // The search starts behind the scheme, or it would find the scheme's own colon.
  const size_t colon = url.find(':', kSchemeLength);
  const std::string user =
      colon != std::string::npos && colon < at ? url.substr(kSchemeLength, colon - kSchemeLength) : std::string();
  return url.substr(0, kSchemeLength) + (user.empty() ? "" : user + ":") + "***" + url.substr(at);
}

}  // namespace

// Tells the pipe manager only when the value changes. The new value is stored even without a
// manager. While nothing is connected the relay record's pipe id is used, because only a P2P
// connection selects the other record.
void NetDeviceBusiness::SetRecvTimeout(int64_t ms) {
  if (ms == recvTimeoutMs_) return;
  recvTimeoutMs_ = ms;
  const int32_t id = connectType_ == kKindStunPunch ? p2pPipe_.result.pipeId : relayPipe_.result.pipeId;
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Update recv timeout:%d, pipeID:%d", static_cast<void*>(this),
                  static_cast<int>(ms), id);
  if (pipeManager_ != nullptr) pipeManager_->UpdateRecvTimeout(id, ms);
}

// This can only set the one minute timeout; false leaves the current value and does not restore a
// shorter one.
void NetDeviceBusiness::SetLongRecvTimeout(bool notRealTime) {
  if (notRealTime) SetRecvTimeout(60000);
}

// The callbacks hold the business weakly, so a pipe request doesn't keep it alive and a late
// callback on a destroyed business does nothing. This relies on the business being owned by a
// shared_ptr: otherwise the weak pointer is empty and events vanish. The callbacks merely queue
// work, which DrainTasks carries out later.
void NetDeviceBusiness::InstallPipeCallbacks(vnet::npm::PipeRequestCallbacks& callbacks) {
  std::weak_ptr<NetDeviceBusiness> weak = weak_from_this();
  callbacks.onBroken = [weak](const vnet::npm::PipeBrokenInfo& info) {
    if (auto self = weak.lock()) self->OnPipeBroken(info);
  };
  callbacks.onResult = [weak](const vnet::npm::PipeResult& result) {
    if (auto self = weak.lock()) self->OnPipeBuildCompleted(result);
  };
  callbacks.onAdditionalInfos = [weak](const vnet::npm::PipeAdditionalInfos& infos) {
    if (auto self = weak.lock()) self->OnPipeGetAdditionalInfos(infos);
  };
}

// Wraps the action as a task for DrainTasks. A full queue does not make it fail: the task goes to
// overflow_ and the result is still true. The name in what serves the log line alone.
bool NetDeviceBusiness::PushTask(std::function<void()> action, const char* what) {
  auto task = std::make_shared<BusinessTask>();
  task->callback = [action = std::move(action)](const std::shared_ptr<BusinessTask>&) { action(); };
  if (tasks_.Push(task)) return true;
  // A lost build result or break would leave the sessions waiting for ever;
  // the event waits beside the queue instead and runs first next step.
  vutil::logPrint(vutil::kLogError, kTag, "business[%p], Enqueue %s failed, kept for the next step",
                  static_cast<void*>(this), what);
  {
    std::lock_guard<std::mutex> lock(overflowMutex_);
    overflow_.push_back(std::move(task));
  }
  // The flag is raised after the task is stored, so a DrainTasks that sees it finds the task in
  // overflow_. The post then wakes the waiting thread, which would otherwise learn of the task
  // only at its next cycle.
  overflowed_.store(true, std::memory_order_release);
  if (wakeSemaphore_) wakeSemaphore_->Post();
  return true;
}

// Runs the pipe events that the callbacks queued, so their handlers work in the business's own
// step and not in the pipe manager's callback.
void NetDeviceBusiness::DrainTasks() {
  if (overflowed_.load(std::memory_order_acquire)) {
    std::vector<std::shared_ptr<BusinessTask>> waiting;
    {
      // The list is swapped out under the lock and run after it is released, because a handler may
      // call PushTask, which takes the same non-recursive mutex. If a push raises the flag just
      // after its task was swapped out, the cost is one empty pass; a task stored after the swap
      // raises the flag again and is not lost.
      std::lock_guard<std::mutex> lock(overflowMutex_);
      waiting.swap(overflow_);
      overflowed_.store(false, std::memory_order_release);
    }
    for (const auto& task : waiting) task->callback(task);
  }
  // Most cycles find no pipe event; the count is read without the lock, and
  // a task queued just after it wakes the master thread for the next cycle.
  if (tasks_.Size() == 0) return;
  std::shared_ptr<BusinessTask> task;
  // The loop runs until the queue is empty, so a task queued by a handler during this pass is run
  // in it too.
  while (tasks_.TryPopFront(&task)) {
    if (!task || !task->callback) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], Unknown task callback", static_cast<void*>(this));
      continue;
    }
    task->callback(task);
  }
}

void NetDeviceBusiness::OnPipeBroken(const vnet::npm::PipeBrokenInfo& info) {
  // The task waits in a queue the business owns, so a strong reference in it would form a cycle
  // and keep the business alive until the task ran.
  std::weak_ptr<NetDeviceBusiness> weak = weak_from_this();
  PushTask(
      [weak, info] {
        if (auto self = weak.lock()) self->HandlePipeBroken(info);
      },
      "onPipeBroken");
}

void NetDeviceBusiness::OnPipeBuildCompleted(const vnet::npm::PipeResult& result) {
  std::weak_ptr<NetDeviceBusiness> weak = weak_from_this();
  // The task has its own copy of the result, and with it shared ownership of the connection and
  // companion buffers, which therefore outlive the callback that delivered them.
  PushTask(
      [weak, result] {
        if (auto self = weak.lock()) self->HandlePipeResult(result);
      },
      "OnPipeBuildCompleted");
}

void NetDeviceBusiness::OnPipeGetAdditionalInfos(const vnet::npm::PipeAdditionalInfos& infos) {
  std::weak_ptr<NetDeviceBusiness> weak = weak_from_this();
  PushTask(
      [weak, infos] {
        if (auto self = weak.lock()) self->HandleAdditionalInfos(infos);
      },
      "onPipeGetAdditionalInfos");
}

// Without a framing this asks the pipe manager for a pipe and leaves the session waiting; with
// one, the pipe is already up and the session is started on it directly. A result of 0 therefore
// means accepted, not connected: the outcome of a request comes later through HandlePipeResult.
int32_t NetDeviceBusiness::RequestPipe(NetDeviceSession& session) {
  if (!dataHandler_) {
    if (session.param().sessionType == kSessionAudioStream) {
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] audio stream play to waiting",
                      static_cast<void*>(this), session.index());
      // An audio stream session never asks for a pipe here. It is parked, and AdoptPipe starts it
      // together with the other waiting sessions once a pipe has been built.
      session.set_state(kStateWaitingPipe);
      return 0;
    }
    pipePending_ = true;
    auto& param = session.param();
    if (param.args) InstallPipeCallbacks(param.args->callbacks);
    // An earlier request is stopped before the new one is made. Setting pipeId_ to -1 makes
    // HandlePipeBroken ignore a late break of the old pipe.
    if (pipeId_ >= 0 && pipeManager_ != nullptr) pipeManager_->StopPipe(pipeId_, vnet::npm::kKindAll);
    pipeId_ = -1;
    // A missing manager is turned into an error result, so it takes the same cleanup path as a
    // refused request.
    auto requested = pipeManager_ != nullptr ? pipeManager_->Request(param.args, param.devParam)
                                             : vutil::Result<int32_t>::Error(vutil::kErrNoPipe);
    if (!requested.ok()) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], session[%d] PipeManager request error",
                      static_cast<void*>(this), session.index());
      session.set_state(kStateIdle);
      pipePending_ = false;
      return vutil::kErrPipeRequestFailed;
    }
    pipeId_ = requested.value();
    session.set_state(kStateWaitingPipe);
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] PipeManager request success, trytype:%d",
                    static_cast<void*>(this), session.index(), tryType_);
    return 0;
  }
  // A session that is already running must not be started a second time, so for it the call simply
  // succeeds.
  if (session.state() != kStateRunning) {
    ReportConnectStatistics(session.index(), true);
    if (SendStartCommand(session) != 0) return vutil::kErrSessionStartFailed;
  }
  return 0;
}

// Records the result first and then decides what becomes of the pipe. A failure goes to its own
// handler; a P2P pipe found while streaming over relay is offered for a move; an extra pipe is
// stopped; a P2P pipe that comes ahead of the relay may start a switch; what remains is adopted.
void NetDeviceBusiness::HandlePipeResult(const vnet::npm::PipeResult& result) {
  pipePending_ = false;
  const ConnectionReport report = pipeReportOf(result);
  // Failed results are stored too, because IgnoreBuildFailure compares both records. Sources other
  // than P2P share the relay record.
  if (result.source == kKindStunPunch) {
    p2pPipe_ = PipeRecord{true, result};
    p2pBuiltAt_ = vutil::steadyClockMs();
  } else {
    relayPipe_ = PipeRecord{true, result};
  }
  if (result.iRet != 0) {
    HandlePipeBuildFailure(result);
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], pipe build succeed: pipe id=%d, pipe type = %d, prerelay = %d",
                  static_cast<void*>(this), result.pipeId, result.source, result.preRelay ? 1 : 0);
  BroadcastSessionInfo(-1, makeInfo<SessionInfo>(kInfoPipeBuilt), false, -1);
  if (result.source == kKindRelay) {
    auto preRelay = makeInfo<PreRelayInfo>(kInfoPreRelay);
    preRelay->preRelay = result.preRelay;
    BroadcastSessionInfo(-1, preRelay, false, -1);
  }
  if (connectType_ == kKindRelay && result.source == kKindStunPunch) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], relay switch got p2p detect result, playtype:%d",
                    static_cast<void*>(this), playType_);
    HandleP2PResultOnRelay(result);
    return;
  }
  // A pipe is already in use and this one is not wanted for a move. It is stopped by its own id
  // and kind, which leaves the pipe in use alone.
  if (connectType_ != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], ignore this pipe id:%d, type:%d", static_cast<void*>(this),
                    result.pipeId, result.source);
    if (pipeManager_ != nullptr) pipeManager_->StopPipe(result.pipeId, result.source);
    return;
  }
  // With relay also requested, a version 3 or 4 preview or playback does not adopt the P2P pipe
  // outright but enters the switch and goes on waiting for relay. The same result for a talk, or
  // for version 1, falls through and is adopted.
  if (isCommandVersion(versionCode_) && (tryType_ & kKindRelay) != 0 && result.source == kKindStunPunch &&
      isPreviewOrPlayback(playType_)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], start switch, and still waiting for relay",
                    static_cast<void*>(this));
    StartSwitchP2P();
    return;
  }
  // The times come from the pipe's log record, but the result is set to 0, which replaces the code
  // pipeReportOf took from there.
  SetConnectReport(result.source, report, 0);
  AdoptPipe(result);
}

// Makes a built pipe the one in use. The buffers and connectType_ are set before the framing is
// made, and the framing before the waiting sessions are started, because each step uses what the
// one before it left.
void NetDeviceBusiness::AdoptPipe(const vnet::npm::PipeResult& result) {
  // The casts are unchecked, so a pipe must deliver SystemBuffer objects here. The connection is
  // the receiving side, the companion the sending side.
  recvBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.connection);
  sendBuffer_ = std::static_pointer_cast<vutil::container::SystemBuffer>(result.companion);
  if (recvBuffer_ && wakeSemaphore_) recvBuffer_->SetWriteSignal(wakeSemaphore_);
  auto type = makeInfo<ConnectTypeInfo>(kInfoConnectType);
  type->connectType = result.source;
  BroadcastSessionInfo(-1, type, false, -1);
  if (result.source == kKindStunPunch && tryType_ != kKindStunPunch && pipeManager_ != nullptr) {
    // A shared P2P pipe reports to whoever uses it now.
    vnet::npm::PipeRequestCallbacks callbacks;
    InstallPipeCallbacks(callbacks);
    pipeManager_->UpdateUserParams(result.pipeId, std::move(callbacks));
    pipeManager_->UpdateUsing(result.pipeId, true);
  }
  connectType_ = result.source;
  if (connectType_ == kKindRelay) {
    lastP2PTry_ = vutil::steadyClockMs();
    if (switchReport_.kind == 2) ReportSwitchResult(0, __LINE__);  // the move back to relay is done
  }
  CreateDataHandler();
  // These are the sessions that RequestPipe or RestartPipe left waiting, parked audio streams
  // included. The others keep their state.
  for (const auto& session : sessions_) {
    if (session->active() && session->state() == kStateWaitingPipe) SendStartCommand(*session);
  }
  ReportConnectStatistics(-1, false);
  if (playType_ == kSessionAudioBroadcast ||
      (versionCode_ == 1 && (playType_ == kSessionTalk || playType_ == kSessionAudioStream))) {
    auto info = makeInfo<PlayTypeInfo>(kInfoPlayTypeAgain);
    info->playType = playType_;
    BroadcastSessionInfo(-1, info, false, -1);
  }
}

// Makes the framing once; a call while one exists returns at once, which is why RestartPipe resets
// it before a new pipe is adopted. An unknown version leaves dataHandler_ empty.
void NetDeviceBusiness::CreateDataHandler() {
  if (dataHandler_ || !dataHandlers_) return;
  DataHandlerSpec framing;
  framing.versionCode = versionCode_;
  framing.playType = playType_;
  // This is just the starting boundary: HandleAdditionalInfos replaces it when the device's
  // Content-Type names another.
  if (versionCode_ == 3) framing.boundary = kBoundary;
  // A URL learned from private detection is preferred; the local default stands in when there is
  // none.
  if (versionCode_ == 4) framing.url = rtspUrl_.empty() ? "rtsp://127.0.0.1/multitrans" : rtspUrl_;
  dataHandler_ = dataHandlers_(framing, this);
  if (!dataHandler_) {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], Unkonwn protocol type:%d", static_cast<void*>(this),
                    versionCode_);
    return;
  }
  if (recvBuffer_) dataHandler_->SetRecvBuffer(recvBuffer_);
  if (sendBuffer_) dataHandler_->SetSendBuffer(sendBuffer_);
}

// Tells whether a failed build can be passed over because another pipe is in use or may still
// come. True leaves the sessions as they are; false lets the caller retry or fail them.
bool NetDeviceBusiness::IgnoreBuildFailure(const vnet::npm::PipeResult& result) {
  if (versionCode_ == 1) {
    // HandlePipeResult has stored this failure before the check. With both kinds tried, a failed
    // P2P build finds the relay record still invalid, so bothFailed is false and the failure is
    // ignored. When relay then fails as well, both records are valid with nonzero codes and the
    // failure counts.
    const bool bothFailed =
        relayPipe_.valid && p2pPipe_.valid && relayPipe_.result.iRet != 0 && p2pPipe_.result.iRet != 0;
    if (result.source != 0 && tryType_ == (kKindRelay | kKindStunPunch) && !bothFailed) {
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "business[%p], igonre pipe build fail, wait other connect or already get pipe",
                      static_cast<void*>(this));
      return true;
    }
    return false;
  }
  if (!isCommandVersion(versionCode_)) return false;
  if (connectType_ != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], already get pipe, ignore other pipe build fail",
                    static_cast<void*>(this));
    return true;
  }
  // The wait works in one direction: a P2P failure is ignored while relay was also asked for, but
  // a relay failure with no pipe in use is acted on at once, even if P2P has not reported.
  if (result.source == kKindStunPunch && (tryType_ & kKindRelay) != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], wait relay pipe build result, ignore p2p build fail",
                    static_cast<void*>(this));
    return true;
  }
  return false;
}

void NetDeviceBusiness::HandlePipeBuildFailure(const vnet::npm::PipeResult& result) {
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "business[%p], pipe build failed: ec = %d, pipe id = %d, pipe type = %d, prerelay = %d",
                  static_cast<void*>(this), result.iRet, pipeId_, result.source, result.preRelay ? 1 : 0);
  if (connectType_ == kKindRelay && result.source == kKindStunPunch) {
    // A background P2P try failed: the relay stream it was meant to replace
    // carries on, and the next try comes at its time.
    if (switchReport_.kind != 0) ReportSwitchResult(result.iRet, __LINE__);
    return;
  }
  if (IgnoreBuildFailure(result)) return;
  // Only a connect timeout or a busy relay is worth another try here, and only once relay has
  // reported. When RetryOrFallBack returns false the code falls through to the failure below.
  if (relayPipe_.valid && (result.iRet == vutil::kErrP2PConnectTimeout || result.iRet == kRelayBusy) &&
      RetryOrFallBack()) {
    return;
  }
  finishReason_ = mapPipeFailure(result.iRet, result.detail);
  if (playType_ == kSessionPlayback && finishReason_ == vutil::kErrPlaybackRefused) {
    // The relay side refused the privileged service: retry without it.
    noVipRetry_ = true;
    BroadcastSessionInfo(-1, makeInfo<SessionInfo>(kInfoPlaybackRefused), false, -1);
    if (RetryOrFallBack()) return;
  }
  FailAllSessions(finishReason_);
}

// Ends the business with one code. Each active session's clients are told before the session is
// unlinked, since afterwards it has no one to tell. The exit code is set even when no session was
// active.
void NetDeviceBusiness::FailAllSessions(int32_t code) {
  finishReason_ = code;
  for (const auto& session : sessions_) {
    if (!session->active()) continue;
    session->NotifyFinish(finishReason_, -1);
    UnlinkSession(session->index(), -1, false);
  }
  SetExitCode(-2, __LINE__);
}

// True tells the caller to leave the sessions alone, either because a new pipe was requested or
// because a move in progress will decide. False means nothing will carry them on, and the caller
// has to fail them.
bool NetDeviceBusiness::RetryOrFallBack() {
  if (!HasActiveSession()) return false;
  auto first = FirstActiveSession();
  if (connectType_ == kKindRelay && first->switchState() == 1 && first->HasPartner()) {
    // The copies on the P2P pipe decide: they take over or the move fails.
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], relay switch do not retry in master switching, wait p2p result",
                    static_cast<void*>(this));
    return true;
  }
  if (connectType_ == kKindStunPunch) {
    for (const auto& session : sessions_) {
      // On a P2P pipe, switch state 2 marks a copy whose partner is still on the relay. The copy
      // is given up instead of being rebuilt. The local pointer keeps the partner reachable after
      // the link is cleared on both sides.
      auto partner = session->partner();
      if (!session->active() || session->switchState() != 2 || !partner) continue;
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], relay switch do not retry in slave switching",
                      static_cast<void*>(this));
      partner->ClearPartner();
      // The retry time is in whole seconds of the steady clock, five from now: at 12400 ms it is
      // 12 + 5 = 17.
      partner->SetSwitchRetry(vutil::steadyClockMs() / 1000 + 5);
      session->ClearPartner();
      UnlinkSession(session->index(), -1, false);
    }
    // If only copies were running on this pipe, none is left to restart, and no restart is taken
    // from the budget.
    if (!HasActiveSession()) return false;
  }
  // These four play types are never restarted, so a break or failed build ends them without
  // touching the budget.
  if (playType_ == kSessionDownload || playType_ == kSessionPanorama || playType_ == kSessionUpload ||
      playType_ == kSessionPicture) {
    return false;
  }
  // The count is lowered before it is tested. With 2 left, two calls restart, going to 1 and then
  // 0; the third reaches -1, refills the budget and returns false.
  if (--restartsLeft_ < 0) {
    restartsLeft_ = restartBudget_;
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], no retry count", static_cast<void*>(this));
    return false;
  }
  return RestartPipe();
}

// Clears what belonged to the old pipe and requests a single new one on behalf of all live
// sessions. True means the request was accepted, not that the pipe is up. After false the sessions
// may already have been reset, so the caller has to finish them.
bool NetDeviceBusiness::RestartPipe() {
  ++restartCount_;
  // The statistics are sent first because they read connectType_ and the relay record, which are
  // both cleared below.
  ReportConnectStatistics(-1, false);
  if (connectType_ != 0) {
    // Only an established connection has a report to close and clients to warn; a restart after a
    // failed build skips this.
    CloseConnectReport(connectType_, -3);
    auto status = makeInfo<ConnectStatusInfo>(kInfoConnectStatus);
    status->status = 2;
    BroadcastSessionInfo(-1, status, false, -1);
    reconnectPending_ = true;
  }
  if (pipeId_ >= 0) {
    if (pipeManager_ != nullptr) pipeManager_->ClosePipe(pipeId_);
    // The loop below takes -1 as the sign that the new pipe has not been requested yet.
    pipeId_ = -1;
  }
  dataHandler_.reset();
  recvBuffer_.reset();
  sendBuffer_.reset();
  // A P2P device is asked for P2P again, unless this restart is its move
  // back to relay.
  if (connectType_ == kKindStunPunch && switchReport_.kind != 2) tryType_ = kKindStunPunch;
  // The type is cleared only here because the steps above still depend on it. At 0,
  // HandlePipeResult can adopt the next pipe; any other value would have it treated as an extra
  // one.
  connectType_ = 0;
  connectState_ = 0;
  // Results of the old attempt must not remain, or IgnoreBuildFailure could count an old failure
  // together with a new one.
  relayPipe_ = PipeRecord{};
  p2pPipe_ = PipeRecord{};
  p2pBuiltAt_ = 0;
  if (tryType_ != kKindMulticast && isCommandVersion(versionCode_)) {
    cmdHandler_ = std::make_unique<NetDeviceCmdHandler>(this);
  }
  // These hold headers of the old pipe, among them the key exchange that GetStreamCredentials
  // hands out.
  relayInfos_ = vnet::npm::PipeAdditionalInfos();
  p2pInfos_ = vnet::npm::PipeAdditionalInfos();

  for (const auto& session : sessions_) {
    // A session without linkers has no client left to serve, so it is retired here instead of
    // holding the new pipe open.
    if (!session->active() || session->Linkers().empty()) {
      session->set_active(false);
      continue;
    }
    // The waiting state is what makes AdoptPipe send the start command again. The old device
    // session id means nothing on a new pipe, so it goes back to -1.
    session->set_state(kStateWaitingPipe);
    session->set_deviceSessionId(-1);
    session->set_switchState(0);
    // The first live session's parameters make the request. Those after it find pipeId_ set and
    // just wait for the same pipe.
    if (pipeId_ >= 0) continue;
    auto& param = session->param();
    pipePending_ = true;
    if (param.args) {
      InstallPipeCallbacks(param.args->callbacks);
      if (noVipRetry_) fields::serviceLevel(*param.args) = -1;
    }
    // tryType_ may have changed since the session was created, so the request has to carry the
    // current value.
    if (param.devParam) param.devParam->tryType = tryType_;
    auto requested = pipeManager_ != nullptr ? pipeManager_->Request(param.args, param.devParam)
                                             : vutil::Result<int32_t>::Error(vutil::kErrNoPipe);
    if (!requested.ok()) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], retry request pipe failed", static_cast<void*>(this));
      pipePending_ = false;
      return false;
    }
    pipeId_ = requested.value();
  }
  // pipeId_ is still -1 when the loop found no live session, and the restart then counts as
  // failed.
  if (pipeId_ >= 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Restart success, new pipe id:%d, retry count:%d, trytype:%d",
                    static_cast<void*>(this), pipeId_, restartsLeft_, tryType_);
    return true;
  }
  vutil::logPrint(vutil::kLogError, kTag, "business[%p], Restart failed!", static_cast<void*>(this));
  return false;
}

void NetDeviceBusiness::HandlePipeBroken(const vnet::npm::PipeBrokenInfo& info) {
  // A late break of a pipe this business already gave up concerns nobody.
  if (info.pipeId != pipeId_) return;
  vutil::logPrint(vutil::kLogError, kTag, "business[%p], PipeBroken: ec=%d, subec=%d, pipe type=%d, pipe id=%d",
                  static_cast<void*>(this), info.iRet, info.detail, info.kind, info.pipeId);
  // Noted before any retry, since a restart resets the sessions' states. Nothing in this function
  // clears the flag again.
  if (AllSessionsPaused()) pausedWhenBroken_ = true;
  // A P2P stream that stopped arriving is a dead path whether datagrams
  // still came (-600103) or none at all (-600150, a path dropped on the
  // way): either way the relay can carry the view on.
  const bool p2pStalled =
      isPreviewOrPlayback(playType_) && (info.iRet == vutil::kErrTimedOut || info.iRet == vutil::kErrPeerSilent) &&
      info.kind == kKindStunPunch && connectType_ == kKindStunPunch && recvBuffer_ && recvBuffer_->FreeSpace() > 0;
  if (p2pStalled && versionCode_ == 1) {
    tryType_ = kKindRelay;  // a timed-out P2P stream of an HTTP device is rebuilt over relay
  }
  if (p2pStalled && isCommandVersion(versionCode_) && SwitchBackToRelay()) {
    return;
  }
  int32_t code = 0;
  // Playback that was paused when its pipe broke is not retried but ends with a code of its own.
  // Other play types go through RetryOrFallBack even when paused.
  if (pausedWhenBroken_ && playType_ == kSessionPlayback) {
    code = vutil::kErrPausedPlaybackBroken;
  } else {
    if (RetryOrFallBack()) return;
    code = mapPipeFailure(info.iRet, info.detail);
  }
  FailAllSessions(code);
}

// Takes the headers and texts a pipe reports beside its build result. They are filed by pipe kind
// for GetStreamCredentials, and a Content-Type is then applied according to the protocol version.
void NetDeviceBusiness::HandleAdditionalInfos(const vnet::npm::PipeAdditionalInfos& infos) {
  for (const auto& [key, value] : infos.headers) {
    // The key exchange is key material: its value never reaches a log.
    vutil::logPrint(vutil::kLogVerbose, kTag, "business[%p], PipeInfo:id=%d, type=%d addition info: %s:%s",
                    static_cast<void*>(this), infos.pipeId, infos.kind, key.c_str(),
                    key == kKeyExchange ? "***" : value.c_str());
  }
  if (infos.kind == kKindStunPunch) {
    p2pInfos_ = infos;
  } else if (infos.kind == kKindPrivateServer) {
    HandlePrivateDetect(infos);
  } else {
    relayInfos_ = infos;
    if (infos.headers.count(kKeyExchange) != 0) keyExchangeSeen_ = true;
  }
  const auto contentType = infos.headers.find("Content-Type");
  if (versionCode_ == 1) {
    // This goes to the manager directly and not through SetRecvTimeout, so recvTimeoutMs_ keeps
    // its earlier value.
    if (isSendingType(playType_) && pipeManager_ != nullptr) pipeManager_->UpdateRecvTimeout(infos.pipeId, -1);
    if (contentType != infos.headers.end()) {
      for (const auto& session : sessions_) session->SetContentType(contentType->second, -1);
    }
  } else if (versionCode_ == 3 && contentType != infos.headers.end() &&
             contentType->second.find("multipart/mixed") != std::string::npos) {
    const size_t at = contentType->second.find("boundary=");
    if (at == std::string::npos) {
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Content-Type without boundary, boundary kept",
                      static_cast<void*>(this));
      return;
    }
    // The 9 is the length of "boundary=". From "multipart/mixed; boundary=abc" this takes "abc",
    // the whole rest of the value. An empty rest leaves the framing's present boundary in place.
    const std::string boundary = contentType->second.substr(at + 9);
    if (!boundary.empty() && dataHandler_) dataHandler_->SetBoundary(boundary);
  }
}

// Applies what detection of a private server found. Versions other than 4 take just the channel,
// which replaces the channel list of each session that has arguments; version 4 takes a URL whose
// handling depends on the server type.
void NetDeviceBusiness::HandlePrivateDetect(const vnet::npm::PipeAdditionalInfos& infos) {
  if (versionCode_ != 4) {
    for (const auto& session : sessions_) {
      if (session->param().args) fields::channels(*session->param().args) = {infos.channel};
    }
    return;
  }
  const std::string& url = infos.text1;
  const std::string& type = infos.text2;
  // Without a type there is nothing to apply, and a URL already in use is not parsed or applied a
  // second time.
  if (type.empty() || url == rtspUrl_) return;
  serverType_ = type;
  if (type == "mediaServer") {
    if (ParseRtspUrl(url) != 0) {
      // ParseRtspUrl stores the URL before it checks it, so a failure has to clear it here; an
      // empty URL makes CreateDataHandler use its default.
      rtspUrl_.clear();
      rtspSessionId_.clear();
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p], parse rtspUrl fail: invalid rtspUrl: %s", static_cast<void*>(this),
                      redactedUrl(url).c_str());
      return;
    }
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "[%p], private pipe detect succeed: serverType: mediaServer, RTSPUrl: %s, session_id: %s",
                    static_cast<void*>(this), redactedUrl(url).c_str(), rtspSessionId_.c_str());
  } else if (type == "device") {
    // A device's own URL carries no session id, so one left from a media server is dropped. Its
    // user name and password are copied into the sessions.
    rtspSessionId_.clear();
    rtspUrl_ = url;
    ApplyUrlCredentials(url);
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p], private pipe detect succeed: serverType: device, RTSPUrl: %s",
                    static_cast<void*>(this), redactedUrl(url).c_str());
  } else {
    rtspUrl_.clear();
    rtspSessionId_.clear();
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p], unknown serverType: %s", static_cast<void*>(this), type.c_str());
  }
}

// Takes the session id from between the first "/" behind the scheme and the last ".". A path of
// "/ab12.sdp" gives "ab12", and "/live/ab12.sdp" gives "live/ab12". If the last dot lies in the
// host name, before the slash, there is no extension and the result is -1.
int32_t NetDeviceBusiness::ParseRtspUrl(const std::string& url) {
  if (url.empty()) return -1;
  rtspUrl_ = url;
  const size_t slash = url.find('/', kSchemeLength);
  const size_t dot = url.rfind('.');
  // The id sits between the path's "/" and the extension's ".".
  if (url.size() < kSchemeLength || slash == std::string::npos || dot == std::string::npos || dot <= slash) {
    return -1;
  }
  rtspSessionId_ = url.substr(slash + 1, dot - slash - 1);
  return 0;
}

// Copies a URL's user name and password into the device parameters of the sessions that have them.
// A URL without "@" changes nothing and returns 0; one with "@" but no colon before it returns -1.
int32_t NetDeviceBusiness::ApplyUrlCredentials(const std::string& url) {
  const size_t at = url.rfind('@');
  if (at == std::string::npos) return 0;
  // The first colon and the last "@" are the limits, so the password may contain either character:
  // "bob:a:b" gives the user "bob" and the password "a:b".
  const size_t colon = url.size() > kSchemeLength ? url.find(':', kSchemeLength) : std::string::npos;
  if (colon == std::string::npos || colon > at) return -1;
  const std::string user = url.substr(kSchemeLength, colon - kSchemeLength);
  const std::string password = url.substr(colon + 1, at - colon - 1);
  for (const auto& session : sessions_) {
    if (!session->param().devParam) continue;
    fields::userName(*session->param().devParam) = user;
    fields::password(*session->param().devParam) = password;
  }
  return 0;
}

// Fills in what is known and leaves the other outputs as the caller set them, so they should be
// initialised first. The name and password come from the first active session alone.
void NetDeviceBusiness::GetStreamCredentials(std::string& user, std::string& password, std::string& keyExchange) {
  if (auto session = FirstActiveSession(); session && session->param().devParam) {
    user = fields::userName(*session->param().devParam);
    password = fields::password(*session->param().devParam);
  }
  // Any connection that is not P2P, including none yet, reads the relay's headers.
  const auto& infos = connectType_ == kKindStunPunch ? p2pInfos_ : relayInfos_;
  if (auto it = infos.headers.find(kKeyExchange); it != infos.headers.end()) keyExchange = it->second;
}

void NetDeviceBusiness::ReportConnectStatistics(int32_t key, bool byIndex) {
  for (const auto& session : sessions_) {
    // A negative key selects all sessions. Otherwise byIndex decides whether the key is the
    // business's own index, as RequestPipe passes it, or the device's session id.
    if (key >= 0 && (byIndex ? session->index() : session->deviceSessionId()) != key) continue;
    auto info = makeInfo<ConnectStatisticsInfo>(kInfoConnectStatistics);
    info->connectType = connectType_;
    // The relay record also holds results of other sources, so its flag counts only while the
    // connection is a relay.
    info->preRelay = connectType_ == kKindRelay && relayPipe_.result.preRelay;
    info->talk = playType_ == kSessionTalk;
    info->retryCount = restartCount_;
    info->punchTime = session->startRequestTime();
    info->firstDataTime = session->firstDataTime();
    info->sessionTime = session->startResponseTime();
    session->NotifyInfo(info, -1);
  }
}

// Gives each session its own copy of the report for that kind, then overwrites type and result
// with the arguments. Kinds other than relay and P2P have no report and are ignored.
void NetDeviceBusiness::SetConnectReport(int32_t kind, const ConnectionReport& report, int32_t result) {
  if (kind != kKindRelay && kind != kKindStunPunch) return;
  for (const auto& session : sessions_) {
    ConnectionReport& own = kind == kKindRelay ? session->relayReport() : session->p2pReport();
    own = report;
    own.type = kind;
    own.result = result;
  }
}

void NetDeviceBusiness::CloseConnectReport(int32_t kind, int32_t result) {
  if (kind != kKindRelay && kind != kKindStunPunch) return;
  for (const auto& session : sessions_) session->CloseConnectReport(kind, result);
}

// One active session with room is enough, so a slow client does not hide the room another still
// has. With no active session the answer is false.
bool NetDeviceBusiness::SomeLinkerHasRoom() const {
  for (const auto& session : sessions_) {
    if (session->active() && session->ReceiveWindow(kParserReserve) > 0) return true;
  }
  return false;
}

}  // namespace vmedia::transport
