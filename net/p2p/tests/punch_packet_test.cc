// Recognition of punch datagrams, the source check, and the schedule's
// arithmetic (TTLs, ports, roles), as tables against the values a peer and
// the lab rely on.
#include <gtest/gtest.h>

#include <string>

#include "net/p2p/stun/punch_packet.h"

namespace vnet::p2p {
namespace {

const std::string kSyn(
    "\x42"
    "punch-1234567890",
    17);

std::string withFirst(std::string bytes, uint8_t first) {
  bytes[0] = static_cast<char>(first);
  return bytes;
}

TEST(PunchPacketTest, RecognisesEachKindInOrder) {
  struct Case {
    const char* name;
    std::string packet;
    PunchPacketKind kind;
  };
  const std::string udtHeader = withFirst(std::string(16, '\0'), 0x80);
  const Case cases[] = {
      {"syn", kSyn, PunchPacketKind::kSyn},
      {"ack", makePunchAck(kSyn), PunchPacketKind::kAck},
      {"udt header alone", udtHeader, PunchPacketKind::kUdt},
      {"udt handshake", withFirst(std::string(64, 'h'), 0x80), PunchPacketKind::kUdt},
      {"0x80 one byte short of a header", withFirst(std::string(15, 'h'), 0x80), PunchPacketKind::kTrash},
      {"0x80 alone", std::string("\x80", 1), PunchPacketKind::kTrash},
      {"syn one byte short", kSyn.substr(0, kSyn.size() - 1), PunchPacketKind::kTrash},
      {"ack with a byte more", makePunchAck(kSyn) + "x", PunchPacketKind::kTrash},
      {"ack with its tail changed", makePunchAck(kSyn).substr(0, 16) + "!", PunchPacketKind::kTrash},
      {"first byte two higher", withFirst(kSyn, 0x44), PunchPacketKind::kTrash},
      {"first byte one lower", withFirst(kSyn, 0x41), PunchPacketKind::kTrash},
      {"empty", std::string(), PunchPacketKind::kTrash},
      {"trash", std::string("GET / HTTP/1.1\r\n"), PunchPacketKind::kTrash},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyPunchPacket(c.packet, kSyn), c.kind) << c.name;
  }
}

TEST(PunchPacketTest, AckWrapsTheFirstByteAndKeepsTheRest) {
  const std::string syn(
      "\xff"
      "abc",
      4);
  const std::string ack = makePunchAck(syn);
  EXPECT_EQ(ack, std::string("\x00"
                             "abc",
                             4));
  EXPECT_EQ(classifyPunchPacket(ack, syn), PunchPacketKind::kAck);
  // A SYN starting 0x7f has an ACK starting 0x80: short of a UDT header it
  // is still the ACK, not trash.
  const std::string low(
      "\x7f"
      "ab",
      3);
  EXPECT_EQ(classifyPunchPacket(makePunchAck(low), low), PunchPacketKind::kAck);
  EXPECT_EQ(makePunchAck(""), "");
  EXPECT_EQ(classifyPunchPacket("", ""), PunchPacketKind::kTrash);
  EXPECT_EQ(classifyPunchPacket("x", ""), PunchPacketKind::kTrash);
}

TEST(PunchPacketTest, OnlyTheSignalledPeerMayAnswer) {
  struct Case {
    const char* source;
    bool accepted;
  };
  const Case cases[] = {
      {"203.0.113.7", true},   // the peer's WAN address
      {"192.168.1.20", true},  // its LAN address
      {"203.0.113.8", false},  // a neighbour on the same public net
      {"10.0.0.1", false},     {"", false}, {"::ffff:203.0.113.7", false}, {"203.0.113.7 ", false},
      {"peer.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSignalledPeerSource(c.source, "203.0.113.7", "192.168.1.20"), c.accepted) << c.source;
  }
  // An address missing from the signalling matches nothing, not the empty source.
  EXPECT_FALSE(isSignalledPeerSource("", "", ""));
  EXPECT_FALSE(isSignalledPeerSource("0.0.0.0", "", "not-an-ip"));
  EXPECT_TRUE(isSignalledPeerSource("192.168.1.20", "", "192.168.1.20"));
}

TEST(PunchPacketTest, JudgeRefusesStrangersAndCountsWhatItDrops) {
  PunchDatagramJudge judge(kSyn, "203.0.113.7", "192.168.1.20");
  const std::string udt = withFirst(std::string(64, 'h'), 0x80);
  struct Case {
    const char* name;
    std::string packet;
    const char* source;
    PunchPacketKind kind;
    int32_t foreign, trash;  // counts after the datagram
  };
  const Case cases[] = {
      {"syn from the peer's WAN address", kSyn, "203.0.113.7", PunchPacketKind::kSyn, 0, 0},
      {"ack from its LAN address", makePunchAck(kSyn), "192.168.1.20", PunchPacketKind::kAck, 0, 0},
      {"syn from an unsignalled address", kSyn, "198.51.100.9", PunchPacketKind::kTrash, 1, 0},
      {"udt from an unsignalled address", udt, "198.51.100.9", PunchPacketKind::kTrash, 2, 0},
      {"udt from the peer", udt, "203.0.113.7", PunchPacketKind::kUdt, 2, 0},
      {"short 0x80 from the peer", std::string("\x80\x00", 2), "203.0.113.7", PunchPacketKind::kTrash, 2, 1},
      {"trash from the peer", "hello", "203.0.113.7", PunchPacketKind::kTrash, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge.Judge(c.packet, c.source), c.kind) << c.name;
    EXPECT_EQ(judge.Foreign(), c.foreign) << c.name;
    EXPECT_EQ(judge.Trash(), c.trash) << c.name;
  }
}

TEST(PunchPacketTest, LowTtlIsOneHopPastTheWanSide) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 5}, {-1, 5}, {1, 2}, {7, 8}, {30, 31}};
  for (const auto& [hops, ttl] : cases) EXPECT_EQ(lowPunchTtl(hops), ttl) << hops;
}

