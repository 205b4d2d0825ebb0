/*
 * Gives each kind of pipe its own rules for connecting, stopping and reconnecting on top of the
 * common Pipe. Connect marks a started kind in connectingKinds_; OnServiceResult clears that mark,
 * records a success in connectedKinds_ and decides whether the requester hears of it. For kinds
 * that reconnect from idle, Process and GetNextTimeout work as a pair on idleSinceMs_ and
 * reconnectIntervalMs_: one closes the old connection when the interval is over, the other tells
 * when that will be. makePipe turns a type number into the matching object.
 */
#include "net/npm/pipe_kinds.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/npm/npm_errors.h"

namespace vnet::npm {

namespace {

constexpr const char* kTag = "npm";

// Milliseconds until a reconnect from idle is due, or kNever.
int64_t reconnectDue(const Pipe& pipe, bool needsReconnect) {
  // kNever has to be sorted out first, since adding idleSinceMs to it below would overflow. With
  // an interval of 2000 and idle since 10000, the result at 11500 is 500, and from 12000 on it is
  // 0.
  if (pipe.state() != Pipe::kIdle || !needsReconnect || pipe.reconnectIntervalMs() == Pipe::kNever) return Pipe::kNever;
  return std::max<int64_t>(0, pipe.reconnectIntervalMs() + pipe.idleSinceMs() - vutil::steadyClockMs());
}

}  // namespace

// ---- single-kind pipes ----

SingleKindPipe::SingleKindPipe(int32_t pipeId, int32_t iType, int32_t kindBit, const char* connectLog)
    : Pipe(pipeId, iType, 1), kindBit_(kindBit), connectLog_(connectLog) {}

void SingleKindPipe::Connect() {
  // The mask is compared as a number. A relay pipe needs to have nothing connected; another kind
  // starts while the mask is below its own bit, so a pipe that already has its connection does not
  // open a second one.
  const bool below = kindBit_ == kKindRelay ? connectedKinds_ <= 0 : connectedKinds_ < kindBit_;
  if ((tryType_ & kindBit_) == 0 || !below) return;
  auto started = ConnectKind(kindBit_);
  // No report follows a failed start, so the kind must not be marked as connecting.
  if (!started.ok()) return;
  connectingKinds_ |= kindBit_;
  // connectLog_ is the format string itself and receives the pipe id as its one argument.
  vutil::logPrint(vutil::kLogDebug, kTag, connectLog_, pipeId_);
}

std::optional<int32_t> SingleKindPipe::OnServiceResult(const PipeResultMsg& msg) {
  connectingKinds_ &= ~kindBit_;
  // Plain assignment is enough because the pipe has a single kind. The requester is told of
  // success and failure alike.
  if (msg.report.errorCode == 0) connectedKinds_ = kindBit_;
  return kNotifyMarker;
}

void SingleKindPipe::StopConnections(int32_t kindMask) {
  if ((kindMask & kindBit_) != 0) DestroySlot(0);
}

void Ver1RelayPipe::UpdateLifeTime() {
  if (serviceIds_[0] != -1 && context_) context_->UpdateLifeTime(serviceIds_[0]);
}

// ---- pre-relay ----

PreRelayPipe::PreRelayPipe(int32_t pipeId) : Ver1RelayPipe(pipeId, 2) {
  lifeTimeMs_ = kPreRelayLifeTimeMs;
  reconnectIntervalMs_ = kPreRelayReconnectMs;
  // Stop measures the pipe's age from expiryStartMs_, so the clock starts at creation and not at
  // the first expiry check.
  StartExpiryAt(vutil::steadyClockMs());
}

void PreRelayPipe::Stop(int32_t kindMask) {
  StopKinds(kindMask);
  // Age decides here, not the loss of the connection as in Pipe::Stop. A younger pipe forgets what
  // its last requester was told and can serve another.
  finished_ = vutil::steadyClockMs() - expiryStartMs_ > lifeTimeMs_;
  if (!finished_) notifyState_ = kToldNothing;
}

void PreRelayPipe::ReconnectNow() {
  // Shortens the current wait; Process restores the normal interval once it has closed the pipe.
  reconnectIntervalMs_ = 0;
  Touch();
}

void PreRelayPipe::OnStopped() {
  // Puts the pipe back to kNew and clears the finished_ mark that Close can set, so it can connect
  // again.
  Reset();
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] The pre-relay has been closed\n", pipeId_);
}

