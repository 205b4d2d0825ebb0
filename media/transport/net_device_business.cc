/*
 * Runs the sessions that share one connection to a device, from the request for the pipe to its
 * release. Control calls start, stop, seek or change a session, and reach the device as a command
 * through cmdHandler_, as text through dataHandler_, or by a restart of the pipe. Step does the
 * recurring work: it reads the pipe, checks deadlines, drains tasks, sends, and advances moves
 * between connections. A negative exitCode_ ends the business, and Step then gives the pipe back
 * once. Sessions live in slots whose index stays fixed while the slots are reused, and a slot
 * stays active while a linker or an outstanding stop needs it.
 */
#include "media/transport/net_device_business.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

namespace {

using namespace business;

// The text "0" counts as no device id, so both key lookups fall back to the key in args.
bool emptyKey(const std::string& key) { return key.empty() || key == "0"; }

// Beyond equal types, preview goes with playback and upload with picture; a download, for example,
// matches another download but not an upload.
bool typesMatch(int32_t a, int32_t b) {
  if (a == b) return true;
  if (isPreviewOrPlayback(a) && isPreviewOrPlayback(b)) return true;
  auto uploadOrPicture = [](int32_t t) { return t == kSessionUpload || t == kSessionPicture; };
  return uploadOrPicture(a) && uploadOrPicture(b);
}

}  // namespace

// Uses the same order as deviceKey(), device id first and args key second, so CanReuse compares
// like with like.
std::string requestDeviceKey(const SessionParam& param) {
  if (param.devParam && !emptyKey(fields::deviceId(*param.devParam))) return fields::deviceId(*param.devParam);
  if (param.args) return fields::key(*param.args);
  return std::string();
}

NetDeviceBusiness::NetDeviceBusiness(uint32_t businessId) : businessId_(businessId) {}

NetDeviceBusiness::NetDeviceBusiness(vnet::npm::PipeManager* pipeManager, const SessionParam& param,
                                     uint32_t businessId, DataHandlerFactory dataHandlers)
    : businessId_(businessId), pipeManager_(pipeManager), dataHandlers_(std::move(dataHandlers)) {
  if (param.args) argsKey_ = fields::key(*param.args);
  playType_ = param.sessionType;
  if (param.devParam) {
    devKey_ = fields::deviceId(*param.devParam);
    // Written through the pointer into the caller's devParam as well, and before tryType_ is read
    // from it.
    if (playType_ == kSessionAudioBroadcast) param.devParam->tryType = vnet::npm::kKindMulticast;
    tryType_ = param.devParam->tryType;
    versionCode_ = streamVersionCode(fields::streamVersion(*param.devParam));
  }
  // cmdHandler_ stays null for other versions and for multicast. The control methods test it to
  // choose between commands and their other ways.
  if (tryType_ != vnet::npm::kKindMulticast && (versionCode_ == 3 || versionCode_ == 4)) {
    cmdHandler_ = std::make_unique<NetDeviceCmdHandler>(this);
  }
}

NetDeviceBusiness::~NetDeviceBusiness() = default;

const std::string& NetDeviceBusiness::deviceKey() const { return emptyKey(devKey_) ? argsKey_ : devKey_; }

void NetDeviceBusiness::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  wakeSemaphore_ = semaphore;
  tasks_.SetDataSignal(std::move(semaphore));
}

void NetDeviceBusiness::SetClientInfo(const std::string& clientModel, const std::string& clientId) {
  clientModel_ = clientModel;
  clientId_ = clientId;
}

void NetDeviceBusiness::GetClientIdentity(std::string& clientModel, std::string& clientId) {
  clientModel = clientModel_;
  clientId = clientId_;
}

// ---- session table ----

std::shared_ptr<NetDeviceSession> NetDeviceBusiness::FirstActiveSession() const {
  for (const auto& session : sessions_) {
    if (session->active()) return session;
  }
  return nullptr;
}

// Gives null for an index out of range, which StartSession takes as a request for a new slot. A
// slot that is not active is returned too, so callers that care must check active().
std::shared_ptr<NetDeviceSession> NetDeviceBusiness::SessionAt(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(sessions_.size())) return nullptr;
  return sessions_[static_cast<size_t>(index)];
}

