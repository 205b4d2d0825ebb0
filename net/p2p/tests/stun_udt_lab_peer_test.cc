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
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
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
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 41;
    params->versionCode = versionCode;
    params->connectTimeoutMs = 5000;
    params->username = "admin";
    params->password = "pw-1";
    params->resolution = 3;
    params->channels = {2};
    auto info = std::make_shared<P2PServerInfo>();
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    out.punch = punchThroughLab(lab, *protocol, *var, device, &out.address, [&] {
      if (!udt && device.punched()) {
        const int devicePort = device.port();
        udt = std::make_unique<UdtDevice>(UdtDevice::Script::kChallengeOnce, "pw-1", device.TakeSocket(), devicePort);
        udt->ConnectTo(device.appPort(), device.appIp());
      }
    });
    if (out.punch != std::nullopt) return;
    out.socketLeft = var->socketFd.Get();
    out.portMode = protocol->PortMode();
    out.fixedPathCarries = protocol->StreamClient() && protocol->StreamClient() == protocol->FixedPathClient();
    out.otherClientLeft = protocol->FixedPathClient() && !out.fixedPathCarries;
    protocol->SetReceiveBuffer(buffer);
    zeltest::waitFor([&] {
      out.header = protocol->StepSendStreamHeader();
      return out.header != StepCode(kStepAgain);
    }, 20000);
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
      {"1.0 GET", 2, false, "GET /stream/video/h264?resolution=third&channel=2 HTTP/1.1\r\n", 0,
       {"challenge", "accepted"}},
      {"1.1 multipart POST", 3, false, "POST /stream HTTP/1.1\r\n", 0, {"challenge", "accepted"}},
      {"1.0 answered for POST", 2, true, "GET /stream/video/h264?resolution=third&channel=2 HTTP/1.1\r\n",
       vutil::kErrP2PStreamAuthRefused, {"challenge", "wrong response"}},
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

// natA gives each destination its own random public port, so the app's
// LAN port is not its WAN port, while natB keeps the device's: both punch
// paths send from the app's one socket (portMode 2). The first answer on
// either path ends both, the other path's duplicate of the socket goes
// without closing the winner's, and the one carrier started carries the
// device's stream; repeated roads leave no descriptor behind.
TEST_F(StunUdtLabTest, BothPathsOnOneSocketEndAtTheFirstAnswerAndOneCarrierStreams) {
  ASSERT_EQ(lab.Start(PunchLab::kSymmetric, PunchLab::kFullCone), "");
  int fixedWins = 0;
  auto road = [&] {
    auto protocol = std::make_shared<LabCarrier<StunVer1_1Protocol>>();
    auto var = protocol->StunVar();
    const RoadResult r = runRoad(lab, protocol, var, 3);
    ASSERT_EQ(r.address, std::nullopt);
    ASSERT_EQ(r.punch, std::nullopt) << "punch ended with " << stepValue(r.punch);
    EXPECT_EQ(r.portMode, StunProtocol::kFixedPortBit);
    EXPECT_FALSE(r.otherClientLeft);
    EXPECT_EQ(r.socketLeft, -1);
    EXPECT_EQ(stepValue(r.header), 0);
    EXPECT_EQ(r.verdicts, (std::vector<std::string>{"challenge", "accepted"}));
    EXPECT_TRUE(r.arrived);
    if (r.fixedPathCarries) ++fixedWins;
  };
  // The first road also starts the runners and UDT's own threads.
  road();
  const long before = zeltest::openDescriptorCount();
  road();
  road();
  EXPECT_TRUE(noMoreDescriptorsThan(before));
  std::printf("fixed-port path carried %d of 3 roads\n", fixedWins);
}

}  // namespace
}  // namespace vnet::p2p::test