std::optional<int32_t> PreRelayPipe::OnServiceResult(const PipeResultMsg& msg) {
  connectingKinds_ &= ~kKindRelay;
  const int32_t code = msg.report.errorCode;
  if (code == 0) connectedKinds_ = kKindRelay;
  // With a requester waiting, both outcomes are reported. An unused pipe stays silent and ends
  // itself only when the platform refuses it; after other failures it is left as it is.
  if (inUse_) return kNotifyMarker;
  if (connectedKinds_ == 0 && isPlatformRefusal(code)) StopAll();
  return std::nullopt;
}

int32_t PreRelayPipe::Process() {
  if (NeedsReconnect() && vutil::steadyClockMs() - idleSinceMs_ > reconnectIntervalMs_) {
    Close(kKindRelay);
    // Undoes the 0 of ReconnectNow, so an immediate reconnect happens once and the next one waits
    // the usual time.
    reconnectIntervalMs_ = kPreRelayReconnectMs;
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] Reconnect pre relay \n", pipeId_);
  }
  return Pipe::Process();
}

int64_t PreRelayPipe::GetNextTimeout() {
  return std::min(Pipe::GetNextTimeout(), reconnectDue(*this, NeedsReconnect()));
}

// ---- version 0 ----

Ver0Pipe::Ver0Pipe(int32_t pipeId) : Pipe(pipeId, -2, 2) {
  // Slot 0 carries the punch and slot 1 the relay. The interval stays 0 until a punch has
  // succeeded, and the first punch gets a shorter connect time-out than the 20000 that Process
  // sets for later ones.
  reconnectIntervalMs_ = 0;
  params_[0].connectTimeoutMs = 5000;
}

void Ver0Pipe::OnStopped() {
  // Something is still connected, so just one of the two was stopped. StopKinds has set kStopped,
  // and the survivor must return to idle; the reconnect delay counts from now. The log names the
  // stopped kind, which is the opposite of the one left.
  if (connectedKinds_ == 0) return;
  state_ = kIdle;
  idleSinceMs_ = vutil::steadyClockMs();
  ownTimeoutMs_ = kNever;
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] only stopped %s connection\n", pipeId_,
                  connectedKinds_ == kKindStunPunch ? "relay" : "stun");
}

void Ver0Pipe::Connect() {
  bool punching = false;
  if ((tryType_ & kKindStunPunch) != 0 && connectedKinds_ < kKindStunPunch) {
    if (ConnectKind(kKindStunPunch).ok()) {
      connectingKinds_ |= kKindStunPunch;
      punching = true;
    }
  }
  // The relay is started here only when no punch got under way. If a punch is running,
  // OnServiceResult brings in the relay after it fails.
  if (!punching && (tryType_ & kKindRelay) != 0 && connectedKinds_ <= 0) {
    if (ConnectKind(kKindRelay).ok()) connectingKinds_ |= kKindRelay;
  }
  if (connectingKinds_ != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] belongs to version1.0, connect p2p and relay in sequence\n",
                    pipeId_);
  }
}