// Prefers an inactive slot to a new one. The slot comes back still inactive; the caller has to
// activate it before the next allocation, or that would hand out the same one.
std::shared_ptr<NetDeviceSession> NetDeviceBusiness::AllocateSession() {
  for (const auto& session : sessions_) {
    if (!session->active()) {
      session->Reset();
      session->set_delegate(this);
      session->set_owner(weak_from_this());
      CountSendingSlots();
      return session;
    }
  }
  if (static_cast<int>(sessions_.size()) >= kMaxSessionsPerBusiness) return nullptr;
  // The index given to the session is its position in sessions_, which SessionAt relies on, so
  // slots must not be erased or reordered.
  sessions_.push_back(std::make_shared<NetDeviceSession>(static_cast<int32_t>(sessions_.size())));
  sessions_.back()->set_delegate(this);
  sessions_.back()->set_owner(weak_from_this());
  return sessions_.back();
}

// Answers whether AllocateSession would succeed, without taking a slot.
bool NetDeviceBusiness::HasFreeSlot() const {
  return static_cast<int>(sessions_.size()) < kMaxSessionsPerBusiness ||
         std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->active(); });
}

bool NetDeviceBusiness::HasActiveSession() const { return FirstActiveSession() != nullptr; }

// Takes effect at the end of the running Step or in the next one. With -2 ReleasePipeOnExit closes
// the pipe and with -1 it stops it, unless the pipe was handed over.
void NetDeviceBusiness::SetExitCode(int32_t code, int line) {
  exitCode_ = code;
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Exit code:%d, line:%d", static_cast<void*>(this), code, line);
}

void NetDeviceBusiness::CheckEnd() {
  if (HasActiveSession()) return;
  if (connectType_ == vnet::npm::kKindStunPunch && dataHandler_) {
    // The end is sent once however often this is called. ending_ also keeps ReadsPipe true without
    // an active session, so the device's answer can still be read, and makes CanReuse refuse new
    // sessions.
    if (!ending_) {
      dataHandler_->SendEnd();
      ending_ = true;
    }
    return;
  }
  SetExitCode(-1, __LINE__);
}

void NetDeviceBusiness::BroadcastSessionInfo(int32_t key, const std::shared_ptr<const SessionInfo>& info, bool byIndex,
                                             int64_t linkerId) {
  for (const auto& session : sessions_) {
    // A negative key reaches every slot. Key 2 reaches slot 2 with byIndex, and otherwise the
    // session the device itself numbered 2.
    if (key < 0 || (byIndex ? session->index() : session->deviceSessionId()) == key) {
      session->NotifyInfo(info, linkerId);
    }
  }
}

// Notifies before it unlinks, since a removed linker could no longer be told the result.
void NetDeviceBusiness::FinishSession(NetDeviceSession& session, int64_t linkerId, int32_t code) {
  session.set_state(kStateIdle);
  session.NotifyFinish(code, linkerId);
  UnlinkSession(session.index(), linkerId, false);
}

// Frees the slot when its last linker is gone. With keep the slot stays active and retains its
// device session id, so AllocateSession cannot give it away while the device still owes an answer.
// While other linkers remain, nothing but the linker list changes.
int32_t NetDeviceBusiness::UnlinkSession(int32_t index, int64_t linkerId, bool keep) {
  auto session = SessionAt(index);
  if (!session) return -1;
  session->RemoveLinker(linkerId);
  if (session->LinkerCount() == 0) {
    if (!keep) {
      session->set_deviceSessionId(-1);
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], [%u] unregister session[%d]", static_cast<void*>(this),
                      businessId_, index);
    }
    session->set_active(keep);
  }
  return 0;
}

// ---- reuse, step, idleness ----

