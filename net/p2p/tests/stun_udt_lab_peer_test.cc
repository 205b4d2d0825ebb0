// Punch versions 1.0 and 1.1 end to end through two emulated NATs (app -
// natA - wan - natB - dev, both routers port-restricted cones, stund in
// wan): the protocol learns its WAN address from stund and punches to a
// device in dev; the device, once punched, runs UDT rendezvous on its
// punched socket with the Digest-checking responder of udt_test_device.h,
// whose numbered bytes must reach the pipe buffer in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/stun_ver1_0_protocol.h"
#include "net/p2p/stun/stun_ver1_1_protocol.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/punching_device.h"
#include "net/p2p/tests/udt_test_device.h"
#include "tests/support/nat_lab_punch.h"

namespace vnet::p2p::test {
namespace {

using zeltest::PunchLab;

template <typename Version>
class LabCarrier : public Version {
 public:
  using Version::StunVar;
};

// Version 1.0 as it was before the answer followed the request's method.
class PostAnswering : public LabCarrier<StunVer1_0Protocol> {
 protected:
  std::string AuthMethod() const override { return "POST"; }
};

struct RoadResult {
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
  StepCode header = kStepAgain;
  bool arrived = false;
  std::vector<std::string> requests;
  std::vector<std::string> verdicts;
  int socketLeft = 0;  // the protocol's descriptor after the punch
  int32_t portMode = -1;
  bool fixedPathCarries = false;  // the carrier is the fixed path's client
  bool otherClientLeft = false;   // a second carrier beside the winner
};

// Starts the Digest-checking UDT device on device's punched socket, once.
void startUdtOncePunched(std::unique_ptr<UdtDevice>& udt, PunchingDevice& device) {
  if (udt || !device.punched()) return;
  const int devicePort = device.port();
  udt = std::make_unique<UdtDevice>(UdtDevice::Script::kChallengeOnce, "pw-1", device.TakeSocket(), devicePort);
  udt->ConnectTo(device.appPort(), device.appIp());
}

// A pipe's parameters with the device's Digest account and channel 2.
std::shared_ptr<P2PParams> digestParams(int32_t pipeId, int32_t versionCode) {
  auto params = labParams(pipeId, versionCode);
  params->username = "admin";
  params->password = "pw-1";
  params->channels = {2};
  return params;
}

// The stream header step run to its end.
StepCode sendStreamHeader(StunProtocol& protocol) {
  StepCode header = kStepAgain;
  zeltest::waitFor(
      [&] {
        header = protocol.StepSendStreamHeader();
        return header != StepCode(kStepAgain);
      },
      20000);
  return header;
}

// One pipe through the lab: addresses, punch, UDT on the punched socket,
// the stream request with its Digest answer.
RoadResult runRoad(PunchLab& lab, const std::shared_ptr<StunVer1Protocol>& protocol,
                   const std::shared_ptr<StunProtocolVar>& var, int32_t versionCode) {
  RoadResult out;
  PunchingDevice device(lab);
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(385024);
  std::unique_ptr<UdtDevice> udt;
  // Every socket of the protocol is made in app.
  EXPECT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = digestParams(41, versionCode);
    params->resolution = 3;
    initThroughLab(lab, *protocol, params);
    out.punch = punchThroughLab(lab, *protocol, *var, device, &out.address, [&] { startUdtOncePunched(udt, device); });
    if (out.punch != std::nullopt) return;
    out.socketLeft = var->socketFd.Get();
    out.portMode = protocol->PortMode();
    out.fixedPathCarries = protocol->StreamClient() && protocol->StreamClient() == protocol->FixedPathClient();
    out.otherClientLeft = protocol->FixedPathClient() && !out.fixedPathCarries;
    protocol->SetReceiveBuffer(buffer);
    out.header = sendStreamHeader(*protocol);
    if (out.header == std::nullopt) out.arrived = holdsNumberedBytes(*buffer, UdtDevice::kStreamBytes, 20000);
  }));
  if (udt) {
    out.requests = udt->Requests();
    out.verdicts = udt->Verdicts();
  }
  return out;
}

// The lab with the Digest settings the devices check; each test starts
// its routers.
class StunUdtLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vnet::aio::createAioManagers();
    if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  }

  vutil::ScopedBuildConfigOverride scramble{configWithScramble()};
  PunchLab lab;
};