std::optional<int32_t> Ver0Pipe::OnServiceResult(const PipeResultMsg& msg) {
  const int32_t bit = kindBitOfService(msg.report.kind);
  const int32_t code = msg.report.errorCode;
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] The version1.0 type %lld finished detect, result: %d\n", pipeId_,
                  static_cast<long long>(bit), code);
  connectingKinds_ &= ~bit;
  std::optional<int32_t> result;
  if (code != 0) {
    result = kNotifyMarker;
    // The fallback starts before the requester is told, but the marker is still returned.
    // SetNotifyResult then records this as a first failed attempt, not a final one.
    if (bit == kKindStunPunch && (tryType_ & kKindRelay) != 0 && connectedKinds_ == 0) {
      if (ConnectKind(kKindRelay).ok()) {
        connectingKinds_ |= kKindRelay;
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "Pipe[%d] belongs to version1.0, fails to connect p2p, then try relay\n", pipeId_);
      }
    }
  } else if (connectedKinds_ < bit) {
    // The higher bit replaces the lower one, so the mask holds a single kind. The first successful
    // punch also starts the back-off at 2000.
    connectedKinds_ = bit;
    if (bit == kKindStunPunch && reconnectIntervalMs_ == 0) reconnectIntervalMs_ = kFirstReconnectMs;
    result = kNotifyMarker;
  } else {
    // A relay that connects after the punch: the punch is kept.
    Stop(bit);
  }
  // Tested last, because the fallback above may have set a connecting bit. If neither kind is
  // connected or under way, no further report can come and the pipe ends.
  if (connectingKinds_ == 0 && connectedKinds_ == 0) {
    StopAll();
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] Version1.0 destroy self since no connection is existing\n",
                    pipeId_);
  }
  return result;
}

int32_t Ver0Pipe::Process() {
  const int64_t now = vutil::steadyClockMs();
  if (NeedsReconnect() && now - idleSinceMs_ >= reconnectIntervalMs_) {
    // Read when the next service is built, so it must be set before the pipe connects again.
    params_[0].connectTimeoutMs = 20000;
    Stop(kKindStunPunch);
    // Each reconnect lengthens the wait before the next one, up to this kind's own cap.
    AdvanceReconnectInterval(kVer0BackoffCapMs);
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] Reconnect Ver0 pipe\n", pipeId_);
  }
  return Pipe::Process();
}

int64_t Ver0Pipe::GetNextTimeout() { return std::min(Pipe::GetNextTimeout(), reconnectDue(*this, NeedsReconnect())); }

void Ver0Pipe::SetNotifyResult(int32_t code) {
  // With one kind allowed there is no fallback, so the first failure is final and the common rule
  // applies.
  if ((tryType_ & (kKindRelay | kKindStunPunch)) != (kKindRelay | kKindStunPunch)) {
    Pipe::SetNotifyResult(code);
    return;
  }
  if (code == 0) {
    notifyState_ = kToldSuccess;
  } else if (notifyState_ == kToldNothing) {
    notifyState_ = kFirstAttemptFailed;
  } else if (notifyState_ != kToldSuccess) {
    notifyState_ = kToldFailure;
  }
}

void Ver0Pipe::UpdateLifeTime() {
  // The lifetime update goes to the relay, which is slot 1 in this kind of pipe.
  if (serviceIds_[1] != -1 && context_) context_->UpdateLifeTime(serviceIds_[1]);
}

void Ver0Pipe::StopConnections(int32_t kindMask) {
  if ((kindMask & kKindStunPunch) != 0) DestroySlot(0);
  if ((kindMask & kKindRelay) != 0) DestroySlot(1);
}

// ---- version-1 STUN ----

Ver1StunPipe::Ver1StunPipe(int32_t pipeId) : Pipe(pipeId, 1, 1) { reconnectIntervalMs_ = 0; }

// Makes a spare with the source's settings but no service: the slot stays at -1, so the two never
// share a connection.
Ver1StunPipe::Ver1StunPipe(int32_t pipeId, const Ver1StunPipe& source) : Ver1StunPipe(pipeId) {
  tryType_ = source.tryType_;
  // Brings the source's NAT type along, so the spare passes the check in ConnectKind if the source
  // did.
  params_[0] = source.params_[0];
  // The copied callbacks point to the source pipe and would deliver the spare's reports there.
  // ConnectKind installs the spare's own.
  params_[0].onResult = nullptr;
  params_[0].onBroken = nullptr;
  params_[0].onAdditionalInfos = nullptr;
  context_ = source.context_;
  device_ = source.device_;
  // The request copy without its callbacks: the spare serves nobody yet,
  // so it must never answer the source's requester.
  args_ = source.args_;
  args_.callbacks = PipeRequestCallbacks{};
  stunTypes_ = source.stunTypes_;
  reusable_ = source.reusable_;
}

