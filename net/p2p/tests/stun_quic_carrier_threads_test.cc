// The QUIC carrier of punch version 2.0 against a device side that is the
// engine's server role on its own loopback socket (the socket the device
// answered the punch from), serving numbered bytes once the client has
// spoken. The clients' callbacks run on runner threads and the servers on
// threads of their own while the protocol runs here, so the suite also
// runs under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <memory>
#include <string>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/p2p/generator.h"
#include "net/p2p/stun/punch_packet.h"
#include "net/p2p/stun/stun_ver2_0_protocol.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using test::boundLoopbackUdp;
using vnet::aio::quictest::QuicServerPeer;

constexpr size_t kStreamBytes = 300000;
// A peer no datagram can go to from a loopback socket: the client's first
// send fails, which is its error callback before any connection.
constexpr const char* kUnreachable = "255.255.255.255";

// Version 2.0 with the punch's hand-over done by hand: the punched
// descriptor and the peer that answered on each path.
class Carrier : public StunVer2_0Protocol {
 public:
  using StunVer2_0Protocol::StartCarrier;
  using StunVer2_0Protocol::StunVar;
  StepCode Pump() { return Step(0); }
  void HandOver(bool basePath, int fd, const std::string& ip, int peerPort) {
    auto var = StunVar();
    var->socketFd.Reset(fd);
    (basePath ? var->baseOutputIp : var->fixedOutputIp) = ip;
    (basePath ? var->baseOutputPort : var->fixedOutputPort) = peerPort;
  }
  // Hands a fresh socket to a path and starts its client; the socket's port.
  int StartPath(bool basePath, const std::string& ip, int peerPort) {
    int ownPort = 0;
    HandOver(basePath, boundLoopbackUdp(&ownPort), ip, peerPort);
    EXPECT_EQ(StartCarrier(basePath), 0);
    return ownPort;
  }
};

class StunQuicCarrierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }

  static std::shared_ptr<P2PParams> Params() {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 12;
    params->versionCode = 4;
    params->connectTimeoutMs = 5000;
    return params;
  }

  static std::shared_ptr<Carrier> NewCarrier() {
    auto protocol = std::make_shared<Carrier>();
    EXPECT_FALSE(
        protocol->Init(Params(), std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>()).has_value());
    return protocol;
  }

  static bool PumpUntil(Carrier& protocol, uint32_t stage) {
    return zeltest::waitFor([&] {
      protocol.Pump();
      return protocol.Stage() == stage;
    });
  }

  // The device speaks once the pipe has: a command goes out, then its
  // numbered bytes must fill the pipe buffer in order.
  bool CommandAnswered(Carrier& protocol, QuicServerPeer& device) {
    const std::string command = "GET-STREAM 12";
    const auto sent =
        protocol.Send(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int32_t>(command.size()));
    EXPECT_TRUE(sent.ok() && sent.value() == static_cast<int32_t>(command.size()));
    if (!zeltest::waitFor([&] { return device.Received() == command; })) return false;
    return test::holdsNumberedBytes(*buffer_, kStreamBytes);
  }

  // The key exchange's settings the device's server and our client share.
  vutil::ScopedBuildConfigOverride config_{quic::testing::configWithX962()};
  // The real clock: the engine's loss recovery runs on it, and a stopped
  // one would leave any datagram a loaded loopback drops unresent.
  std::shared_ptr<vutil::container::SystemBuffer> buffer_ = [] {
    auto b = std::make_shared<vutil::container::SystemBuffer>();
    b->Allocate(385024);
    return b;
  }();
};

TEST_F(StunQuicCarrierTest, GeneratorMakesVersion2_0) {
  Generator generator;
  auto protocol = generator.CreateStunProtocol(4);
  ASSERT_TRUE(protocol);
  EXPECT_EQ(protocol->KindName(), "Stun2.0");
  EXPECT_TRUE(std::dynamic_pointer_cast<StunVer2Protocol>(protocol));
  EXPECT_FALSE(protocol->SendsHeaderAtConnect());
}

// The whole road on loopback: the punch on the protocol's own socket, the
// device's ACK from its socket, QUIC on the punched descriptor to the
// device's server on that same socket, the header state passed at once and
// the device's bytes in the pipe buffer; then nothing left open.
TEST_F(StunQuicCarrierTest, PunchedSocketCarriesQuicAndIsClosedAfterwards) {
  auto road = [&] {
    buffer_->Reset();
    auto protocol = NewCarrier();
    const std::string syn = "SYN:sid-quic";
    int ownPort = 0;
    int devicePort = 0;
    const int deviceFd = boundLoopbackUdp(&devicePort);
    auto var = protocol->StunVar();
    const int ownFd = boundLoopbackUdp(&ownPort);
    test::setLoopbackPunch(*var, syn, ownFd, ownPort, devicePort);
    EXPECT_EQ(protocol->StepPunch(), StepCode(kStepAgain));
    EXPECT_EQ(protocol->StepPunch(), StepCode(kStepAgain));

    // The device answers the punch, then serves QUIC on the same socket.
    ASSERT_TRUE(test::sendFrom(deviceFd, makePunchAck(syn), ownPort));
    ASSERT_TRUE(zeltest::waitFor([&] {
      protocol->StepPunch();
      return protocol->StreamClient() != nullptr;
    }));
    EXPECT_EQ(var->socketFd.Get(), -1);  // the carrier owns the descriptor now
    QuicServerPeer device(QuicServerPeer::Mode::kKeep, deviceFd);
    device.ServeNumbered(kStreamBytes);
    StepCode punch = kStepAgain;
    ASSERT_TRUE(zeltest::waitFor([&] {
      punch = protocol->StepPunch();
      return !punch || *punch != kStepAgain;
    }));
    EXPECT_FALSE(punch.has_value()) << *punch;

    // A reused 2.0 pipe has no header to send: the state passes at once.
    EXPECT_FALSE(protocol->StepSendStreamHeader().has_value());
    P2PHeaderMap headers{{"kept", "yes"}};
    protocol->GetResponseHeaders(headers);
    EXPECT_EQ(headers, (P2PHeaderMap{{"kept", "yes"}}));
    protocol->SetReceiveBuffer(buffer_);
    EXPECT_TRUE(CommandAnswered(*protocol, device));
    EXPECT_FALSE(protocol->StepConnected().has_value());
  };
  // The first road also starts the runners, which stay; the second must
  // not leave more open than it found.
  road();
  const long before = zeltest::openDescriptorCount();
  road();
  EXPECT_TRUE(test::noMoreDescriptorsThan(before));
}

