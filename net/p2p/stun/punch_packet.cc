#include "net/p2p/stun/punch_packet.h"

#include <arpa/inet.h>

#include "foundation/net_address.h"

namespace vnet::p2p {
namespace {

// inet_pton wants a NUL-terminated text; a view may hold anything.
bool readIPv4(std::string_view text, in_addr* out) {
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  return inet_pton(AF_INET, copy.c_str(), out) == 1;
}

bool sameIPv4(const in_addr& a, std::string_view text) {
  in_addr b{};
  return readIPv4(text, &b) && a.s_addr == b.s_addr;
}

}  // namespace

std::string makePunchAck(std::string_view syn) {
  std::string ack(syn);
  if (!ack.empty()) ack[0] = static_cast<char>(static_cast<uint8_t>(ack[0]) + 1);
  return ack;
}

PunchPacketKind classifyPunchPacket(std::string_view packet, std::string_view syn) {
  if (packet.empty() || syn.empty()) return PunchPacketKind::kTrash;
  if (packet == syn) return PunchPacketKind::kSyn;
  if (static_cast<uint8_t>(packet[0]) == kUdtControlMark && packet.size() >= kUdtControlHeaderSize) {
    return PunchPacketKind::kUdt;
  }
  if (packet.size() == syn.size() && static_cast<uint8_t>(packet[0]) == static_cast<uint8_t>(syn[0] + 1) &&
      packet.substr(1) == syn.substr(1)) {
    return PunchPacketKind::kAck;
  }
  return PunchPacketKind::kTrash;
}

bool isSignalledPeerSource(std::string_view sourceIp, std::string_view peerWanIp, std::string_view peerLanIp) {
  in_addr source{};
  if (!readIPv4(sourceIp, &source)) return false;
  return sameIPv4(source, peerWanIp) || sameIPv4(source, peerLanIp);
}

PunchPacketKind PunchDatagramJudge::Judge(std::string_view packet, std::string_view sourceIp) {
  if (!isSignalledPeerSource(sourceIp, peerWanIp_, peerLanIp_)) {
    ++foreign_;
    return PunchPacketKind::kTrash;
  }
  const PunchPacketKind kind = classifyPunchPacket(packet, syn_);
  if (kind == PunchPacketKind::kTrash) ++trash_;
  return kind;
}

int32_t lowPunchTtl(int32_t wanHopTtl) {
  if (wanHopTtl < 1) return kFirstSendTtl;
  return wanHopTtl + 1;
}

int32_t fixedPeerPort(int32_t peerPort) {
  const int32_t port = peerPort + 1000;
  return port >= 65536 ? port % 65536 + 49152 : port;
}

bool isPunchDestinationPort(int64_t port) { return port >= 1 && port <= 65535; }

bool isPredictionLocalPort(int64_t port) { return port >= 1024 && port <= 65535; }

PunchRoleChoice choosePunchRole(int32_t appNatType, int32_t devNatType, bool retreatAllowed, int32_t punchCount,
                                bool passthroughAllowed) {
  PunchRoleChoice choice;
  int32_t a = appNatType;
  int32_t d = devNatType;
  if (retreatAllowed && a == kNatSymmetric && d == kNatSymmetric) {
    a = punchCount % 2 != 0 ? kNatSymmetric : kNatPortRestrictedCone;
    d = punchCount % 3 == 0 ? kNatPortRestrictedCone : kNatSymmetric;
    choice.retreated = true;
  }
  choice.appNatType = a;
  choice.devNatType = d;
  const int32_t origin = passthroughAllowed ? kRoleOriginPassthrough : kRoleOrigin;
  if (a == kNatPortRestrictedCone) {
    if (d == kNatPortRestrictedCone) {
      choice.role = passthroughAllowed ? kRoleOriginPassthrough : kRoleThrough;
    } else if (d == kNatSymmetric) {
      choice.role = kRoleThrough;
    } else {
      choice.role = origin;
    }
  } else if (a >= kNatSymmetric && d >= kNatSymmetric) {
    choice.role = kRoleThrough;
  } else if (a == kNatSymmetric && d == kNatPortRestrictedCone) {
    choice.role = kRoleDrilling;
  } else {
    choice.role = origin;
  }
  return choice;
}

int32_t punchWay(std::string_view punchedIp, int32_t punchedPort, bool onBaseSocket, int32_t peerWanPort,
                 int32_t logFlags) {
  if (vutil::isPrivateIPv4(punchedIp)) return 1;
  if (onBaseSocket) return 4;
  if (punchedPort == peerWanPort) return (logFlags & 2) != 0 ? 2 : 0;
  return 8;
}

}  // namespace vnet::p2p
