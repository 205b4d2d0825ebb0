/*
 * Holds the shared half of a device connection: its parameters, its services in the P2P context,
 * its timers and its message queue. SetParams comes first, because BuildConnection fails without a
 * context. ConnectKind then prepares one slot, hangs weak callbacks on it and builds the service.
 * Reports from that service are queued, and the manager takes them out with TakeMessage, so
 * requester callbacks and closing run from the queue rather than inside the service callback.
 * state_, connectedKinds_ and ownTimeoutMs_ tie the parts together: they decide when the pipe is
 * next due and whether it is finished.
 */
#include "net/npm/pipe.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/npm/npm_errors.h"
#include "net/npm/stream_request_fields.h"

namespace vnet::npm {

namespace {

constexpr const char* kTag = "npm";

// The next dotted component as a number; 0 when it is not all digits.
uint64_t nextComponent(std::string_view& text) {
  // Cuts the component off the front of the caller's view, so repeated calls walk the version:
  // "1.10" gives 1 and leaves "10", then gives 10 and leaves nothing.
  const size_t dot = text.find('.');
  std::string_view part = text.substr(0, dot);
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    // One stray character zeroes the whole component, so "3b" counts as 0 and not 3. The view has
    // already moved on, so later components still count.
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    // The cap keeps a long digit run from overflowing: the value never exceeds 2^40 before it is
    // multiplied by 10. Two components beyond the cap compare as equal.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), 1ULL << 40);
  }
  return value;
}

// Inverse of kindBitOfService. It expects exactly one bit; anything else gives 0, which
// ConnectKind turns into an error.
int32_t serviceKindOfBit(int32_t kindBit) {
  switch (kindBit) {
    case kKindRelay:
      return kP2PKindRelay;
    case kKindStunPunch:
      return kP2PKindStun;
    case kKindLan:
      return kP2PKindLocal;
    case kKindMulticast:
      return kP2PKindMulticast;
    case kKindPrivateServer:
      return kP2PKindPrivate;
    default:
      return 0;
  }
}

std::string serviceTypeText(const NetworkStartDetectArgs& args) {
  return fields::serviceLevel(args) == 4 ? "vip" : "none";
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  // Runs until both texts are used up. The shorter one keeps yielding 0, so "1.2" equals "1.2.0",
  // while "1.10" against "1.3" ties on 1 and is settled by 10 over 3.
  while (!a.empty() || !b.empty()) {
    const uint64_t x = nextComponent(a);
    const uint64_t y = nextComponent(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int32_t kindBitOfService(int32_t serviceKind) {
  switch (serviceKind) {
    case kP2PKindRelay:
      return kKindRelay;
    case kP2PKindStun:
      return kKindStunPunch;
    case kP2PKindLocal:
      return kKindLan;
    case kP2PKindMulticast:
      return kKindMulticast;
    case kP2PKindPrivate:
      return kKindPrivateServer;
    default:
      return 0;
  }
}

// The three vectors run in parallel, indexed by slot, and -1 marks a slot without a service. The
// NAT type starts as unknown, and ConnectKind refuses a type 1 pipe while it stays so.
Pipe::Pipe(int32_t pipeId, int32_t iType, int slotCount) : pipeId_(pipeId), iType_(iType) {
  serviceIds_.assign(static_cast<size_t>(slotCount), -1);
  params_.resize(static_cast<size_t>(slotCount));
  for (P2PParams& params : params_) params.localNatType = kNatTypeUnknown;
  objects_.resize(static_cast<size_t>(slotCount));
}

Pipe::~Pipe() = default;

void Pipe::StopKinds(int32_t kindMask) {
  StopConnections(kindMask);
  // The state becomes kStopped even when another kind is still connected; Ver0Pipe::OnStopped puts
  // such a pipe back to idle. The zero time-out below makes the pipe due at once.
  state_ = kStopped;
  connectedKinds_ &= ~kindMask;
  ownTimeoutMs_ = 0;
}

void Pipe::Stop(int32_t kindMask) {
  StopKinds(kindMask);
  // A pipe with a kind left in connectedKinds_ lives on, so stopping one of two connections does
  // not end it.
  if (connectedKinds_ == 0) finished_ = true;
}

// The qualified call skips any override of Stop. That matters for Ver1StunPipe, whose own Stop
// hands the service over for reuse instead of destroying it. StopAll does the same.
void Pipe::Close(int32_t kindMask) { Pipe::Stop(kindMask); }

void Pipe::StopAll() { Pipe::Stop(kKindAll); }

int32_t Pipe::Process() {
  // An unfinished pipe that nobody uses may expire. Otherwise the expiry clock is cleared, so a
  // pipe released later gets its full lifetime again.
  if (!finished_ && !inUse_) return kFlagExpiry;
  DisableExpiry();
  return 0;
}

int64_t Pipe::GetNextTimeout() {
  // A waiting message makes the pipe due now, whatever the timers say.
  if (!queue_.empty()) return 0;
  int64_t value = kNever;
  // Time left of the idle lifetime, with 0 for an overdue pipe. Started at 1000 with a lifetime of
  // 120000, a pipe asked at 101000 answers 20000.
  if (!inUse_ && expiryRunning_) value = std::max<int64_t>(0, lifeTimeMs_ + expiryStartMs_ - vutil::steadyClockMs());
  return std::min(value, ownTimeoutMs_);
}

void Pipe::SetParams(const NPMServerSettings& servers, const NPMDevParam& devParam, P2PContextInterface* context) {
  context_ = context;
  device_ = devParam.device;
  // An empty version counts as 0 and so falls below "1.0", which selects server1 as the relay
  // address; "1.0" and above take text3.
  const bool firstPair = compareVersions(device_.relayServerVersion, "1.0") < 0;
  for (P2PParams& params : params_) {
    params.relayMode = devParam.relayMode;
    params.trustee = devParam.modeFlag != 0;
    params.privacyAuth = device_.flag;
    params.parentDeviceId = device_.parentID;
    params.deviceId = device_.statisticsDeviceId.empty() ? device_.devID : device_.statisticsDeviceId;
    params.deviceNumber = device_.number;
    params.relayIp = firstPair ? servers.server1 : servers.text3;
    // Each address goes to its own field: the relay stream runs over TLS on
    // the HTTPS one while relay 1.2 and the signalling also name the plain
    // port, which an HTTPS address in the HTTP field would get wrong.
    params.relayHttpAddress = servers.httpRelayAddress;
    params.relayHttpsAddress = servers.httpsRelayAddress;
    params.relayServerAddress = servers.text5;
    params.deviceType = device_.deviceText3;
    params.hwType = device_.deviceModel;
    params.hwVersion = device_.deviceText5;
  }
  // A virtual call, so a kind can compare the new credentials with the stored ones before the base
  // version overwrites them.
  ApplyDevParam(devParam);
}

void Pipe::DisableExpiry() {
  expiryRunning_ = false;
  expiryStartMs_ = 0;
}

void Pipe::SetNotifyResult(int32_t code) { notifyState_ = code == 0 ? kToldSuccess : kToldFailure; }

void Pipe::ApplyDevParam(const NPMDevParam& devParam) {
  tryType_ = devParam.tryType;
  localFlag_ = devParam.localFlag != 0;
  // Changes the stored slot parameters without telling a running service. Ver1StunPipe passes a
  // changed password on itself before it calls this.
  for (P2PParams& params : params_) {
    params.username = devParam.credential1;
    params.password = devParam.credential2;
    params.localCredential = devParam.credential3;
    params.shareKind = devParam.shareKind;
    params.shareInfo = devParam.shareText1;
    params.shareString = devParam.shareText2;
    params.punchCooperation = devParam.shareFlag != 0;
    params.sendRequestTimes = devParam.device.flags[0] != 0;
    params.punchPacketCount = devParam.device.flags[1] != 0;
  }
}

void Pipe::UpdateShareInfo(uint8_t shareKind, const std::string& shareInfo, const std::string& shareString) {
  for (P2PParams& params : params_) {
    params.shareKind = shareKind;
    params.shareInfo = shareInfo;
    params.shareString = shareString;
  }
}

// Makes the pipe ready for a new Connect. Parameters, request copy, back-off interval and expiry
// clock survive, so a reconnect goes on with the same settings and delay.
void Pipe::Reset() {
  state_ = kNew;
  connectingKinds_ = 0;
  connectedKinds_ = 0;
  notifyState_ = kToldNothing;
  finished_ = false;
  idleSinceMs_ = 0;
  ownTimeoutMs_ = 0;
  DestroyServices();
  // Cleared after the services are destroyed, so that a report queued during the teardown is
  // dropped too.
  queue_.clear();
}

void Pipe::DestroySlot(int slot) {
  // A reference, so the slot is marked empty even without a context. A second call finds -1 and
  // does nothing.
  int32_t& id = serviceIds_.at(static_cast<size_t>(slot));
  if (id != -1 && context_) context_->DestroyService(id);
  id = -1;
}

void Pipe::DestroyServices() {
  for (int slot = 0; slot < static_cast<int>(serviceIds_.size()); ++slot) DestroySlot(slot);
}

vutil::Result<int32_t> Pipe::BuildConnection(int32_t kindBit) {
  const int slot = SlotIndex(kindBit);
  if (!context_) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  int32_t& id = serviceIds_.at(static_cast<size_t>(slot));
  // A failed Connect is reported, not waited for: no report would follow.
  if (auto error = context_->Connect(params_.at(static_cast<size_t>(slot)), &id)) {
    // Connect gets the address of the slot's id and may have written to it, so the slot is marked
    // empty again; later updates and DestroySlot skip it.
    id = -1;
    return vutil::Result<int32_t>::Error(*error);
  }
  return vutil::Result<int32_t>::Ok(id);
}

vutil::Result<int32_t> Pipe::ConnectKind(int32_t kindBit) {
  const int slot = SlotIndex(kindBit);
  // The old service must go first: BuildConnection overwrites the slot's id, and without it the
  // service could no longer be destroyed. Every error return below therefore leaves the slot
  // empty.
  DestroySlot(slot);
  P2PParams& params = params_.at(static_cast<size_t>(slot));
  // Written on each connect because SetPipeId can change the id between two of them.
  params.pipeId = static_cast<uint32_t>(pipeId_);
  params.multipartBoundary = "--client-stream-boundary--";
  const int32_t serviceKind = serviceKindOfBit(kindBit);
  if (serviceKind == 0) return vutil::Result<int32_t>::Error(kErrPipeOperation);
  params.serviceType = serviceKind;
  params.versionCode = ProtocolVersionCode(kindBit);
  if (params.versionCode == 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d] get error version ID: %d\n", pipeId_, 0);
    return vutil::Result<int32_t>::Error(kErrPipeNothingToUse);
  }
  if (iType_ == 1 && params.localNatType == kNatTypeUnknown) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d] not get NAT type\n", pipeId_);
    return vutil::Result<int32_t>::Error(kErrNatTypeUnknown);
  }
  // The callbacks are stored in params_, which the pipe owns, so a strong reference would form a
  // cycle and the pipe would never be freed. The pipe must be held by a shared_ptr, or the weak
  // reference is empty and reports are lost.
  std::weak_ptr<Pipe> weak = weak_from_this();
  params.onResult = [weak, slot](const P2PResultBack& report) {
    if (auto pipe = weak.lock()) pipe->OnP2PResult(slot, report);
  };
  params.onBroken = [weak](const P2PBrokenInfo& info) {
    if (auto pipe = weak.lock()) pipe->OnP2PBroken(info);
  };
  params.onAdditionalInfos = [weak](const P2PAdditionalInfos& info) {
    if (auto pipe = weak.lock()) pipe->OnP2PAdditional(info);
  };
  // Type 1 pipes connect without the request's stream fields. For the rest, preConnect is worked
  // out anew each time: true just for a type 2 pipe that nobody uses yet.
  if (iType_ != 1) {
    FillParamsFromArgs(params);
    params.preConnect = iType_ == 2 && !inUse_;
  }
  return BuildConnection(kindBit);
}

void Pipe::FillParamsFromArgs(P2PParams& params) const {
  params.streamType = fields::mediaType(args_);
  params.resolution = fields::resolution(args_);
  params.downloadKind = fields::downloadKind(args_);
  params.channels = fields::channels(args_);
  params.readTimeoutMs = args_.callbacks.recvTimeoutMs;
  params.serviceTypeHeader = serviceTypeText(args_);
  // An empty text in the request keeps the share information that ApplyDevParam or UpdateShareInfo
  // stored.
  if (!fields::shareText(args_).empty()) params.shareInfo = fields::shareText(args_);
  params.requestUrl = fields::streamUrl(args_);
  params.nvrSelf = args_.nvrSelf;
  params.hasChannel = args_.hasChannel;
  params.localStreamPort = args_.localStreamPort;
  params.mediaType = fields::mediaType(args_);
  params.audioMode = fields::talkMode(args_);
  params.excludeEventTypes = fields::excludeEvents(args_) != 0;
  // Starts from 0 because the slot's parameters outlive a connect and would keep old bits. Entries
  // 1 and 4 join to the mask 5.
  params.eventTypes = 0;
  for (const int32_t bits : fields::eventTypes(args_)) params.eventTypes |= bits;
  params.startTime = fields::startTime(args_);
  params.endTime = fields::endTime(args_);
  params.clientId = fields::clientId(args_);
  params.scale = fields::scale(args_);
  params.fileId = fields::fileId(args_);
  params.lanAddress = args_.lanAddress;
  params.lanPort = args_.lanPort;
  params.multicastAddress = args_.multicastAddress;
  params.multicastPort = args_.multicastPort;
  params.multicastLocalAddress = args_.multicastLocalAddress;
}

void Pipe::SetState(int32_t state) {
  state_ = state;
  // Idle and connecting pipes have no time-out of their own: idle ones wait for expiry or a
  // reconnect counted from idleSinceMs_, connecting ones for OnP2PResult. Any other state is due
  // at once.
  if (state == kIdle) {
    idleSinceMs_ = vutil::steadyClockMs();
    ownTimeoutMs_ = kNever;
  } else if (state == kConnecting) {
    ownTimeoutMs_ = kNever;
  } else {
    ownTimeoutMs_ = 0;
  }
}

void Pipe::SetInUse(bool inUse) {
  inUse_ = inUse;
  // The receive time-out sits in the same record, so it falls back to its default along with the
  // callbacks.
  if (!inUse) args_.callbacks = PipeRequestCallbacks{};
}

void Pipe::Touch() { lastUsedUs_ = vutil::steadyClockMs() * 1000; }

void Pipe::CheckExpiry() {
  const int64_t now = vutil::steadyClockMs();
  // The first check of an idle pipe starts the clock, so the lifetime counts from here and not
  // from the release. With a start at 1000 and 120000 to live, the pipe stops at the first check
  // from 121000 on.
  if (!expiryRunning_) StartExpiryAt(now);
  if (now - expiryStartMs_ >= lifeTimeMs_) {
    StopAll();
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] type %d will delete self when it is expired\n", pipeId_, iType_);
  }
}