TEST_F(StunQuicCarrierTest, WhenBothPathsPunchTheFirstConnectedOneCarries) {
  auto race = [&](bool fixedWins) {
    SCOPED_TRACE(fixedWins ? "the fixed-port path connects" : "the base path connects");
    buffer_->Reset();
    QuicServerPeer basePeer(QuicServerPeer::Mode::kKeep);
    QuicServerPeer fixedPeer(QuicServerPeer::Mode::kKeep);
    QuicServerPeer& winner = fixedWins ? fixedPeer : basePeer;
    // The other device side never answers: its path never connects.
    (fixedWins ? basePeer : fixedPeer).SetSilent(true);
    winner.ServeNumbered(kStreamBytes);
    auto protocol = NewCarrier();
    protocol->StartPath(true, "127.0.0.1", basePeer.port());
    protocol->StartPath(false, "127.0.0.1", fixedPeer.port());
    ASSERT_TRUE(protocol->StreamClient() && protocol->FixedPathClient());
    // A second success of a running path starts nothing.
    auto first = protocol->StreamClient();
    EXPECT_EQ(protocol->StartCarrier(true), 0);
    EXPECT_EQ(protocol->StreamClient(), first);
    ASSERT_TRUE(PumpUntil(*protocol, P2PProtocol::kStageFinish));
    if (fixedWins) {
      EXPECT_EQ(protocol->StreamClient(), protocol->FixedPathClient());
    } else {
      EXPECT_EQ(protocol->FixedPathClient(), nullptr);
    }
    protocol->SetReceiveBuffer(buffer_);
    EXPECT_TRUE(CommandAnswered(*protocol, winner));
    EXPECT_TRUE((fixedWins ? basePeer : fixedPeer).Received().empty());
  };
  race(false);
  const long before = zeltest::openDescriptorCount();
  race(true);
  race(false);
  EXPECT_TRUE(test::noMoreDescriptorsThan(before));
}

// The messages of both paths queue before the protocol runs them, so their
// order is set here; each case names the path whose event comes first.
TEST_F(StunQuicCarrierTest, AnErrorCountsOnlyWhileItsClientIsHeld) {
  for (const bool fixedFails : {true, false}) {
    {
      SCOPED_TRACE(fixedFails ? "base connected, then the fixed path's error" : "fixed connected, then base's error");
      QuicServerPeer device(QuicServerPeer::Mode::kKeep);
      device.ServeNumbered(kStreamBytes);
      auto protocol = NewCarrier();
      protocol->StartPath(fixedFails, "127.0.0.1", device.port());
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 1; }));
      protocol->StartPath(!fixedFails, kUnreachable, 9);
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 2; }));
      // The winner drops the loser, whose late error then changes nothing.
      EXPECT_FALSE(protocol->Pump().has_value());
      EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageFinish);
      EXPECT_EQ(protocol->ErrorCode(), 0);
      buffer_->Reset();
      protocol->SetReceiveBuffer(buffer_);
      EXPECT_TRUE(CommandAnswered(*protocol, device));
    }
    {
      SCOPED_TRACE(fixedFails ? "the fixed path's error while base connects" : "base's error while fixed connects");
      QuicServerPeer device(QuicServerPeer::Mode::kKeep);
      auto protocol = NewCarrier();
      protocol->StartPath(!fixedFails, kUnreachable, 9);
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 1; }));
      protocol->StartPath(fixedFails, "127.0.0.1", device.port());
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 2; }));
      // The failure holds: the connection queued behind it does not undo it.
      const StepCode r = protocol->Pump();
      ASSERT_TRUE(r.has_value());
      EXPECT_LT(*r, 0);
      EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageError);
      EXPECT_EQ(protocol->ErrorCode(), *r);
    }
  }
}

TEST_F(StunQuicCarrierTest, AStartFailureEndsInErrorAndAMissingCarrierSendsNothing) {
  auto protocol = NewCarrier();
  const uint8_t byte = 0;
  EXPECT_EQ(protocol->Send(&byte, 1).error(), vutil::kErrP2PMissingObject);
  // A port QUIC cannot reach: the connect's code.
  int ownPort = 0;
  const int fd = boundLoopbackUdp(&ownPort);
  protocol->HandOver(false, fd, "127.0.0.1", 65536);
  const int32_t r = protocol->StartCarrier(false);
  EXPECT_EQ(r, vutil::kErrBindFailed);
  EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageError);
  EXPECT_EQ(protocol->ErrorCode(), r);
  EXPECT_EQ(protocol->FixedPathClient(), nullptr);
  // The dropped client closed the descriptor it had taken.
  EXPECT_TRUE(zeltest::waitFor([&] { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }));
}

}  // namespace
}  // namespace vnet::p2p