TEST_F(StunUdtLabTest, Versions1_0And1_1CarryTheDevicesBytesOverUdtThroughTwoCones) {
  ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
  struct Case {
    const char* name;
    int32_t versionCode;
    bool answerForPost;
    const char* requestLine;
    int32_t header;  // the stream header step's end
    std::vector<std::string> verdicts;
  };
  const Case cases[] = {
      {"1.0 GET",
       2,
       false,
       "GET /stream/video/h264?resolution=third&channel=2 HTTP/1.1\r\n",
       0,
       {"challenge", "accepted"}},
      {"1.1 multipart POST", 3, false, "POST /stream HTTP/1.1\r\n", 0, {"challenge", "accepted"}},
      {"1.0 answered for POST",
       2,
       true,
       "GET /stream/video/h264?resolution=third&channel=2 HTTP/1.1\r\n",
       vutil::kErrP2PStreamAuthRefused,
       {"challenge", "wrong response"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<StunVer1Protocol> protocol;
    std::shared_ptr<StunProtocolVar> var;
    if (c.answerForPost) {
      auto p = std::make_shared<PostAnswering>();
      var = p->StunVar();
      protocol = p;
    } else if (c.versionCode == 2) {
      auto p = std::make_shared<LabCarrier<StunVer1_0Protocol>>();
      var = p->StunVar();
      protocol = p;
    } else {
      auto p = std::make_shared<LabCarrier<StunVer1_1Protocol>>();
      var = p->StunVar();
      protocol = p;
    }
    const RoadResult r = runRoad(lab, protocol, var, c.versionCode);
    ASSERT_EQ(r.address, std::nullopt);
    ASSERT_EQ(r.punch, std::nullopt) << "punch ended with " << stepValue(r.punch);
    EXPECT_EQ(r.socketLeft, -1);  // UDT holds the punched descriptor
    EXPECT_EQ(stepValue(r.header), c.header);
    EXPECT_EQ(r.verdicts, c.verdicts);
    ASSERT_EQ(r.requests.size(), 2u);
    for (const auto& head : r.requests) EXPECT_EQ(head.rfind(c.requestLine, 0), 0u) << head;
    EXPECT_EQ(r.arrived, c.header == 0);
    EXPECT_EQ(var->baseOutputIp, lab.NatBPublic());
  }
}

// The device vanishes mid-stream (natB drops its UDP both ways): the UDT
// carrier hears nothing more and the connected pipe reports
// kErrPeerSilent once the stream's read time-out has passed, not before
// and not much later; closing it then does not wait on the peer.
TEST_F(StunUdtLabTest, AFarPeerGoneMidStreamBreaksThePipeAfterTheReadTimeOut) {
  constexpr int64_t kReadTimeoutMs = 2000;
  constexpr int64_t kBudgetMs = kReadTimeoutMs + 4000;  // the time-out plus a margin
  ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
  auto protocol = std::make_shared<LabCarrier<StunVer1_1Protocol>>();
  auto var = protocol->StunVar();
  PunchingDevice device(lab);
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(385024);
  std::unique_ptr<UdtDevice> udt;
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
  StepCode header = kStepAgain;
  StepCode broken = kStepAgain;
  bool arrived = false;
  int64_t tookMs = 0;
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = digestParams(43, 3);
    params->readTimeoutMs = kReadTimeoutMs;
    initThroughLab(lab, *protocol, params);
    punch = punchThroughLab(lab, *protocol, *var, device, &address, [&] { startUdtOncePunched(udt, device); });
    if (punch != std::nullopt) return;
    protocol->SetReceiveBuffer(buffer);
    header = sendStreamHeader(*protocol);
    if (header != std::nullopt) return;
    arrived = holdsNumberedBytes(*buffer, UdtDevice::kStreamBytes, 20000);
    // Idle but alive, the device's keep-alives hold the pipe up.
    EXPECT_EQ(stepUntilBroken(*protocol, kReadTimeoutMs + 500, &tookMs), StepCode(kStepAgain));
    if (!cutTheDevicesUdp(lab)) return;
    broken = stepUntilBroken(*protocol, kBudgetMs + 10000, &tookMs);
  }));
  ASSERT_EQ(address, std::nullopt);
  ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
  ASSERT_EQ(header, std::nullopt);
  EXPECT_TRUE(arrived);
  expectSilentPeerBreak("UDT", broken, tookMs, kReadTimeoutMs, kBudgetMs);
  const int64_t closeAt = vutil::steadyClockMs();
  protocol.reset();
  EXPECT_LE(vutil::steadyClockMs() - closeAt, 3000);
}

