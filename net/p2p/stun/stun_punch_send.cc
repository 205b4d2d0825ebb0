// What the punch sends: SYNs from the origin socket, the low- and high-TTL
// passes with their spread over ports, and ACKs.
#include "net/p2p/stun/stun_protocol.h"

#include <utility>

#include "foundation/log.h"
#include "net/p2p/nat/icmp_client.h"
#include "net/p2p/stun/punch_ttl.h"
#include "net/p2p/stun/stun_protocol_shared.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

using stun_shared::closeClient;

bool StunProtocol::IsContext(const PunchContext& context) const {
  return (&context == &baseContext_ || &context == &fixedContext_) && context.client != nullptr;
}

int32_t StunProtocol::SendTo(vnet::aio::UDPClient& client, const std::string& ip, int32_t port,
                             const std::string& packet) {
  // Every source is accepted anyway (the judge decides), so the list of
  // destinations need not grow with every swept port.
  client.SetRemote(ip, port, true);
  const auto sent = client.Send(packet.data(), static_cast<int>(packet.size()));
  return sent.ok() ? 0 : sent.error();
}

std::shared_ptr<StunProtocolVar> StunProtocol::SendingVar(const PunchContext& context, bool origin) {
  auto var = StunVar();
  if (var && IsContext(context)) return var;
  vutil::logPrint(vutil::kLogError, kTag,
                  origin ? "Pipe[%d]Protocol[%p] [StunProtocol]stunSendSyn error! client = nullptr\n"
                         : "Pipe[%d]Protocol[%p] [StunPunch]StunSendSyn error! sClient = nullptr\n",
                  Pid(), static_cast<void*>(this));
  return nullptr;
}

void StunProtocol::SendToPeerLan(PunchContext& context, const StunProtocolVar& var, const std::string& target,
                                 const std::string& packet) {
  // A peer beside us on the LAN is reached directly, at the usual TTL.
  if (&context != &baseContext_ || target == var.peerPrivateIp || !isPunchDestinationPort(var.peerPrivatePort)) {
    return;
  }
  for (int i = 0; i < 2; ++i) SendTo(*context.client, var.peerPrivateIp, var.peerPrivatePort, packet);
}

int32_t StunProtocol::SendOrigin(bool ackMode, PunchContext& context, const std::string& ip, int32_t port) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, true);
  if (!var) return vutil::kErrP2PNoOriginSocket;
  vnet::aio::UDPClient& client = *context.client;
  const std::string& packet = ackMode ? ack_ : var->synPayload;
  const std::string& destIp = ackMode ? context.peerIp : ip;
  const int32_t destPort = ackMode ? context.peerPort : port;
  const bool base = &context == &baseContext_;
  if (!ackMode) SendToPeerLan(context, *var, ip, packet);
  if (!context.firstSendDone) {
    // The first two leave with a small TTL: enough to open our own NAT,
    // too little to reach (and upset) the peer's.
    client.SetRemote(destIp, destPort, true);
    int32_t normal = stun_shared::normalTtl().load();
    sendWithTtl(client, kFirstSendTtl, packet, 2, &normal);
    if (stun_shared::normalTtl().load() < 1 && normal > 0) stun_shared::normalTtl().store(normal);
    context.firstSendDone = true;
    return 0;
  }
  if (SendTo(client, destIp, destPort, packet) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]sendto failed, client:%p(%s)\n", Pid(),
                    static_cast<void*>(this), static_cast<void*>(&client), context.name.c_str());
    return vutil::kErrP2PPunchSendFailed;
  }
  ++context.sendCount;
  if (!ackMode && context.sendCount > 3) {
    if (base && destPort == var->peerPublicPort) {
      for (int32_t next : neighbourPorts(destPort).ports) SendTo(client, destIp, next, packet);
    } else {
      for (int i = 0; i < kPunchNeighbourPorts; ++i) SendTo(client, destIp, destPort, packet);
    }
    var->punchLog.flags |= P2PStunLogInfo::kFlagPortsPredicted;
  }
  return 0;
}

int32_t StunProtocol::LowTtlFor(vnet::aio::UDPClient& client) {
  const int32_t hops = wanHopTtl();
  const int32_t lowTtl = lowPunchTtl(hops);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "Pipe[%d]Protocol[%p] [StunPunch]set new ttlttl %d in stunSendLowTTLSyn(to wan %d)\n", Pid(),
                  static_cast<void*>(this), lowTtl, hops);
  int32_t normal = stun_shared::normalTtl().load();
  if (normal < 1) {
    if (readTtl(client, &normal) == 0 && normal > 0) {
      stun_shared::normalTtl().store(normal);
    } else {
      vutil::logPrint(vutil::kLogWarning, kTag, "Pipe[%d]Protocol[%p] [StunProtocol]get low ttl(%d) error\n", Pid(),
                      static_cast<void*>(this), lowTtl);
    }
  }
  return lowTtl;
}

