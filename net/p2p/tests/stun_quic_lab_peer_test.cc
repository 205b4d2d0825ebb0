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

TEST(StunQuicLabTest, Version2_0CarriesTheDevicesBytesOverQuicThroughTwoCones) {
  vnet::aio::createAioManagers();
  vutil::ScopedBuildConfigOverride config{quic::testing::configWithX962()};
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
  PunchingDevice device(lab);
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(385024);
  std::unique_ptr<QuicServerPeer> server;
  std::shared_ptr<LabCarrier> protocol;
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
  bool arrived = false;
  // Every socket of the protocol is made in app.
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 31;
    params->versionCode = 4;
    params->connectTimeoutMs = 5000;
    auto info = std::make_shared<P2PServerInfo>();
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    protocol = std::make_shared<LabCarrier>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    auto var = protocol->StunVar();
    punch = punchThroughLab(lab, *protocol, *var, device, &address, [&] {
      if (!server && device.punched()) {
        server = std::make_unique<QuicServerPeer>(QuicServerPeer::Mode::kKeep, device.TakeSocket());
        server->ServeNumbered(kStreamBytes);
      }
    });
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
TEST(StunQuicLabTest, AFarPeerGoneMidStreamBreaksThePipeAfterTheReadTimeOut) {
  constexpr int64_t kReadTimeoutMs = 2000;
  constexpr int64_t kBudgetMs = kReadTimeoutMs + 4000;  // the time-out plus a margin
  vnet::aio::createAioManagers();
  vutil::ScopedBuildConfigOverride config{quic::testing::configWithX962()};
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
  PunchingDevice device(lab);
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(385024);
  std::unique_ptr<QuicServerPeer> server;
  std::shared_ptr<LabCarrier> protocol;
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
  StepCode broken = kStepAgain;
  bool arrived = false;
  int64_t tookMs = 0;
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 32;
    params->versionCode = 4;
    params->connectTimeoutMs = 5000;
    auto info = std::make_shared<P2PServerInfo>();
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    protocol = std::make_shared<LabCarrier>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    auto var = protocol->StunVar();
    punch = punchThroughLab(lab, *protocol, *var, device, &address, [&] {
      if (!server && device.punched()) {
        server = std::make_unique<QuicServerPeer>(QuicServerPeer::Mode::kKeep, device.TakeSocket());
        server->ServeNumbered(kStreamBytes);
      }
    });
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
  EXPECT_EQ(stepValue(broken), vutil::kErrPeerSilent);
  // The time-out runs from the last datagram heard, at most a keep-alive
  // interval (1 s) before the cut.
  EXPECT_GE(tookMs, kReadTimeoutMs - 1100);
  EXPECT_LE(tookMs, kBudgetMs);
  std::printf("[fault] QUIC far peer gone mid-stream: pipe broken with %d after %lld ms (read time-out %lld, budget "
              "%lld ms)\n",
              stepValue(broken), static_cast<long long>(tookMs), static_cast<long long>(kReadTimeoutMs),
              static_cast<long long>(kBudgetMs));
  const int64_t closeAt = vutil::steadyClockMs();
  protocol.reset();
  server.reset();
  EXPECT_LE(vutil::steadyClockMs() - closeAt, 3000);
}

}  // namespace
}  // namespace vnet::p2p::test