int64_t Pipe::NextReconnectInterval() { return AdvanceReconnectInterval(kBackoffCapMs); }

int64_t Pipe::AdvanceReconnectInterval(int64_t capMs) {
  const int64_t old = reconnectIntervalMs_;
  // With a cap of 30000 the steps are 2000, 4000, 8000, 16000, 30000. A value at or above the cap
  // stays as it is, so kNever is not doubled into an overflow.
  if (reconnectIntervalMs_ == 0) {
    reconnectIntervalMs_ = kFirstReconnectMs;
  } else if (reconnectIntervalMs_ < capMs) {
    reconnectIntervalMs_ = std::min(reconnectIntervalMs_ * 2, capMs);
  }
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d] start reconnect from idle, current reconnect time: %lld, next will be: %lld\n", pipeId_,
                  static_cast<long long>(old), static_cast<long long>(reconnectIntervalMs_));
  return reconnectIntervalMs_;
}

bool Pipe::MatchesDevice(const std::string& devId, const std::string& parentId) const {
  // A throwaway block sends both sides through deviceKey, so the rule for what identifies a device
  // stays in one place.
  NPMDeviceBlock other;
  other.devID = devId;
  other.parentID = parentId;
  return deviceKey(device_) == deviceKey(other);
}

std::shared_ptr<void> Pipe::GetConnectionObject(int slot) const {
  // A slot the pipe does not have gives null, as does one that has had no result yet. The first
  // object is the receive buffer, the second the send buffer.
  if (slot < 0 || slot >= static_cast<int>(objects_.size())) return nullptr;
  return objects_[static_cast<size_t>(slot)].first;
}