void Ver1StunPipe::Stop(int32_t /*kindMask*/) {
  if (!context_) return;
  std::weak_ptr<Pipe> weak = weak_from_this();
  // Nothing is torn down: the service is handed back for reuse, and the pipe counts as in use
  // until the context runs this callback. The weak reference covers a pipe that is gone by then.
  context_->ReuseService(serviceIds_[0], [weak] {
    auto pipe = std::static_pointer_cast<Ver1StunPipe>(weak.lock());
    if (!pipe) return;
    pipe->SetInUse(false);
    pipe->notifyState_ = kToldNothing;
  });
}

void Ver1StunPipe::Close(int32_t kindMask) {
  Pipe::Stop(kindMask);
  // Overrides what Pipe::Stop decided. A reusable pipe survives the close and can reconnect, while
  // any other is finished.
  finished_ = !reusable_;
  notifyState_ = kToldNothing;
}

void Ver1StunPipe::StopAll() {
  Pipe::Stop(kKindStunPunch);
  // Ends the pipe even when it is reusable, unlike Close.
  finished_ = true;
}

void Ver1StunPipe::ReconnectNow() {
  Touch();
  // With 0 the reconnect is due as soon as the pipe is idle and needs one. The next success raises
  // the interval to 2000 again.
  reconnectIntervalMs_ = 0;
}

void Ver1StunPipe::OnStopped() {
  Reset();
  vutil::logPrint(vutil::kLogDebug, kTag, "Stun Pipe[%d] has been closed\n", pipeId_);
}

void Ver1StunPipe::Connect() {
  if ((tryType_ & kKindStunPunch) == 0 || connectedKinds_ >= kKindStunPunch) return;
  auto started = ConnectKind(kKindStunPunch);
  if (started.ok()) {
    connectingKinds_ |= kKindStunPunch;
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] start version1.1 p2p connection\n", pipeId_);
  } else if (started.error() == kErrNatTypeUnknown) {
    SuspendReconnect();
  }
}

std::optional<int32_t> Ver1StunPipe::OnServiceResult(const PipeResultMsg& msg) {
  connectingKinds_ &= ~kKindStunPunch;
  const int32_t code = msg.report.errorCode;
  if (code == 0) {
    if (reconnectIntervalMs_ == 0) reconnectIntervalMs_ = kFirstReconnectMs;
    connectedKinds_ = kKindStunPunch;
    return kNotifyMarker;
  }
  // A failure is counted for the request number of later builds and is not reported to the
  // requester. A refusal by the platform ends the pipe at once.
  ++attemptCount_;
  connectedKinds_ = 0;
  if (isPlatformRefusal(code)) StopAll();
  return std::nullopt;
}

int32_t Ver1StunPipe::Process() {
  // Called before the close, so its flag describes the pipe as it was on entry. An idle pipe that
  // starts a reconnect can return both flags, 0x20 and 0x10, together.
  int32_t flags = Pipe::Process();
  if (NeedsReconnect() && reconnectIntervalMs_ != kNever &&
      vutil::steadyClockMs() - idleSinceMs_ >= reconnectIntervalMs_) {
    params_[0].connectTimeoutMs = kReconnectTransportTimeoutMs;
    Close(kKindStunPunch);
    flags |= kFlagReconnect;
  }
  return flags;
}

int64_t Ver1StunPipe::GetNextTimeout() {
  return std::min(Pipe::GetNextTimeout(), reconnectDue(*this, NeedsReconnect()));
}

void Ver1StunPipe::SetParams(const NPMServerSettings& servers, const NPMDevParam& devParam,
                             P2PContextInterface* context) {
  // Puts back the first-connect time-out that an earlier reconnect in Process may have replaced.
  params_[0].connectTimeoutMs = kFirstTransportTimeoutMs;
  Pipe::SetParams(servers, devParam, context);
}