int32_t NetDeviceBusiness::CanReuse(const SessionParam& param, int32_t& sessionSlot) {
  // Results: 0 the request may join, -1 it does not belong here, -3 the pipe is still pending or
  // the business is exiting, -4 no slot is free. A 0 with sessionSlot set shares a running
  // session; without it StartSession allocates a slot.
  if (!param.args || !param.devParam || ending_) return -1;
  if (requestDeviceKey(param) != deviceKey() || param.devParam->tryType != tryType_) return -1;
  // Two local previews with the same key, resolution and channels share one stream: the second
  // client becomes another linker of that session. Sessions that are idle or being stopped are
  // passed over.
  if (param.sessionType == kSessionPreview && param.reuseSelector == 1 && tryType_ == vnet::npm::kKindLan &&
      playType_ == kSessionPreview) {
    for (const auto& session : sessions_) {
      if (!session->active() || session->state() == kStateIdle || session->state() == kStateStopSent) continue;
      const auto& mine = session->param().args;
      if (mine && fields::key(*mine) == fields::key(*param.args) &&
          fields::resolution(*mine) == fields::resolution(*param.args) &&
          fields::channels(*mine) == fields::channels(*param.args)) {
        sessionSlot = session->index();
        return 0;
      }
    }
  }
  const bool talkMeetsAudio = (param.sessionType == kSessionTalk && playType_ == kSessionAudioStream) ||
                              (param.sessionType == kSessionAudioStream && playType_ == kSessionTalk);
  // Talk and audio stream may share a connection whatever the version, as long as the first active
  // session has no talk channel of its own.
  if (talkMeetsAudio && !param.talkChannel) {
    auto first = FirstActiveSession();
    if (!first || !first->param().talkChannel) return HasFreeSlot() ? 0 : -4;
  }
  if (versionCode_ != 3 && versionCode_ != 4) return -1;
  if (!typesMatch(param.sessionType, playType_)) return -1;
  const int32_t type = param.sessionType;
  // Download, upload and picture join on any kind of connection; the other types need version 3
  // and a punched one. A version 3 playback on a relay pipe gets -1. The pending test comes before
  // the test of connectType_, which is judged once the pipe has been settled.
  if (type != kSessionDownload && type != kSessionUpload && type != kSessionPicture) {
    if (versionCode_ == 4) return -1;
    if (pipePending_ || exitCode_ < 0) return -3;
    if (connectType_ != vnet::npm::kKindStunPunch) return -1;
  } else if (pipePending_ || exitCode_ < 0) {
    return -3;
  }
  return HasFreeSlot() ? 0 : -4;
}

// One round of work. The order matters: what the framing reads can queue tasks or free a request
// before the later steps look at them, and the exit code is examined last, so an exit set anywhere
// in the round releases the pipe in the same round.
int32_t NetDeviceBusiness::Step() {
  if (exitCode_ < 0) {
    ReleasePipeOnExit();
    return exitCode_;
  }
  // Clears a positive code that SwitchStep left in the round before; negative ones have returned
  // above.
  exitCode_ = 0;
  // With every active session paused nothing is read, and the bytes wait in the ring.
  if (exitCode_ >= 0 && ReadsPipe()) {
    // Noted before the framing reads: bytes that arrive meanwhile count as
    // not offered and keep the master awake for one more step.
    if (dataHandler_) {
      if (recvBuffer_) recvOffered_ = recvBuffer_->Written();
      dataHandler_->ProcessRecv();
    }
    // The second connection of a move fills up beside the first; its
    // OnEnoughData may make it the one in use.
    if (nextDataHandler_) {
      if (nextRecvBuffer_) nextRecvOffered_ = nextRecvBuffer_->Written();
      nextDataHandler_->ProcessRecv();
    }
  }
  if (cmdHandler_ && cmdHandler_->IsRequestExpired()) {
    // Without a pipe restart to fall back on, a silent device ends the
    // sessions it serves.
    for (const auto& session : sessions_) {
      if (session->active()) FinishSession(*session, -1, vutil::kErrDeviceResponseTimeout);
    }
    SetExitCode(-2, __LINE__);
  }
  DrainTasks();
  CheckHandedOverPipe();
  if (sendingSlots_ > 0) {
    for (const auto& session : sessions_) {
      if (session->active() && session->sending()) PumpSend(*session);
    }
  }
  // Stops at the first session that reports a result, so a later session cannot overwrite it. A
  // positive result goes to the caller and leaves the pipe alone.
  for (const auto& session : sessions_) {
    if (exitCode_ != 0) break;
    if (!session->active()) continue;
    const int32_t move = SwitchStep(*session);
    if (move == -2) {
      SetExitCode(-2, __LINE__);
    } else if (move != 0) {
      exitCode_ = move;
    }
  }
  if (exitCode_ >= 0) return exitCode_;
  ReleasePipeOnExit();
  return exitCode_;
}