std::shared_ptr<void> Pipe::GetSecondConnectionObject(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(objects_.size())) return nullptr;
  return objects_[static_cast<size_t>(slot)].second;
}

void Pipe::UpdateRequestArgs(const NetworkStartDetectArgs& args) {
  // Stored before the context check, so a later connect sees the new request either way. Running
  // services get just the time-out and service type.
  args_ = args;
  if (!context_) return;
  for (int32_t id : serviceIds_) {
    if (id == -1) continue;
    context_->UpdateTimeout(id, args_.callbacks.recvTimeoutMs);
    context_->UpdateServiceType(id, serviceTypeText(args_));
  }
}

void Pipe::UpdateUserParams(const PipeRequestCallbacks& callbacks) {
  args_.callbacks = callbacks;
  if (!context_) return;
  for (int32_t id : serviceIds_) {
    if (id != -1) context_->UpdateTimeout(id, callbacks.recvTimeoutMs);
  }
}

// Leaves args_ untouched, so the value lasts for the running services and a later connect reads
// the stored time-out again.
void Pipe::UpdateRecvTimeout(int64_t ms) {
  if (!context_) return;
  for (int32_t id : serviceIds_) {
    if (id != -1) context_->UpdateTimeout(id, ms);
  }
}

int32_t Pipe::ProtocolVersionCode(int32_t kindBit) const {
  // Bounds are tested from the highest down, so the first match wins. Relay "1.10" is below "2.0"
  // but above "1.3" and gives 3. An empty version reaches the lowest code of its kind.
  auto atLeast = [](const std::string& version, const char* bound) { return compareVersions(version, bound) >= 0; };
  switch (kindBit) {
    case kKindRelay: {
      const std::string& v = device_.relayVersion;
      return atLeast(v, "2.0") ? 4 : atLeast(v, "1.3") ? 3 : atLeast(v, "1.2") ? 2 : 1;
    }
    case kKindStunPunch: {
      const std::string& v = device_.stunVersion;
      return atLeast(v, "2.0") ? 4 : atLeast(v, "1.1") ? 3 : 2;
    }
    case kKindLan: {
      const std::string& v = device_.localVersion;
      return atLeast(v, "2.0") ? 4 : atLeast(v, "1.0") ? 3 : 2;
    }
    case kKindMulticast:
      return 1;
    case kKindPrivateServer:
      return atLeast(device_.localVersion, "2.0") ? 4 : 3;
    default:
      return 0;
  }
}