// natA gives each destination its own random public port, so the app's
// LAN port is not its WAN port, while natB keeps the device's: both punch
// paths send from the app's one socket (portMode 2), the base path to the
// device's port and the fixed path to that port + 1000, where the device
// has a second socket. The first answer on either path ends the punch of
// both, and each path starts a carrier on the shared socket; the device
// runs UDT on one of its sockets only, so that path's carrier must win and
// stream while the other's gives way without closing the winner's socket.
// Repeated roads leave no descriptor behind.
TEST_F(StunUdtLabTest, BothPathsRaceOnOneSocketAndEitherMayCarry) {
  ASSERT_EQ(lab.Start(PunchLab::kSymmetric, PunchLab::kFullCone), "");
  auto road = [&](bool fixedWins) {
    SCOPED_TRACE(fixedWins ? "the fixed-port path wins" : "the base path wins");
    auto protocol = std::make_shared<LabCarrier<StunVer1_1Protocol>>();
    auto var = protocol->StunVar();
    PunchingDevice device(lab);
    PunchingDevice fixedDevice(lab, fixedPeerPort(device.port()));
    ASSERT_GE(fixedDevice.fd(), 0);
    auto buffer = std::make_shared<vutil::container::SystemBuffer>();
    buffer->Allocate(385024);
    std::unique_ptr<UdtDevice> udt;
    StepCode address = kStepAgain;
    StepCode punch = kStepAgain;
    StepCode header = kStepAgain;
    bool arrived = false;
    bool bothRaced = false;
    int64_t punchedAt = 0;
    int64_t connectedAt = 0;
    ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
      initThroughLab(lab, *protocol, digestParams(42, 3));
      // Both device sockets have their mappings on natB before the app's
      // first SYNs come, or the path whose SYNs came too early would hear
      // nothing of the app, whose punch may end at the other's first
      // answer. The second socket answers the fixed path's SYNs.
      device.OpenMapping(lab.ServerAddress(), PunchLab::kServerPort);
      fixedDevice.OpenMapping(lab.ServerAddress(), PunchLab::kServerPort);
      fixedDevice.Start(lab.NatAPublic(), 9);
      punch = punchThroughLab(lab, *protocol, *var, device, &address, [&] {
        if (protocol->StreamClient() && protocol->FixedPathClient() && punchedAt == 0) {
          bothRaced = protocol->StreamClient() != protocol->FixedPathClient();
          punchedAt = vutil::steadyClockMs();
        }
        PunchingDevice& winner = fixedWins ? fixedDevice : device;
        if (!udt && (device.punched() || fixedDevice.punched()) && winner.appPort() != 0) {
          const int port = winner.port();
          const std::string appIp = winner.appIp();
          const int appPort = winner.appPort();
          udt = std::make_unique<UdtDevice>(UdtDevice::Script::kChallengeOnce, "pw-1", winner.TakeSocket(), port);
          udt->ConnectTo(appPort, appIp);
        }
      });
      connectedAt = vutil::steadyClockMs();
      if (punch != std::nullopt) return;
      protocol->SetReceiveBuffer(buffer);
      header = sendStreamHeader(*protocol);
      if (header == std::nullopt) arrived = holdsNumberedBytes(*buffer, UdtDevice::kStreamBytes, 20000);
    }));
    device.Stop();
    fixedDevice.Stop();
    ASSERT_EQ(address, std::nullopt);
    ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
    EXPECT_EQ(protocol->PortMode(), StunProtocol::kFixedPortBit);
    EXPECT_TRUE(bothRaced) << "a carrier on each path of the shared socket";
    EXPECT_EQ(var->socketFd.Get(), -1);
    const bool fixedCarries = protocol->StreamClient() && protocol->StreamClient() == protocol->FixedPathClient();
    EXPECT_EQ(fixedCarries, fixedWins);
    if (!fixedWins) {
      EXPECT_EQ(protocol->FixedPathClient(), nullptr);
    }
    EXPECT_EQ(stepValue(header), 0);
    ASSERT_TRUE(udt);
    EXPECT_EQ(udt->Verdicts(), (std::vector<std::string>{"challenge", "accepted"}));
    EXPECT_TRUE(arrived);
    std::printf("shared socket, %s path won: connected %lld ms after both raced, %d bytes in order\n",
                fixedWins ? "fixed-port" : "base", static_cast<long long>(connectedAt - punchedAt),
                arrived ? UdtDevice::kStreamBytes : 0);
  };
  // The first road also starts the runners and UDT's own threads.
  road(false);
  const long before = zeltest::openDescriptorCount();
  road(true);
  road(false);
  road(true);
  EXPECT_TRUE(noMoreDescriptorsThan(before));
}

}  // namespace
}  // namespace vnet::p2p::test