// Chooses how the pipe ends: a handed-over pipe loses its relay part, exit code -2 closes the
// pipe, any other code stops it. Without a pipe or a manager it does nothing.
void NetDeviceBusiness::ReleasePipeOnExit() {
  if (pipeId_ < 0 || pipeManager_ == nullptr) return;
  if (pipeHandedOver_ && connectType_ != vnet::npm::kKindStunPunch) {
    // The P2P business that took this pipe over streams on it.
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], exit stop the relay part of pipe:%d",
                    static_cast<void*>(this), pipeId_);
    pipeManager_->StopPipe(pipeId_, vnet::npm::kKindRelay);
  } else if (exitCode_ == -2) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], exit close the pipe:%d", static_cast<void*>(this), pipeId_);
    pipeManager_->ClosePipe(pipeId_);
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], exit stop the pipe:%d", static_cast<void*>(this), pipeId_);
    pipeManager_->StopPipe(pipeId_, vnet::npm::kKindAll);
  }
  // The service drops the business after this step; a later step must not
  // release the pipe a second time.
  pipeId_ = -1;
}

// Step and IsIdle rely on this cached count to skip the session scan, so it must be renewed
// whenever the sending() of a slot may have changed. With a stale 0, Step would not pump a sending
// session.
void NetDeviceBusiness::CountSendingSlots() {
  sendingSlots_ = static_cast<int32_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->sending(); }));
}

// The largest 32-bit value stands for no deadline, when no request is outstanding.
int64_t NetDeviceBusiness::NextWakeTime() {
  if (cmdHandler_ && cmdHandler_->PendingCount() > 0) return cmdHandler_->TimeToDeadline();
  return 2147483647;
}

bool NetDeviceBusiness::ReadsPipe() const {
  if (ending_) return true;
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [](const auto& session) { return session->active() && session->state() != kStatePaused; });
}

// Compares the ring's running count with the one Step noted before it read. Bytes behind paused
// sessions do not count, or the master thread would spin on data nobody may take.
bool NetDeviceBusiness::HasUnofferedBytes() const {
  if (!ReadsPipe()) return false;
  return (dataHandler_ && recvBuffer_ && recvBuffer_->Written() != recvOffered_) ||
         (nextDataHandler_ && nextRecvBuffer_ && nextRecvBuffer_->Written() != nextRecvOffered_);
}

// True lets the master thread sleep, so anything that still needs a Step must give false here.
bool NetDeviceBusiness::IsIdle() {
  if (exitCode_ < 0 || tasks_.Size() > 0 || overflowed_.load(std::memory_order_acquire)) return false;
  if (HasUnofferedBytes()) return false;
  // Files and pictures are read as fast as the pipe allows, but only while
  // a linker can take bytes; with every linker full the master thread
  // sleeps until a client's read signal wakes it.
  if ((playType_ == kSessionDownload || playType_ == kSessionPicture) && recvBuffer_ &&
      recvBuffer_->Size() > recvBuffer_->Capacity() / 2 && SomeLinkerHasRoom()) {
    return false;
  }
  if (sendingSlots_ == 0) return true;  // only a sending session can hold bytes back
  for (const auto& session : sessions_) {
    if (!session->IsIdle()) return false;
  }
  return true;
}

// ---- session control ----