int32_t StunProtocol::SendTtlPass(TtlPass pass, PunchContext& context, const std::string& ip, int32_t port,
                                  bool spread) {
  const bool low = pass == TtlPass::kLow;
  if (context.succeeded) return 0;
  auto var = SendingVar(context, false);
  if (!var) return low ? vutil::kErrP2PNoLowTtlSocket : vutil::kErrP2PNoHighTtlSocket;
  ++context.sendCount;
  vnet::aio::UDPClient& client = *context.client;
  const int32_t lowTtl = low ? LowTtlFor(client) : 0;
  const std::string& syn = var->synPayload;
  SendToPeerLan(context, *var, ip, syn);
  // The count the device is told about describes the first pass.
  const bool firstPass = context.sendCount == 1;
  int32_t known = stun_shared::normalTtl().load();
  // The high pass's sweep covers the peer's port itself; every other pass
  // aims at it first.
  if (low || !spread) {
    int32_t result = 0;
    if (low) {
      client.SetRemote(ip, port, true);
      result = sendWithTtl(client, lowTtl, syn, 2, &known);
    } else {
      result = SendTo(client, ip, port, syn);
    }
    if (result != 0 && spread) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]stunSendSyn set low ttl +-50 error! newTTL=%d\n", Pid(),
                      static_cast<void*>(this), lowTtl);
      return 0;
    }
    if (result != 0) {
      vutil::logPrint(low ? vutil::kLogError : vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch] send %s ttl failed %d, client:%p(%s), peer addr %s:%d\n", Pid(),
                      static_cast<void*>(this), low ? "low" : "high", result, static_cast<void*>(&client),
                      context.name.c_str(), ip.c_str(), port);
      return vutil::kErrP2PUnknownServiceKind;
    }
    if (!spread) return 0;
  }
  P2PStunLogInfo& log = var->punchLog;
  const PortPlan plan = low ? predictionLocalPorts(var->localPrivatePort) : sweepPorts(port, portRandom_);
  // Ports that cannot be bound or reached count like sockets that failed
  // to open, so the device is told how many packets to expect.
  if (firstPass) log.ownPunchPackets -= plan.skipped;
  if (low) {
    SendFromPredictionPorts(plan, ip, port, lowTtl, syn, firstPass, log, &known);
  } else {
    SendToSweptPorts(context, ip, plan, syn, firstPass, log);
  }
  log.flags |= P2PStunLogInfo::kFlagPortsPredicted;
  return 0;
}

void StunProtocol::SendFromPredictionPorts(const PortPlan& plan, const std::string& ip, int32_t port, int32_t ttl,
                                           const std::string& syn, bool firstPass, P2PStunLogInfo& log,
                                           int32_t* known) {
  for (int32_t localPort : plan.ports) {
    auto found = predictionClients_.find(localPort);
    if (found != predictionClients_.end()) {
      found->second->SetRemote(ip, port, true);
      sendWithTtl(*found->second, ttl, syn, 1, known);
      continue;
    }
    auto socket = vnet::aio::UDPClient::Create();
    InstallPunchCallbacks(socket);
    const int opened = socket->OpenWithLocalAddress(ip, port, std::string(), localPort);
    if (opened != vutil::kOk) {
      if (firstPass) --log.ownPunchPackets;
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]Init +-50 udpclient error, but will continue to predict! %d, "
                      "remain %d client\n",
                      Pid(), static_cast<void*>(this), opened, log.ownPunchPackets);
      closeClient(socket);
      continue;
    }
    if (sendWithTtl(*socket, ttl, syn, 1, known) != 0) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "Pipe[%d]Protocol[%p] [StunPunch]GetSockOpt or SetSockOpt error, but will continue to predict!\n",
                      Pid(), static_cast<void*>(this));
      closeClient(socket);
      continue;
    }
    predictionClients_.emplace(localPort, std::move(socket));
  }
}

void StunProtocol::SendToSweptPorts(PunchContext& context, const std::string& ip, const PortPlan& plan,
                                    const std::string& syn, bool firstPass, P2PStunLogInfo& log) {
  const size_t around = plan.ports.size() - static_cast<size_t>(kSweepRandomPorts);
  for (size_t i = 0; i < plan.ports.size(); ++i) {
    const int32_t result = SendTo(*context.client, ip, plan.ports[i], syn);
    if (result == 0) continue;
    if (firstPass) --log.ownPunchPackets;
    vutil::logPrint(vutil::kLogWarning, kTag,
                    i < around ? "Pipe[%d]Protocol[%p] [StunPunch]+-50 send failed, client:%p(%s), but it will "
                                 "continue to send next, ret %d\n"
                               : "Pipe[%d]Protocol[%p] [StunPunch]predict send failed, client:%p(%s), but it will "
                                 "continue to send next, ret %d\n",
                    Pid(), static_cast<void*>(this), static_cast<void*>(context.client.get()), context.name.c_str(),
                    result);
  }
}

int32_t StunProtocol::SendAck(PunchContext& context) {
  if (context.succeeded) return 0;
  auto var = SendingVar(context, false);
  if (!var) return vutil::kErrP2PNoAckSocket;
  const int32_t result = SendTo(*context.client, context.peerIp, context.peerPort, ack_);
  if (result != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] [StunPunch]send ack failed, client:%p(%s), ret %d\n",
                    Pid(), static_cast<void*>(this), static_cast<void*>(context.client.get()), context.name.c_str(),
                    result);
    return vutil::kErrP2PPunchSendFailed;
  }
  return 0;
}

}  // namespace vnet::p2p
