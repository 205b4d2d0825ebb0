// The hole punch's datagrams and the arithmetic of its schedule: how a
// received datagram is recognised, which sources may answer a punch, the
// TTLs and ports the schedule sends to, and the punching role the two NAT
// types call for.
//
// Punch datagrams have no header of their own: the SYN is the version's
// payload, the ACK is the SYN with its first byte one higher. A peer whose
// punch succeeded first starts UDT at once, so a UDT control packet stands
// for its ACK.
//
// Everything here is a pure function of its arguments (the caller holds the
// process-wide TTL values); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "net/p2p/stun/nat_type.h"

namespace vnet::p2p {

enum class PunchPacketKind {
  kSyn,    // the peer is punching towards us: answer with one ACK
  kAck,    // our SYN got through: the hole is open
  kUdt,    // the peer already runs UDT on its punched socket: as good as an ACK
  kTrash,  // anything else: dropped and counted
};

// A UDT control packet has the top bit of its first byte set and a 16-byte
// control header; fewer bytes cannot be one, so a stray short datagram
// starting with 0x80 does not pass for the peer.
inline constexpr uint8_t kUdtControlMark = 0x80;
inline constexpr size_t kUdtControlHeaderSize = 16;

// The ACK that answers syn (empty for an empty syn).
std::string makePunchAck(std::string_view syn);

// Recognises packet against the SYN payload, in this order: the SYN itself;
// a UDT control packet; the ACK; else trash. An empty SYN payload or an
// empty datagram recognises nothing.
PunchPacketKind classifyPunchPacket(std::string_view packet, std::string_view syn);

// Whether a datagram from sourceIp may take part in the punch: only the
// peer's signalled WAN or LAN IPv4 (any port, since prediction and
// symmetric NATs change the port). Addresses compare as IPv4 values; a
// source or a signalled address that is not IPv4 matches nothing.
bool isSignalledPeerSource(std::string_view sourceIp, std::string_view peerWanIp, std::string_view peerLanIp);

// What one punch attempt makes of the datagrams its sockets receive: the
// kind, for datagrams of the signalled peer; trash for everything else.
// Refused datagrams are only counted (a flood must not fill the log); the
// protocol logs the counts when the punch ends.
class PunchDatagramJudge {
 public:
  PunchDatagramJudge(std::string syn, std::string peerWanIp, std::string peerLanIp)
      : syn_(std::move(syn)), peerWanIp_(std::move(peerWanIp)), peerLanIp_(std::move(peerLanIp)) {}

  PunchPacketKind Judge(std::string_view packet, std::string_view sourceIp);

  int32_t Foreign() const { return foreign_; }  // from an unsignalled source
  int32_t Trash() const { return trash_; }      // from the peer, but no punch packet

 private:
  std::string syn_;
  std::string peerWanIp_;
  std::string peerLanIp_;
  int32_t foreign_ = 0;
  int32_t trash_ = 0;
};

// The TTL of a drilling send: one hop past the measured distance to the
// public side (wanHopTtl), or 5 while that distance is not measured (< 1).
int32_t lowPunchTtl(int32_t wanHopTtl);
inline constexpr int32_t kFirstSendTtl = 5;
// The TTL put back when the socket's own could not be read.
inline constexpr int32_t kFallbackNormalTtl = 128;

// The port the second socket aims at when the peer keeps its port across
// its NAT: the port + 1000, folded into 49152-65535 when that passes 65535.
int32_t fixedPeerPort(int32_t peerPort);

// Ports a datagram can be sent to (1-65535); the neighbours of the peer's
// port and the sweep around it skip every other value.
bool isPunchDestinationPort(int64_t port);
// Local ports prediction may bind (1024-65535): never a privileged port.
bool isPredictionLocalPort(int64_t port);

// How many ports either side of a base port prediction and the sweep cover,
// the neighbours the fourth and later origin sends add, and the random
// ports of a sweep (drawn from 1024 + r % 64512).
inline constexpr int32_t kPunchPortSpan = 50;
inline constexpr int32_t kPunchNeighbourPorts = 4;
inline constexpr int32_t kSweepRandomPorts = 300;
inline constexpr int32_t kSweepRandomBase = 1024;
inline constexpr int32_t kSweepRandomRange = 64512;

enum PunchRole : int32_t {
  kRoleThrough = 1,            // the peer drills; we send at high TTL after its go-ahead
  kRoleDrilling = 2,           // we drill with low TTL, predicting the peer's ports
  kRoleOrigin = 3,             // both send plain SYNs
  kRoleOriginPassthrough = 4,  // low-TTL SYNs, then high TTL after the go-ahead
};

struct PunchRoleChoice {
  int32_t role = kRoleOrigin;
  int32_t appNatType = kNatUnknown;  // after a retreat, the types the table used
  int32_t devNatType = kNatUnknown;
  bool retreated = false;
};

// The role for the app's and the device's NAT types. Two symmetric NATs
// cannot both predict; with retreatAllowed each attempt pretends one or both
// sides are port-restricted, varying with punchCount, so that successive
// attempts try different roles. passthroughAllowed lets the origin cases
// use the passthrough go-ahead.
PunchRoleChoice choosePunchRole(int32_t appNatType, int32_t devNatType, bool retreatAllowed, int32_t punchCount,
                                bool passthroughAllowed);

// The punch way of the statistics, for a punch answered from punchedIp:punchedPort.
// 1 a private peer address; 4 the base socket; on the second socket 2 when
// the port is the peer's WAN port and flag bit 2 is set, 0 when it is the
// WAN port without it, else 8.
int32_t punchWay(std::string_view punchedIp, int32_t punchedPort, bool onBaseSocket, int32_t peerWanPort,
                 int32_t logFlags);

}  // namespace vnet::p2p