int32_t NetDeviceBusiness::StartSession(const SessionParam& param, std::weak_ptr<SessionLinker> linker,
                                        int32_t sessionSlot, std::shared_ptr<NetDeviceSession> partner, int32_t mode) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: start session", static_cast<void*>(this),
                  businessId_);
  // A valid slot comes from a request that joins a running session: all of the setup is skipped
  // and the client is added as one more linker.
  std::shared_ptr<NetDeviceSession> session = SessionAt(sessionSlot);
  if (!session) {
    session = AllocateSession();
    if (!session) return -1;
    // Activated before anything else can allocate, as AllocateSession hands out inactive slots.
    session->set_active(true);
    session->SetParam(param);
    CountSendingSlots();
    if (session->param().args) session->param().args->streamBoundary = kBoundary;
    if (connectType_ == vnet::npm::kKindStunPunch && p2pPipe_.valid && p2pPipe_.result.additional) {
      // The session's P2P report starts with the pipe it joins.
      session->p2pReport() = pipeReportOf(p2pPipe_.result);
      session->p2pReport().type = vnet::npm::kKindStunPunch;
      session->p2pReport().result = 0;
    }
    if (partner) {
      session->set_r2pTrySwitchCount(partner->r2pTrySwitchCount());
      session->set_state(kStateWaitingPipe);
      // Each side of a move knows the other, so that stops, seeks and the
      // move's end reach both.
      session->SetPartner(partner, partner->owner());
      partner->SetPartner(session, weak_from_this());
      // Mode 1 starts a copy for a move: state 2 marks the copy and 1 the original.
      // ReportSessionId hides the copy by this, and ChangePlayOption forwards seeks from the
      // original.
      if (mode == 1) {
        session->set_switchState(2);
        partner->set_switchState(1);
        // A pipe that brought relay and P2P at once now streams here.
        auto relay = partner->owner().lock();
        // Without this mark the relay business would stop the whole pipe when it exits, and with
        // it the copy that now streams there.
        if (relay && relay.get() != this && relay->pipeId_ == pipeId_) relay->pipeHandedOver_ = true;
      } else if (mode == 2) {
        if (session->param().devParam) session->param().devParam->tryType = vnet::npm::kKindRelay;
        // CanReuse compares with this value, so from here on requests for a relay connection match
        // this business.
        tryType_ = vnet::npm::kKindRelay;
      }
    }
  }
  session->AddLinker(linker);
  auto strong = linker.lock();
  // An expired linker gives -1. The start still goes on, and ReportSessionId stops the session
  // when it finds the client gone.
  const int64_t linkerId = strong ? strong->id : -1;
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Start session in [%u][%d][%lld]", static_cast<void*>(this),
                  businessId_, session->index(), static_cast<long long>(linkerId));

  const int32_t result = RequestPipe(*session);
  if (mode == 1) session->set_startRequestTime(p2pBuiltAt_);  // the copy's connection began with the pipe
  if (result == 0) {
    ReportSessionId(session->index(), linker, mode == 2 ? kInfoSessionIdChanged : kInfoSessionId);
    return 0;
  }
  // A failure in mode 2 is left to the caller: no finish is reported and the slot stays linked.
  // Otherwise the client is told, and the pipe is closed if nobody else uses it.
  if (mode != 2) {
    session->NotifyFinish(result, linkerId);
    UnlinkSession(session->index(), linkerId, false);
    if (!HasActiveSession()) SetExitCode(-2, __LINE__);
  }
  return -1;
}

void NetDeviceBusiness::ReportSessionId(int32_t index, const std::weak_ptr<SessionLinker>& linker, int32_t kind) {
  auto strong = linker.lock();
  if (!strong) {
    // The client went away while its start was outstanding; nobody else
    // will ever stop this session.
    StopSession(index, -1, 1);
    return;
  }
  // A copy starting for a move stays unknown to the client until the move
  // ends (UpdateSessionId); until then the client addresses the original.
  if (auto session = SessionAt(index); session && session->switchState() == 2) return;
  auto info = makeInfo<SessionIDInfo>(kind);
  // The client is addressed by this key in later calls: the index selects the slot, and the linker
  // id tells the clients of a shared session apart.
  info->key = SessionKey{businessId_, index, strong->id};
  if (strong->onSessionInfo) strong->onSessionInfo(info);
}