std::optional<PipeResultMsg> Pipe::TakeMessage() {
  if (queue_.empty()) return std::nullopt;
  // Moved out and popped before its work runs, so that work may reset the pipe and clear the queue
  // without destroying itself.
  PipeResultMsg msg = std::move(queue_.front());
  queue_.pop_front();
  return msg;
}

void Pipe::OnP2PResult(int slot, const P2PResultBack& report) {
  logInfo_ = report.logInfo;
  // A report during connecting is the awaited answer. The buffers are stored before the message is
  // queued, so they can be fetched when the manager handles it.
  if (state_ == kConnecting) {
    objects_.at(static_cast<size_t>(slot)) = {report.receiveBuffer, report.sendBuffer};
    PipeResultMsg msg;
    msg.type = PipeResultMsg::kResult;
    msg.report = report;
    queue_.push_back(std::move(msg));
    ownTimeoutMs_ = 0;
    return;
  }
  // Outside connecting, a success needs no action, while a failure is passed on as a broken
  // connection through the slot's own callback.
  if (report.errorCode == 0) return;
  const auto& onBroken = params_.at(static_cast<size_t>(slot)).onBroken;
  if (!onBroken) return;
  onBroken(P2PBrokenInfo{report.serviceId, report.kind, report.errorCode, 0});
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d], error occured when p2p reconnecting itself, not recommend\n",
                  pipeId_);
}