TEST(PunchPacketTest, FixedPeerPortFoldsIntoTheDynamicRange) {
  const std::pair<int32_t, int32_t> cases[] = {{65000, 49616}, {64535, 65535}, {64536, 49152},
                                               {65535, 50151}, {1, 1001},      {40000, 41000}};
  for (const auto& [port, fixed] : cases) {
    EXPECT_EQ(fixedPeerPort(port), fixed) << port;
    EXPECT_TRUE(isPunchDestinationPort(fixedPeerPort(port))) << port;
  }
}

TEST(PunchPacketTest, PortBoundsNearBothEnds) {
  const struct {
    int64_t port;
    bool destination;
    bool local;
  } cases[] = {
      {-49, false, false}, {0, false, false},   {1, true, false},      {1023, true, false},
      {1024, true, true},  {65535, true, true}, {65536, false, false}, {65585, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPunchDestinationPort(c.port), c.destination) << c.port;
    EXPECT_EQ(isPredictionLocalPort(c.port), c.local) << c.port;
  }
}

TEST(PunchPacketTest, RoleTable) {
  struct Case {
    int32_t app, dev;
    bool passthrough;
    int32_t role;
  };
  const Case cases[] = {
      {6, 6, true, kRoleOriginPassthrough}, {6, 6, false, kRoleThrough},          {6, 8, true, kRoleThrough},
      {6, 8, false, kRoleThrough},          {6, 1, true, kRoleOriginPassthrough}, {6, 14, false, kRoleOrigin},
      {8, 8, false, kRoleThrough},          {14, 8, false, kRoleThrough},         {8, 14, true, kRoleThrough},
      {8, 6, false, kRoleDrilling},         {8, 6, true, kRoleDrilling},          {1, 8, true, kRoleOriginPassthrough},
      {1, 1, false, kRoleOrigin},           {14, 6, false, kRoleOrigin},
  };
  for (const Case& c : cases) {
    const PunchRoleChoice choice = choosePunchRole(c.app, c.dev, false, 1, c.passthrough);
    EXPECT_EQ(choice.role, c.role) << c.app << "/" << c.dev << " passthrough " << c.passthrough;
    EXPECT_FALSE(choice.retreated);
    EXPECT_EQ(choice.appNatType, c.app);
    EXPECT_EQ(choice.devNatType, c.dev);
  }
}

TEST(PunchPacketTest, SymmetricPairsRetreatByPunchCount) {
  struct Case {
    int32_t punchCount;
    bool passthrough;
    int32_t app, dev, role;
  };
  const Case cases[] = {
      {6, true, 6, 6, kRoleOriginPassthrough}, {6, false, 6, 6, kRoleThrough}, {3, false, 8, 6, kRoleDrilling},
      {1, false, 8, 8, kRoleThrough},          {2, false, 6, 8, kRoleThrough},
  };
  for (const Case& c : cases) {
    const PunchRoleChoice choice = choosePunchRole(8, 8, true, c.punchCount, c.passthrough);
    EXPECT_TRUE(choice.retreated) << c.punchCount;
    EXPECT_EQ(choice.appNatType, c.app) << c.punchCount;
    EXPECT_EQ(choice.devNatType, c.dev) << c.punchCount;
    EXPECT_EQ(choice.role, c.role) << c.punchCount;
  }
  // Only a symmetric pair retreats.
  EXPECT_FALSE(choosePunchRole(8, 6, true, 6, true).retreated);
}

TEST(PunchPacketTest, PunchWay) {
  EXPECT_EQ(punchWay("192.168.1.20", 5000, true, 5000, 0), 1);
  EXPECT_EQ(punchWay("203.0.113.7", 5000, true, 6000, 0), 4);
  EXPECT_EQ(punchWay("203.0.113.7", 6000, false, 6000, 2), 2);
  EXPECT_EQ(punchWay("203.0.113.7", 6000, false, 6000, 4), 0);
  EXPECT_EQ(punchWay("203.0.113.7", 7000, false, 6000, 2), 8);
}

}  // namespace
}  // namespace vnet::p2p