// Ends the session for one client. An upload goes to StopUpload; a session the device must be told
// about keeps its slot until the answer; any other is finished at once. For an upload a flag other
// than 0 means it ends without sending what is left.
void NetDeviceBusiness::StopSession(int32_t index, int64_t linkerId, int32_t flag) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: stop session:%d, linker:%lld, flag:%d",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId), flag);
  auto session = SessionAt(index);
  if (!session || !session->active()) return;
  StopMastersCopy(*session, flag, false);
  const int32_t type = session->param().sessionType;
  if (type == kSessionUpload && cmdHandler_) {
    StopUpload(*session, linkerId, flag != 0);
    return;
  }
  // Without a command channel nothing would ever end the upload: it ends
  // for this client below, as any session does.
  const bool byCommand = cmdHandler_ && tryType_ != vnet::npm::kKindMulticast &&
                         ((connectType_ != vnet::npm::kKindRelay && !IsPrivateMediaServer()) ||
                          (versionCode_ == 3 && (type == kSessionPlayback || type == kSessionDownload)) ||
                          (type == kSessionTalk && session->param().talkChannel));
  if (type != kSessionAudioStream && type != kSessionUpload && byCommand) {
    const int32_t state = session->state();
    if (state == kStateStartSent) {
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] stop when state is State::ToStart",
                      static_cast<void*>(this), index);
      // The client is done at once, but the device is starting a session
      // only its answer names: the slot stays reserved so that the stop can
      // follow that answer (or the answer's deadline ends it).
      session->NotifyFinish(0, linkerId);
      UnlinkSession(index, linkerId, true);
      if (session->LinkerCount() == 0) session->set_stopAfterStart(true);
      return;
    }
    if (state == kStateRunning || state == kStatePaused) {
      session->NotifyFinish(0, linkerId);
      UnlinkSession(index, linkerId, true);
      // Other clients may still watch the same session; the device is asked to stop when the last
      // one has left.
      if (session->LinkerCount() == 0) {
        session->set_state(kStateStopSent);
        if (session->deviceSessionId() < 0) {
          session->set_stopAfterStart(true);  // sent once the start answer names the session
        } else {
          cmdHandler_->BuildStopRequest(index);
          vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] session stop stage send stop",
                          static_cast<void*>(this), index);
        }
      }
      return;
    }
  }
  // Reached without a command channel, and also in states where no start is outstanding and
  // nothing is running.
  FinishSession(*session, linkerId, 0);
  if (!HasActiveSession()) SetExitCode(-1, __LINE__);
}

// Seeks or changes speed. The options are stored in the session whatever its state, so a later
// start uses them, and a session already started is told by command or by text.
void NetDeviceBusiness::ChangePlayOption(int32_t index, int64_t linkerId, const PlayOptions& options) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: change play option session:%d, linker:%lld",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId));
  auto session = SessionAt(index);
  if (!session) return;
  // Pause sets the timeout to -1; a seek expects data again.
  SetRecvTimeout(10000);
  if (auto partner = session->partner(); partner && session->switchState() == 1) {
    // The copy on the P2P pipe must resume where the client now plays.
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], Master switch netservice change p2p session's play option[idx:%d]",
                    static_cast<void*>(this), partner->index());
    if (auto partnerBusiness = session->partnerBusiness()) {
      // The copy has its own index in the other business, hence partner->index(). It is in switch
      // state 2, so the call does not come back here.
      partnerBusiness->ChangePlayOption(partner->index(), -1, options);
      // Follows the request directly, because the number it stores is that of the last pending
      // command.
      partnerBusiness->UpdateWaitCmdSeq(partner->index(), -1);
    }
  }
  options.ApplyTo(session->param());
  // A zero in either part means the request carries no speed, and the scale flag is left as it is.
  if (options.speedNumerator != 0 && options.speedDenominator != 0) session->UpdateScaleFlag();
  if (session->state() <= kStateWaitingPipe) return;  // the start request carries the new options
  const int32_t type = session->param().sessionType;
  if (cmdHandler_) {
    // What the linkers hold is from before the seek; the device's answer
    // says where the new stream starts, and data until then is dropped.
    session->FlushBuffers();
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], just seek, session[%d], the StartTime:%lld, the EndTime:%lld, the speed:%d/%d",
                    static_cast<void*>(this), index, static_cast<long long>(options.startTime),
                    static_cast<long long>(options.endTime), options.speedNumerator, options.speedDenominator);
    // A copy, because the list form of the event types is a property of the session and the
    // caller's options must not be changed.
    PlayOptions sent = options;
    sent.eventTypesAsList = session->param().eventTypesAsList;
    // A request that could not be built is not counted as pending, since no answer to it would
    // arrive.
    if (cmdHandler_->BuildPlayRequest(index, sent).ok()) session->AddPendingPlay();
  } else if (type == kSessionAudioBroadcast) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], session[%d], the startTime:%lld, the eEndTime:%lld, the speed:%d/%d, audio "
                    "broadcast not support",
                    static_cast<void*>(this), index, static_cast<long long>(options.startTime),
                    static_cast<long long>(options.endTime), options.speedNumerator, options.speedDenominator);
  } else {
    session->FlushBuffers();
    if (dataHandler_) {
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d], change start time", static_cast<void*>(this),
                      index);
      // Milliseconds to whole seconds: 5999 gives 5. A start time of zero or below is sent as 0,
      // which also keeps the unsigned cast in range.
      const int64_t seconds = options.startTime > 0 ? options.startTime / 1000 : 0;
      dataHandler_->SendCommand(PartHeader(), MakePlaybackStartTimeText(static_cast<uint64_t>(seconds)));
    }
  }
}

