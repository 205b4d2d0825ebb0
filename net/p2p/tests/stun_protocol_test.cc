// The hole-punching base on the manual clock against a device socket on
// loopback: what it makes of each datagram, the schedule's packets and
// their TTLs, the roles, the time-outs it reports, the UPnP wait, the
// port bounds and the descriptors it leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/p2p/nat/icmp_client.h"
#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/private_loopback.h"
#include "tests/support/test_support.h"

namespace vnet::p2p::test {
namespace {

const std::string kAck = makePunchAck(kSyn);

class StunProtocolTest : public ::testing::Test {
 protected:
  // Steps 101 (contexts open) and the first 102 pass; the peer drains it.
  void StartPunch(PunchRig& rig, PunchPeer& peer) {
    ASSERT_EQ(rig.protocol->StepPunch(), StepCode(kStepAgain));
    ASSERT_EQ(rig.protocol->Stage(), StunProtocol::kStagePunchSend);
    ASSERT_EQ(rig.protocol->StepPunch(), StepCode(kStepAgain));
    first = peer.Drain();
  }
  // Sends from `from` to the base socket and steps the protocol once it is queued.
  void Deliver(PunchRig& rig, const PunchPeer& from, const std::string& datagram) {
    ASSERT_TRUE(from.SendTo(datagram, "127.0.0.1", rig.var->localPrivatePort));
    ASSERT_TRUE(rig.WaitQueued());
    rig.protocol->StepPunch();
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  std::vector<Seen> first;
};

TEST_F(StunProtocolTest, EachDatagramKindGetsItsAnswer) {
  struct Case {
    const char* name;
    bool fromStranger;
    bool fromOtherPort;
    std::string datagram;
    int32_t result;
    int acksAtSender;
  };
  const std::string udtWhole = std::string(1, '\x80') + std::string(15, '\0');
  const std::string udtShort = std::string(1, '\x80') + "abc";
  const std::vector<Case> cases = {
      {"SYN", false, false, kSyn, kStepAgain, 1},
      {"ACK", false, false, kAck, kPunchedOnBase, 3},
      {"UDT control header", false, false, udtWhole, kPunchedOnBase, 3},
      {"0x80 without a whole header", false, false, udtShort, kStepAgain, 0},
      {"trash", false, false, "hello", kStepAgain, 0},
      {"SYN from an unsignalled address", true, false, kSyn, 0, 0},
      {"ACK from a predicted port", false, true, kAck, kPunchedOnBase, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PunchPeer peer;
    PunchPeer stranger("127.0.0.3");
    PunchPeer otherPort;
    ASSERT_TRUE(peer.ok() && stranger.ok() && otherPort.ok());
    PunchRig rig(peer);
    StartPunch(rig, peer);
    const PunchPeer& sender = c.fromStranger ? stranger : (c.fromOtherPort ? otherPort : peer);
    Deliver(rig, sender, c.datagram);
    ASSERT_FALSE(rig.protocol->punchResults.empty());
    EXPECT_EQ(rig.protocol->punchResults.back(), c.result);
    PunchPeer& listener = c.fromStranger ? stranger : (c.fromOtherPort ? otherPort : peer);
    EXPECT_EQ(countOf(listener.Drain(), kAck), c.acksAtSender);
    const bool punched = c.result == kPunchedOnBase;
    EXPECT_EQ(rig.var->socketFd.Get() >= 0, punched);
    EXPECT_EQ(rig.protocol->Stage() == P2PProtocol::kStageFinish, punched);
    if (punched) {
      EXPECT_EQ(rig.var->baseOutputIp, "127.0.0.1");
      EXPECT_EQ(rig.var->baseOutputPort, sender.port());
      EXPECT_EQ(rig.protocol->GetPeerAddress(), "127.0.0.1:" + std::to_string(sender.port()));
      EXPECT_EQ(rig.var->punchLog.punchWay, 4);
      EXPECT_EQ(rig.var->punchLog.punchedPeerPort, sender.port());
    }
    const bool dropped = c.fromStranger || (c.result == kStepAgain && c.datagram != kSyn);
    EXPECT_EQ(rig.var->punchLog.droppedPackets, dropped ? 1 : 0);
  }
}

TEST_F(StunProtocolTest, OriginScheduleProbesFirstThenWidensToNeighbourPorts) {
  // The peer and the four ports after it, all bound, so every datagram is seen.
  std::vector<std::unique_ptr<PunchPeer>> peers;
  for (int attempt = 0; attempt < 40 && peers.size() < 5; ++attempt) {
    peers.clear();
    peers.push_back(std::make_unique<PunchPeer>());
    for (int i = 1; i <= 4 && peers.back()->ok(); ++i) {
      peers.push_back(std::make_unique<PunchPeer>("127.0.0.1", peers.front()->port() + i));
    }
    if (!peers.back()->ok()) peers.clear();
  }
  ASSERT_EQ(peers.size(), 5u);
  PunchPeer& peer = *peers.front();
  PunchRig rig(peer);
  // A mapping made while learning the addresses outlives the punch's
  // fresh start; an earlier attempt's packet flags do not.
  rig.var->punchLog.flags = P2PStunLogInfo::kFlagUPnPMapped | P2PStunLogInfo::kFlagPortsPredicted;
  StartPunch(rig, peer);
  EXPECT_EQ(rig.var->punchLog.flags & P2PStunLogInfo::kFlagUPnPMapped, P2PStunLogInfo::kFlagUPnPMapped);
  // First pass: two probing SYNs at TTL 5, then one at the socket's own TTL.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].ttl, kFirstSendTtl);
  EXPECT_EQ(first[1].ttl, kFirstSendTtl);
  EXPECT_GT(first[2].ttl, kFirstSendTtl);
  EXPECT_EQ(countOf(first, kSyn), 3);
  // Sends 2 and 3 go to the peer's port alone; from the fourth on the next
  // four ports get one each.
  clock_.AdvanceMs(StunProtocol::kPunchPassMs);
  rig.protocol->StepPunch();
  EXPECT_EQ(countOf(peer.Drain(), kSyn), 2);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(peers[i]->Drain(10).size(), 0u) << i;
  EXPECT_EQ(rig.var->punchLog.flags & P2PStunLogInfo::kFlagPortsPredicted, 0);
  clock_.AdvanceMs(StunProtocol::kPunchPassMs);
  rig.protocol->StepPunch();
  EXPECT_EQ(countOf(peer.Drain(), kSyn), 2);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(countOf(peers[i]->Drain(), kSyn), 2) << i;
  EXPECT_NE(rig.var->punchLog.flags & P2PStunLogInfo::kFlagPortsPredicted, 0);
}

TEST_F(StunProtocolTest, AfterASynTheNextPassesAnswerWithAcks) {
  PunchPeer peer;
  PunchRig rig(peer);
  StartPunch(rig, peer);
  Deliver(rig, peer, kSyn);
  EXPECT_EQ(countOf(peer.Drain(), kAck), 1);
  EXPECT_EQ(rig.protocol->CurrentStage(), StunProtocol::kStagePunchSend);
  clock_.AdvanceMs(StunProtocol::kPunchPassMs);
  rig.protocol->StepPunch();
  const auto seen = peer.Drain();
  EXPECT_EQ(countOf(seen, kAck), 2);
  EXPECT_EQ(countOf(seen, kSyn), 0);
  // The peer's ACK then completes it; a second one changes nothing.
  Deliver(rig, peer, kAck);
  EXPECT_EQ(rig.protocol->punchResults.back(), kPunchedOnBase);
  // The descriptor has moved on, but an ACK already queued for the
  // socket still arrives: it is ignored.
  const int fd = rig.var->socketFd.Get();
  PunchRecvMsg late;
  late.payload = kAck;
  late.sourceIp = peer.ip();
  late.sourcePort = peer.port();
  late.client = rig.protocol->BaseContext().client;
  EXPECT_EQ(rig.protocol->OnPunchPacket(late), 0);
  EXPECT_EQ(rig.var->socketFd.Get(), fd);
}

TEST_F(StunProtocolTest, LowTtlSendsDieOneHopPastTheWanSideAndTheTtlComesBack) {
  struct Case {
    int32_t hops;
    int ttl;
  };
  for (const Case c : {Case{0, 5}, Case{7, 8}}) {
    SCOPED_TRACE(c.hops);
    storeWanHopTtl(c.hops);
    PunchPeer peer;
    PunchRig rig(peer, true);
    // Both port-restricted with the passthrough strategy: origin but
    // passthrough, low TTL without prediction.
    rig.params->punchPassthrough = true;
    rig.var->localNatType = kNatPortRestrictedCone;
    rig.var->peerNatType = kNatPortRestrictedCone;
    rig.protocol->StepPunch();
    ASSERT_EQ(rig.protocol->Role(), kRoleOriginPassthrough);
    ASSERT_EQ(rig.protocol->Stage(), StunProtocol::kStagePunchLowTtl);
    rig.protocol->StepPunch();
    const auto seen = peer.Drain();
    ASSERT_EQ(countOf(seen, kSyn), 2);
    for (const Seen& one : seen) EXPECT_EQ(one.ttl, c.ttl);
    // On to the go-ahead request, which the script holds.
    EXPECT_EQ(rig.protocol->CurrentStage(), StunProtocol::kStagePunchPassthrough);
    Deliver(rig, peer, kSyn);
    const auto acks = peer.Drain();
    ASSERT_EQ(countOf(acks, kAck), 1);
    EXPECT_GT(acks.front().ttl, c.ttl);
  }
  storeWanHopTtl(0);
}

TEST_F(StunProtocolTest, RoleTableDecidesTheFirstPunchStage) {
  struct Case {
    const char* name;
    bool cooperation;
    int32_t app;
    int32_t dev;
    bool undifferentiated;
    int32_t count;
    bool passthrough;
    int32_t role;
    uint32_t stage;
    int32_t packets;
  };
  const std::vector<Case> cases = {
      {"no cooperation", false, 8, 6, false, 1, false, kRoleOrigin, StunProtocol::kStagePunchSend, 0},
      {"6-6 passthrough", true, 6, 6, false, 1, true, kRoleOriginPassthrough, StunProtocol::kStagePunchLowTtl, 0},
      {"6-8", true, 6, 8, false, 1, false, kRoleThrough, StunProtocol::kStagePunchPassthrough, 400},
      {"8-6", true, 8, 6, false, 1, false, kRoleDrilling, StunProtocol::kStagePunchLowTtl, 100},
      {"8-8 count 6 P", true, 8, 8, true, 6, true, kRoleOriginPassthrough, StunProtocol::kStagePunchLowTtl, 0},
      {"8-8 count 6", true, 8, 8, true, 6, false, kRoleThrough, StunProtocol::kStagePunchPassthrough, 400},
      {"8-8 count 3", true, 8, 8, true, 3, false, kRoleDrilling, StunProtocol::kStagePunchLowTtl, 100},
      {"8-8 count 1", true, 8, 8, true, 1, false, kRoleThrough, StunProtocol::kStagePunchPassthrough, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PunchPeer peer;
    PunchRig rig(peer, c.cooperation);
    rig.params->undifferentiatedRole = c.undifferentiated;
    rig.params->requestTimes = c.count;
    rig.params->punchPassthrough = c.passthrough;
    rig.var->localNatType = c.app;
    rig.var->peerNatType = c.dev;
    rig.protocol->StepPunch();
    EXPECT_EQ(rig.protocol->Role(), c.role);
    EXPECT_EQ(rig.protocol->Stage(), c.stage);
    EXPECT_EQ(rig.var->punchLog.role, c.cooperation ? c.role : -1);
    EXPECT_EQ(rig.var->punchLog.ownPunchPackets, c.packets);
    EXPECT_EQ(rig.protocol->Predicting(), c.role == kRoleDrilling);
  }
  EXPECT_EQ(StunProtocol::PredictingCount(), 0);
}

// ---- signalling: polling, time-outs and the go-ahead ----

class SignallingTest : public StunProtocolTest {
 protected:
  bool Answered(PunchRig& rig, const std::string& body, int32_t status = 200) {
    rig.gateway.script().Answer(zeltest::RelayPlatformAnswer{status, body, 0});
    if (!rig.WaitQueued()) return false;
    return true;
  }
};

TEST_F(SignallingTest, PeerAddressesArriveOrTheTimeOutNamesTheExchange) {
  PunchPeer peer;
  PunchRig rig(peer);
  rig.var->peerPublicIp.clear();
  EXPECT_EQ(rig.protocol->StepGetPeerAddress(), StepCode(kStepAgain));
  ASSERT_TRUE(Answered(rig, R"({"is_ready":0,"pub_ip":"127.0.0.1","pub_port":4000,"nat_type":6})"));
  rig.protocol->StepGetPeerAddress();
  EXPECT_EQ(rig.var->peerPublicPort, 4000);
  EXPECT_EQ(rig.var->peerNatType, 6);
  // Not ready: the readiness request is repeated every second.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(zeltest::waitFor([&] { return rig.gateway.script().SentCount() == 2u + round; })) << round;
    ASSERT_TRUE(Answered(rig, R"({"is_ready":0})"));
    rig.protocol->StepGetPeerAddress();
    EXPECT_EQ(rig.protocol->CurrentStage(), StunProtocol::kStageIsReadyPeerAddress);
    clock_.AdvanceMs(StunProtocol::kPunchPassMs - 1);
    rig.protocol->StepGetPeerAddress();
    EXPECT_EQ(rig.gateway.script().SentCount(), 2u + round);
    clock_.AdvanceMs(1);
    rig.protocol->StepGetPeerAddress();
  }
  int32_t mapped = 0;
  int32_t extra = 0;
  rig.protocol->MapError(kErrP2PConnectTimeout, &mapped, &extra);
  EXPECT_EQ(mapped, vutil::kErrP2PPeerAddressTimeout);
  EXPECT_EQ(rig.protocol->ErrorCode(), vutil::kErrP2PPeerAddressTimeout);
  // A ready answer ends the phase.
  ASSERT_TRUE(Answered(rig, R"({"is_ready":1})"));
  EXPECT_EQ(rig.protocol->StepGetPeerAddress(), std::nullopt);
}

TEST_F(SignallingTest, RefusedOrMalformedAnswersFailTheExchange) {
  struct Case {
    int32_t status;
    std::string body;
    int32_t code;
  };
  for (const Case& c : {Case{500, "{}", kErrP2PHttpStatus}, Case{200, "not json", kErrP2PReplyNotJson}}) {
    SCOPED_TRACE(c.status);
    PunchPeer peer;
    PunchRig rig(peer);
    rig.protocol->StepGetPeerAddress();
    ASSERT_TRUE(Answered(rig, c.body, c.status));
    EXPECT_EQ(rig.protocol->StepGetPeerAddress(), StepCode(c.code));
  }
}

TEST_F(SignallingTest, ThroughRoleWaitsForTheGoAheadThenSweeps) {
  struct Case {
    int peerPort;
    int32_t packets;  // announced after the first sweep: the ports outside 1-65535 are skipped
  };
  for (const Case c : {Case{20, 400 - 31}, Case{65520, 400 - 35}, Case{30000, 400}}) {
    SCOPED_TRACE(c.peerPort);
    PunchPeer peer;
    PunchRig rig(peer, true);
    rig.var->peerPublicPort = c.peerPort;
    rig.var->localNatType = kNatPortRestrictedCone;
    rig.var->peerNatType = kNatSymmetric;
    rig.protocol->SetPortRandom(PunchPortRandom([] { return 7u; }));
    rig.protocol->StepPunch();
    ASSERT_EQ(rig.protocol->Role(), kRoleThrough);
    rig.protocol->StepPunch();  // 114: the go-ahead request
    ASSERT_TRUE(zeltest::waitFor([&] { return rig.gateway.script().SentCount() == 1u; }));
    int32_t mapped = 0;
    int32_t extra = 0;
    rig.protocol->MapError(kErrP2PConnectTimeout, &mapped, &extra);
    EXPECT_EQ(mapped, vutil::kErrP2PPunchReadyTimeout);
    // Not ready: asked again after a second.
    ASSERT_TRUE(Answered(rig, R"({"is_ready":0})"));
    rig.protocol->StepPunch();
    clock_.AdvanceMs(StunProtocol::kPunchPassMs);
    rig.protocol->StepPunch();
    ASSERT_TRUE(zeltest::waitFor([&] { return rig.gateway.script().SentCount() == 2u; }));
    ASSERT_TRUE(Answered(rig, R"({"is_ready":1})"));
    rig.protocol->StepPunch();  // ready: 115 sweeps at once
    EXPECT_EQ(rig.protocol->CurrentStage(), StunProtocol::kStagePunchHighTtl);
    EXPECT_EQ(rig.var->punchLog.ownPunchPackets, c.packets);
    EXPECT_NE(rig.var->punchLog.flags & P2PStunLogInfo::kFlagPortsPredicted, 0);
  }
}

TEST_F(SignallingTest, AnEmptyGoAheadBodyFailsThePunch) {
  PunchPeer peer;
  PunchRig rig(peer, true);
  rig.var->localNatType = kNatPortRestrictedCone;
  rig.var->peerNatType = kNatSymmetric;
  rig.protocol->punchReadyBody.clear();
  rig.protocol->StepPunch();
  EXPECT_EQ(rig.protocol->StepPunch(), StepCode(kErrP2PReplyNotJson));
}

TEST_F(StunProtocolTest, WithoutAPeerWanAddressOrBlockThereIsNothingToPunch) {
  PunchPeer peer;
  PunchRig rig(peer);
  rig.var->peerPublicPort = 0;
  EXPECT_EQ(rig.protocol->StepPunch(), StepCode(vutil::kErrP2PNoPeerWanAddress));

  struct Blockless : TestStun {
    Blockless() { SetVariables(std::make_shared<P2PProtocolVar>()); }
  };
  auto blockless = std::make_shared<Blockless>();
  EXPECT_EQ(blockless->StepPunch(), StepCode(vutil::kErrP2PNoStunVariables));
  EXPECT_EQ(blockless->KindName(), "Stun");
}

// ---- UPnP (stage 111) ----

class UPnPStageTest : public StunProtocolTest {
 protected:
  void Enter(PunchRig& rig, std::shared_ptr<PunchPortMapper> mapper) {
    rig.protocol->SetPortMapper(std::move(mapper));
    rig.protocol->ChangeStage(StunProtocol::kStageUPnP);
    rig.protocol->StepGetAddress();
  }
  // Enters 111 with a mapper the test holds; the mapping has been asked for.
  std::shared_ptr<HeldMapper> StartMapping(PunchRig& rig) {
    auto mapper = std::make_shared<HeldMapper>();
    Enter(rig, mapper);
    EXPECT_TRUE(mapper->WaitCalled());
    return mapper;
  }
};

TEST_F(UPnPStageTest, AMappingInTimeReplacesTheWanPort) {
  PunchPeer peer;
  PunchRig rig(peer);
  const int32_t wanPort = rig.var->localPublicPort;
  auto mapper = StartMapping(rig);
  EXPECT_EQ(mapper->FirstCall(), (std::pair<uint32_t, uint32_t>(rig.var->localPrivatePort, wanPort)));
  // The mapping thread talks to the gateway: named, and safe from SIGPIPE.
  EXPECT_EQ(mapper->CallingThread(), (std::pair<std::string, bool>("P2PUPnPAddPort", true)));
  mapper->Release();
  ASSERT_TRUE(rig.WaitQueued());
  EXPECT_EQ(rig.protocol->StepGetAddress(), std::nullopt);
  EXPECT_EQ(rig.var->localPublicPort, 40001);
  EXPECT_EQ(rig.protocol->UPnPExternalPort(), 40001);
  EXPECT_NE(rig.var->punchLog.flags & P2PStunLogInfo::kFlagUPnPMapped, 0);
}

TEST_F(UPnPStageTest, ASlowGatewayEndsWithoutMappingAndItsLateAnswerIsDropped) {
  PunchPeer peer;
  PunchRig rig(peer);
  const int32_t wanPort = rig.var->localPublicPort;
  auto mapper = StartMapping(rig);
  clock_.AdvanceMs(StunProtocol::kUPnPWaitMs - 1);
  EXPECT_EQ(rig.protocol->StepGetAddress(), StepCode(kStepAgain));
  clock_.AdvanceMs(1);
  EXPECT_EQ(rig.protocol->StepGetAddress(), std::nullopt);  // Finish, not STUN again
  mapper->Release();
  ASSERT_TRUE(rig.WaitQueued());
  EXPECT_EQ(rig.protocol->StepGetAddress(), std::nullopt);
  EXPECT_EQ(rig.var->localPublicPort, wanPort);
  EXPECT_EQ(rig.protocol->UPnPExternalPort(), -1);
  EXPECT_EQ(rig.var->punchLog.flags & P2PStunLogInfo::kFlagUPnPMapped, 0);
}

TEST_F(UPnPStageTest, AProtocolDestroyedDuringTheMappingIsNeverTouched) {
  PunchPeer peer;
  auto rig = std::make_unique<PunchRig>(peer);
  auto mapper = std::make_shared<HeldMapper>();
  std::weak_ptr<HeldMapper> watch = mapper;
  Enter(*rig, mapper);
  ASSERT_TRUE(mapper->WaitCalled());
  rig.reset();
  mapper->Release();
  mapper.reset();
  // The mapping thread lets the mapper go only when it has ended.
  EXPECT_TRUE(zeltest::waitFor([&] { return watch.expired(); }));
}

TEST_F(UPnPStageTest, APrivateOrUnknownExternalAddressSkipsTheMapping) {
  for (const char* external : {"", "0.0.0.0", "192.168.1.1", "10.0.0.1"}) {
    SCOPED_TRACE(external);
    PunchPeer peer;
    PunchRig rig(peer);
    auto mapper = std::make_shared<HeldMapper>(external);
    Enter(rig, mapper);
    EXPECT_EQ(rig.protocol->Stage(), P2PProtocol::kStageFinish);
    EXPECT_EQ(mapper->FirstCall().first, 0u);
  }
}

// ---- descriptors ----

TEST_F(StunProtocolTest, FivePredictAtOnceAndNoDescriptorOutlivesItsProtocol) {
  // Six protocols bind the hundred ports around each of their own; in a
  // namespace of the test's own no other program's sockets sit there.
  zeltest::enterPrivateLoopback();
  auto run = [&] {
    PunchPeer peer;
    std::vector<std::unique_ptr<PunchRig>> rigs;
    for (int i = 0; i < 6; ++i) {
      auto rig = std::make_unique<PunchRig>(peer, true);
      rig->var->localNatType = kNatSymmetric;
      rig->var->peerNatType = kNatPortRestrictedCone;
      rig->protocol->StepPunch();
      ASSERT_EQ(rig->protocol->Role(), kRoleDrilling);
      rig->protocol->StepPunch();  // the low-TTL pass opens the prediction sockets
      rigs.push_back(std::move(rig));
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(rigs[i]->protocol->Predicting()) << i;
      EXPECT_GT(rigs[i]->protocol->PredictionSocketCount(), 0u) << i;
    }
    EXPECT_FALSE(rigs[5]->protocol->Predicting());
    EXPECT_EQ(rigs[5]->protocol->PredictionSocketCount(), 0u);
    EXPECT_EQ(StunProtocol::PredictingCount(), 5);
    peer.Drain(50);
    // One succeeds, one fails, the rest are dropped mid-punch.
    ASSERT_TRUE(peer.SendTo(kAck, "127.0.0.1", rigs[0]->var->localPrivatePort));
    ASSERT_TRUE(rigs[0]->StepUntil([&] { return rigs[0]->var->socketFd.Get() >= 0; }));
    PunchRecvMsg failed;
    failed.errorCode = vutil::kErrP2PPunchSendFailed;
    rigs[1]->protocol->OnPunchPacket(failed);
    EXPECT_EQ(rigs[1]->protocol->StepPunch(), StepCode(vutil::kErrP2PPunchSendFailed));
    EXPECT_EQ(rigs[1]->protocol->PredictionSocketCount(), 0u);
    EXPECT_EQ(StunProtocol::PredictingCount(), 4);
  };
  // The first round also makes whatever the library keeps for later (its
  // runners, the resolver); the second round must leave no socket behind.
  run();
  const int before = zeltest::openSocketCount();
  run();
  EXPECT_EQ(StunProtocol::PredictingCount(), 0);
  // Closing is handed to the runners; give them a moment.
  EXPECT_TRUE(zeltest::waitFor([&] { return zeltest::openSocketCount() == before; }))
      << zeltest::openSocketCount() << " vs " << before;
}

}  // namespace
}  // namespace vnet::p2p::test
