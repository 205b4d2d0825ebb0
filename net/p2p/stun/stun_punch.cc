// The third phase: the punch's stages, the role each side plays, port
// prediction and the punch sockets' life.
#include "net/p2p/stun/stun_protocol.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/p2p/stun/stun_protocol_shared.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

// Changed only on the pipe-manager thread; atomic because tests run more
// than one such thread in a process.
std::atomic<int32_t> gPredicting{0};

}  // namespace

using stun_shared::closeClient;

int32_t StunProtocol::PredictingCount() { return gPredicting.load(); }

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
      if (portMode_ != 0 && fixedContext_.client) {
        fixedResult = SendTtlPass(TtlPass::kLow, fixedContext_, fixedIp, fixedPort, false);
      }
      const int32_t baseResult =
          SendTtlPass(TtlPass::kLow, baseContext_, var->peerPublicIp, var->peerPublicPort, predicting_);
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
      if (portMode_ != 0 && fixedContext_.client) {
        SendTtlPass(TtlPass::kHigh, fixedContext_, fixedIp, fixedPort, false);
      }
      SendTtlPass(TtlPass::kHigh, baseContext_, var->peerPublicIp, var->peerPublicPort,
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
  message->callback = [weak](const std::shared_ptr<vutil::container::Message>& queued) {
    if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
      self->OnPunchMessage(static_cast<const PunchRecvMsg&>(*queued));
    }
  };
  PostMsg(std::move(message));
}

void StunProtocol::InstallPunchCallbacks(const std::shared_ptr<vnet::aio::UDPClient>& client) {
  std::weak_ptr<P2PProtocol> weak = weak_from_this();
  std::weak_ptr<vnet::aio::UDPClient> weakClient = client;
  auto action = [weak](const std::shared_ptr<vutil::container::Message>& queued) {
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
                  static_cast<void*>(this), var->peerPublicIp.c_str(), var->peerPublicPort, var->peerPrivateIp.c_str(),
                  var->peerPrivatePort, var->peerNatType);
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

}  // namespace vnet::p2p