// Ties the session to the newest pending command, so it has to be called right after the command
// was built, before another one is.
void NetDeviceBusiness::UpdateWaitCmdSeq(int32_t index, int64_t /*linkerId*/) {
  auto session = SessionAt(index);
  if (!session || !cmdHandler_) return;
  session->set_waitCmdSeq(cmdHandler_->LastPendingSeq());
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], update session[%d] wait cmd seq:%d", static_cast<void*>(this),
                  index, session->waitCmdSeq());
}

// Sends nothing to the device. Once every active session is paused, ReadsPipe turns false and the
// ring is no longer emptied.
void NetDeviceBusiness::Pause(int32_t index, int64_t linkerId) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: pause session:%d, linker:%lld",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId));
  auto session = SessionAt(index);
  if (!session) return;
  session->set_state(kStatePaused);
  SetRecvTimeout(-1);
}

void NetDeviceBusiness::Resume(int32_t index, int64_t linkerId) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: resume session:%d, linker:%lld",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId));
  auto session = SessionAt(index);
  // A session that was stopped or finished in the meantime must not be set running again.
  if (!session || session->state() != kStatePaused) return;
  session->set_state(kStateRunning);
  SetRecvTimeout(10000);
}

// Takes one of three ways: a local preview is ended for this client, a connection that cannot take
// the command gets its pipe restarted, and otherwise a running session is changed by command. A
// resolution equal to the stored one does nothing and reports nothing.
void NetDeviceBusiness::ChangeResolution(int32_t index, int64_t linkerId, int32_t resolution) {
  if (playType_ == kSessionAudioBroadcast) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: audio broadcast not support change resolution",
                    static_cast<void*>(this), businessId_);
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: change resolution session:%d, linker:%lld",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId));
  auto session = SessionAt(index);
  if (!session || !session->param().args) return;
  auto& args = *session->param().args;
  if (fields::resolution(args) == resolution) return;
  auto resolutionInfo = makeInfo<ResolutionInfo>(kInfoResolution);
  resolutionInfo->resolution = resolution;
  if (connectType_ == vnet::npm::kKindLan) {
    // A local preview cannot change its stream in place: the client starts
    // a new one at the new resolution.
    session->NotifyFinish(600703, linkerId);
    session->NotifyInfo(resolutionInfo, linkerId);
    UnlinkSession(index, linkerId, false);
    if (!HasActiveSession()) SetExitCode(-1, __LINE__);
    return;
  }
  // Stored before the restart below, so that the new stream is requested with the new value.
  fields::resolution(args) = resolution;
  session->FlushBuffers();
  const bool byCommand = versionCode_ == 3 || versionCode_ == 4;
  // Version 3 on a punched connection goes on to the command; the same version on a relay restarts
  // the pipe unless flag4 is set.
  if (!byCommand ||
      (connectType_ != vnet::npm::kKindStunPunch && connectType_ != vnet::npm::kKindLan && !session->param().flag4)) {
    StopMastersCopy(*session, 1, true);
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], restart pipe to change quality", static_cast<void*>(this));
    if (RestartPipe()) {
      session->NotifyInfo(resolutionInfo, linkerId);
    } else {
      FinishSession(*session, -1, vutil::kErrResolutionRestartFailed);
      if (!HasActiveSession()) SetExitCode(-1, __LINE__);
    }
    return;
  }
  if (session->state() != kStateRunning) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], change quality not get the session, just update the quality",
                    static_cast<void*>(this));
    return;
  }
  if (cmdHandler_) {
    // The request takes one code per channel: channels {1, 2} with resolution 3 give {3, 3}.
    std::vector<int32_t> codes(fields::channels(args).size(), resolution);
    if (cmdHandler_->BuildChangeResolutionsRequest(index, fields::channels(args), codes).ok()) {
      UpdateWaitCmdSeq(index, linkerId);
    }
  }
}