void Pipe::OnP2PBroken(const P2PBrokenInfo& info) {
  PipeResultMsg msg;
  msg.type = PipeResultMsg::kBroken;
  std::weak_ptr<Pipe> weak = weak_from_this();
  const int32_t id = pipeId_;
  const int32_t kindBit = kindBitOfService(info.kind);
  // The work runs later, when the pipe may be gone or have changed hands, so it holds a weak
  // reference and reads inUse_ and the callbacks at that moment. A requester with a callback is
  // told and the pipe stays open; otherwise it closes the broken kind.
  msg.run = [weak, id, code = info.errorCode, detail = info.detailCode, kindBit] {
    auto pipe = weak.lock();
    if (!pipe) return;
    pipe->SetNotifyResult(code);
    if (pipe->inUse_ && pipe->args_.callbacks.onBroken) {
      pipe->args_.callbacks.onBroken(PipeBrokenInfo{id, code, detail, kindBit});
      return;
    }
    if (pipe->inUse_) {
      vutil::logPrint(vutil::kLogError, kTag,
                      "Pipe[%d] get error without callback when in using, should not happen!, %d\n", id, 0);
    }
    pipe->Close(kindBit);
  };
  // The queued message alone makes the pipe due (GetNextTimeout); a zero
  // own time-out here would outlive it and keep a connected pipe due on
  // every pass, so the manager's thread would never sleep again.
  queue_.push_back(std::move(msg));
}

void Pipe::OnP2PAdditional(const P2PAdditionalInfos& info) {
  PipeAdditionalInfos record;
  record.pipeId = pipeId_;
  record.kind = kindBitOfService(info.kind);
  record.headers.insert(info.headers.begin(), info.headers.end());
  record.text1 = info.text1;
  record.text2 = info.text2;
  record.channel = info.channel;
  PipeResultMsg msg;
  msg.type = PipeResultMsg::kAdditional;
  std::weak_ptr<Pipe> weak = weak_from_this();
  // The record is complete when queued, but the callback is looked up when the work runs. If the
  // pipe has been released by then, the callback is empty and the record is dropped.
  msg.run = [weak, record = std::move(record)] {
    auto pipe = weak.lock();
    if (pipe && pipe->args_.callbacks.onAdditionalInfos) pipe->args_.callbacks.onAdditionalInfos(record);
  };
  queue_.push_back(std::move(msg));  // due while queued, as a broken report
}

}  // namespace vnet::npm
