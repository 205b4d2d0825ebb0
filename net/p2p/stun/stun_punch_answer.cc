// What comes back to the punch sockets: the judge's verdict on each
// datagram, the SYN and ACK answers, and the punched socket taken over.
#include "net/p2p/stun/stun_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/p2p/stun/punch_ttl.h"
#include "net/p2p/stun/stun_protocol_shared.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

bool isPunchStage(uint32_t stage) {
  return stage == StunProtocol::kStagePunchPrepare || stage == StunProtocol::kStagePunchSend ||
         (stage >= StunProtocol::kStagePunchLowTtl && stage <= StunProtocol::kStagePunchAck);
}

}  // namespace

using stun_shared::closeClient;
using stun_shared::ipv4NetworkOrder;

void StunProtocol::OnPunchMessage(const PunchRecvMsg& message) { OnPunchPacket(message); }

void StunProtocol::LogDropped() {
  if (judge_.Foreign() == 0 && judge_.Trash() == 0) return;
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]dropped %d datagrams from unsignalled sources and %d trash\n", Pid(),
                  static_cast<void*>(this), judge_.Foreign(), judge_.Trash());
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
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]Already punch success!!! port:%d\n", Pid(),
                    static_cast<void*>(this), message.sourcePort);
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
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]Already punch success!!! port:%d\n", Pid(),
                    static_cast<void*>(this), message.sourcePort);
    return 0;
  }
  context->peerIp = message.sourceIp;
  context->peerPort = message.sourcePort;
  switch (kind) {
    case PunchPacketKind::kSyn: {
      var->punchLog.synReceivedTime = vutil::steadyClockMs();
      context->synReceived = true;
      if (role_ == kRoleDrilling || role_ == kRoleOriginPassthrough) {
        writeTtl(*context->client, stun_shared::normalTtlOrFallback());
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