void NetDeviceBusiness::ChangeChannel(int32_t index, int64_t linkerId, const std::vector<int32_t>& add,
                                      const std::vector<int32_t>& remove) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Control[%u]: change channel session:%d, linker:%lld",
                  static_cast<void*>(this), businessId_, index, static_cast<long long>(linkerId));
  auto session = SessionAt(index);
  if (!session || !session->param().args) return;
  SetRecvTimeout(10000);
  // Replaced by each call, not extended: it holds the channels of the latest change.
  removedChannels_ = remove;
  auto& channels = fields::channels(*session->param().args);
  // Added first, then removed: {1, 2} with add {3} and remove {1} becomes {2, 3}. A channel that
  // is not in the list is ignored, and one entry goes per removal, so a duplicate would stay.
  channels.insert(channels.end(), add.begin(), add.end());
  for (int32_t channel : remove) {
    auto it = std::find(channels.begin(), channels.end(), channel);
    if (it != channels.end()) channels.erase(it);
  }
  if (cmdHandler_) {
    // An empty list sends no request. The text form below carries both lists in one message.
    if (!add.empty()) cmdHandler_->BuildAddChannelsRequest(index, add);
    if (!remove.empty()) cmdHandler_->BuildRemoveChannelsRequest(index, remove);
  } else if (dataHandler_) {
    dataHandler_->SendCommand(PartHeader(), MakeChannelConfigText(add, remove));
  }
}

void NetDeviceBusiness::UpdatePlayTime(int32_t index, int64_t /*linkerId*/, int64_t playTime) {
  auto session = SessionAt(index);
  if (!session || !session->param().args) return;
  // Overwrites the requested start, so a stream requested again from these args begins where the
  // client was.
  fields::startTime(*session->param().args) = playTime;
  vutil::logPrint(vutil::kLogVerbose, kTag, "update play time:%lld", static_cast<long long>(playTime));
}

void NetDeviceBusiness::UpdateLifeTime(int32_t index, int64_t /*linkerId*/) {
  // Applies to preview and playback on a relay pipe; for other types and connections the call does
  // nothing.
  if (!SessionAt(index) || !isPreviewOrPlayback(playType_) || connectType_ != vnet::npm::kKindRelay) return;
  if (pipeManager_ != nullptr && pipeId_ >= 0) pipeManager_->UpdateLifeTime(pipeId_);
  vutil::logPrint(vutil::kLogVerbose, kTag, "update life time");
}

// Ends an upload at once or after the data already handed over. In the second case the client
// stays linked and is not told yet, because the upload is still going on.
void NetDeviceBusiness::StopUpload(NetDeviceSession& session, int64_t linkerId, bool immediate) {
  if (immediate && cmdHandler_) {
    // Comes before FinishSession, which resets the device session id to -1 when the last linker
    // leaves.
    StopDeviceUpload(session);
    FinishSession(session, linkerId, 0);
    if (!HasActiveSession()) {
      // No exit code is set here: the business stays to read the answer to SendEnd. With ending_
      // set, CheckEnd does not send the end a second time.
      ending_ = true;
      if (dataHandler_) dataHandler_->SendEnd();
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] stop upload immediately",
                      static_cast<void*>(this), session.index());
    }
  } else if (cmdHandler_) {
    // What the client already handed over still goes out; the device ends
    // the upload when it has all of it.
    cmdHandler_->BuildStopRequest(session.index());
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] stop upload until data send out",
                    static_cast<void*>(this), session.index());
  }
  session.set_state(kStateStopSent);
}

// Tells whether this business serves the same device as the other over a connection below
// punching, both with preview or playback. The test uses the numeric order of the kinds, so
// renumbering them would change its result.
bool NetDeviceBusiness::IsRelayPeerOf(const NetDeviceBusiness& other) const {
  return deviceKey() == other.deviceKey() && connectType_ < vnet::npm::kKindStunPunch &&
         isPreviewOrPlayback(playType_) && isPreviewOrPlayback(other.playType_);
}

}  // namespace vmedia::transport
