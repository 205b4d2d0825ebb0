// Punch version 2.0 end to end through two emulated NATs (app - natA - wan
// - natB - dev, both routers port-restricted cones, stund in wan): the
// protocol learns its WAN address from stund and punches to a device in
// dev; the device, once punched, runs the engine's server role on its
// punched socket and serves numbered bytes, which must reach the pipe
// buffer in order over QUIC on the winning path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/p2p/stun/stun_ver2_0_protocol.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "net/p2p/tests/punching_device.h"
#include "tests/support/nat_lab_punch.h"

namespace vnet::p2p::test {
namespace {

using vnet::aio::quictest::QuicServerPeer;
using zeltest::PunchLab;

constexpr size_t kStreamBytes = 200000;

class LabCarrier : public StunVer2_0Protocol {
 public:
  using StunVer2_0Protocol::StunVar;
};

// The lab of two port-restricted cones, a device in dev, and the punch of
// a 2.0 pipe to it, whose punched socket then serves numbered bytes over
// QUIC.
class StunQuicLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vnet::aio::createAioManagers();
    if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
    device = std::make_unique<PunchingDevice>(lab);
    buffer->Allocate(385024);
  }

  // The addresses and the punch of pipe pipeId, in app (where every socket
  // of the protocol is made); the server starts on the device's side once
  // it is punched.
  void PunchInApp(int32_t pipeId) {
    protocol = std::make_shared<LabCarrier>();
    initThroughLab(lab, *protocol, labParams(pipeId, 4));
    punch = punchThroughLab(lab, *protocol, *protocol->StunVar(), *device, &address, [&] {
      if (!server && device->punched()) {
        server = std::make_unique<QuicServerPeer>(QuicServerPeer::Mode::kKeep, device->TakeSocket());
        server->ServeNumbered(kStreamBytes);
      }
    });
  }

  vutil::ScopedBuildConfigOverride config{quic::testing::configWithX962()};
  PunchLab lab;
  std::unique_ptr<PunchingDevice> device;
  std::shared_ptr<vutil::container::SystemBuffer> buffer = std::make_shared<vutil::container::SystemBuffer>();
  std::unique_ptr<QuicServerPeer> server;
  std::shared_ptr<LabCarrier> protocol;
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
};

TEST_F(StunQuicLabTest, Version2_0CarriesTheDevicesBytesOverQuicThroughTwoCones) {
  bool arrived = false;
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    PunchInApp(31);
    if (punch != std::nullopt) return;
    // A reused 2.0 pipe sends no header; the device speaks once we have.
    EXPECT_FALSE(protocol->StepSendStreamHeader().has_value());
    protocol->SetReceiveBuffer(buffer);
    const std::string command = "GET-STREAM 31";
    EXPECT_TRUE(
        protocol->Send(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int32_t>(command.size())).ok());
    arrived = holdsNumberedBytes(*buffer, kStreamBytes, 20000);
  }));
  ASSERT_EQ(address, std::nullopt);
  ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
  ASSERT_TRUE(server);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(server->Received(), "GET-STREAM 31");
  EXPECT_EQ(protocol->StunVar()->baseOutputIp, lab.NatBPublic());
  EXPECT_EQ(protocol->StunVar()->socketFd.Get(), -1);  // QUIC holds the punched descriptor
  protocol.reset();
  server.reset();
}

// The device vanishes mid-stream (natB drops its UDP both ways): the QUIC
// carrier hears nothing more, not even keepalives, and the connected pipe
// reports kErrPeerSilent once its read time-out has passed.
TEST_F(StunQuicLabTest, AFarPeerGoneMidStreamBreaksThePipeAfterTheReadTimeOut) {
  constexpr int64_t kReadTimeoutMs = 2000;
  constexpr int64_t kBudgetMs = kReadTimeoutMs + 4000;  // the time-out plus a margin
  StepCode broken = kStepAgain;
  bool arrived = false;
  int64_t tookMs = 0;
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    PunchInApp(32);
    if (punch != std::nullopt) return;
    protocol->SetReceiveBuffer(buffer);
    // The service gives the connected pipe its read time-out.
    protocol->SetReadTimeout(kReadTimeoutMs);
    const std::string command = "GET-STREAM 32";
    EXPECT_TRUE(
        protocol->Send(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int32_t>(command.size())).ok());
    arrived = holdsNumberedBytes(*buffer, kStreamBytes, 20000);
    if (!cutTheDevicesUdp(lab)) return;
    broken = stepUntilBroken(*protocol, kBudgetMs + 10000, &tookMs);
  }));
  ASSERT_EQ(address, std::nullopt);
  ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
  EXPECT_TRUE(arrived);
  expectSilentPeerBreak("QUIC", broken, tookMs, kReadTimeoutMs, kBudgetMs);
  const int64_t closeAt = vutil::steadyClockMs();
  protocol.reset();
  server.reset();
  EXPECT_LE(vutil::steadyClockMs() - closeAt, 3000);
}

}  // namespace
}  // namespace vnet::p2p::test