bool Ver1StunPipe::CanExpire(int inUse, int idle, int idleConnected) {
  // Keeps a small stock of pipes: one may go only when there are more than two in total and at
  // least two of them idle. Counts of 1, 1, 0 or 2, 1, 0 both refuse.
  if (inUse + idle + idleConnected <= 2 || idle + idleConnected < 2) return false;
  if (idle == 0 || idleConnected > 1) return true;
  // At most one idle pipe is connected here, so that one is kept and an unconnected one goes. With
  // counts 1, 1, 1 the answer is true just for the pipe without a punch.
  return connectedKinds_ != kKindStunPunch;
}

void Ver1StunPipe::ApplyDevParam(const NPMDevParam& devParam) {
  // Must come before the base call, which overwrites the stored password; afterwards no change
  // could be seen and the running service would keep the old one.
  if (devParam.credential2 != params_[0].password && serviceIds_[0] != -1 && context_) {
    context_->UpdatePassword(serviceIds_[0], devParam.credential2);
  }
  reusable_ = devParam.reusable != 0;
  Pipe::ApplyDevParam(devParam);
}

void Ver1StunPipe::UpdateShareInfo(uint8_t shareKind, const std::string& shareInfo, const std::string& shareString) {
  const P2PParams& params = params_[0];
  // Compared before the base call for the same reason, and an unchanged share causes no call to
  // the service.
  const bool changed =
      shareKind != params.shareKind || shareInfo != params.shareInfo || shareString != params.shareString;
  if (changed && serviceIds_[0] != -1 && context_)
    context_->UpdateShare(serviceIds_[0], shareKind, shareInfo, shareString);
  Pipe::UpdateShareInfo(shareKind, shareInfo, shareString);
}

void Ver1StunPipe::Reset() {
  // The base version leaves the expiry clock and the in-use mark alone, so both are cleared here
  // and the old requester's callbacks go with them.
  DisableExpiry();
  SetInUse(false);
  Pipe::Reset();
}

vutil::Result<int32_t> Ver1StunPipe::BuildConnection(int32_t kindBit) {
  if (kindBit != kKindStunPunch) return vutil::Result<int32_t>::Error(kErrPipeOperation);
  auto built = Pipe::BuildConnection(kindBit);
  // The context copied the parameters already, so a service carries the
  // attempt number of the build before it: that is what devices see.
  if (built.ok()) params_[0].requestTimes = attemptCount_;
  return built;
}

void Ver1StunPipe::StopConnections(int32_t kindMask) {
  if ((kindMask & kKindStunPunch) != 0) DestroySlot(0);
}

bool Ver1StunPipe::IsTypeAllowed(int32_t requestType) const {
  if (stunTypes_.count(requestType) != 0) return true;
  vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d] current type %d does not support stun\n", pipeId_, requestType);
  return false;
}

void Ver1StunPipe::UpdateStunTypes(const std::set<int32_t>& types, bool add) {
  // Adding a type twice or removing an absent one changes nothing, so callers need not check
  // first.
  for (int32_t type : types) {
    if (add) {
      stunTypes_.insert(type);
    } else {
      stunTypes_.erase(type);
    }
  }
}

// The numbers are the pipe types that each constructor stores as iType; an unknown one, 0
// included, gives null. Shared ownership is required, since the pipes hand out weak references to
// themselves.
std::shared_ptr<Pipe> makePipe(int32_t iType, int32_t pipeId) {
  switch (iType) {
    case 1:
      return std::make_shared<Ver1StunPipe>(pipeId);
    case 2:
      return std::make_shared<PreRelayPipe>(pipeId);
    case -1:
      return std::make_shared<Ver1RelayPipe>(pipeId);
    case -2:
      return std::make_shared<Ver0Pipe>(pipeId);
    case -3:
      return std::make_shared<LocalPipe>(pipeId);
    case -4:
      return std::make_shared<MulticastPipe>(pipeId);
    case -5:
      return std::make_shared<PrivatePipe>(pipeId);
    default:
      return nullptr;
  }
}

}  // namespace vnet::npm
