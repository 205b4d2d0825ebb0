// Relay pipes asked for through PipeManager::Request, on the real pipe
// manager, P2P context and relay services, against the simulated relay over
// TLS on loopback: the request's fields reach the protocol through the
// pipe's parameters, the pipe answers "Connected" with its receive buffer
// and the relay's first bytes arrive in it. The platform is the in-process
// scripted gateway.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"

namespace vnet::p2p {
namespace {

using zeltest::RelayRequestLine;

class RelayPipeManagerPeerTest : public test::RelaySimSuite {
 protected:
  void SetUp() override {
    RelaySimSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(zeltest::postRelayScript(peer_->Port("relay-control"), "{}", "/reset"));
    seenBefore_ = zeltest::relayRequests(*peer_->sim).size();
  }
  std::string RelayAddress() const { return "relay.zelsim.test:" + std::to_string(peer_->Port("relay")); }
  std::vector<RelayRequestLine> StreamRequests() const {
    std::vector<RelayRequestLine> out;
    auto all = zeltest::relayRequests(*peer_->sim);
    for (size_t i = seenBefore_; i < all.size(); ++i) {
      if (all[i].Command().empty()) out.push_back(all[i]);
    }
    return out;
  }
  std::unique_ptr<test::RelayPipeRoad> Road() {
    return std::make_unique<test::RelayPipeRoad>(RelayAddress(), gateway_.ServerInfo("t")->gateway,
                                                 zeltest::RelayGateway::kCloudKey, zeltest::RelayGateway::kDeviceKey,
                                                 zeltest::RelayGateway::kRelayMasterKey);
  }

  size_t seenBefore_ = 0;
  zeltest::RelayGateway gateway_;
};

std::string firstBytes(const test::RoadOutcome& outcome, int n) {
  const int have = std::min(n, outcome.buffer->ContiguousSize(0));
  return std::string(reinterpret_cast<const char*>(outcome.buffer->ReadPointer(0)), static_cast<size_t>(have));
}

// Platform 0 names the relay in its answer; the request's devInfoId,
// resolution and channel flags shape the platform body.
TEST_F(RelayPipeManagerPeerTest, ARequestedRelayPipeConnectsAndReceivesTheFirstBytes) {
  struct Case {
    const char* relayVersion;
    const char* method;  // of the stream request
    const char* contentType;
    bool upgrade;
  };
  const Case cases[] = {
      {"1.2", "GET", "", false},  // a version-0 pipe's relay slot
      {"1.3", "POST", "multipart/mixed;boundary=--client-stream-boundary--", false},
      {"2.0", "GET", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relayVersion);
    seenBefore_ = zeltest::relayRequests(*peer_->sim).size();
    const size_t sentBefore = gateway_.script().SentCount();
    auto road = Road();
    ASSERT_TRUE(road->started());
    gateway_.script().Answer(R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + RelayAddress() +
                             R"(/relayservice?deviceid=dev-1&type=nvr&resolution=HD"}})");
    auto args = test::RelayPipeRoad::PreviewArgs();
    args->number1 = 1;  // high resolution
    args->channels = {3};
    args->hasChannel = true;
    auto id = road->Request(args, test::RelayPipeRoad::RelayDevice(c.relayVersion, 0));
    ASSERT_TRUE(id.ok());
    auto outcome = road->WaitResult();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result.iRet, 0);
    EXPECT_EQ(outcome->result.pipeId, id.value());
    EXPECT_EQ(outcome->result.source, vnet::npm::kKindRelay);
    ASSERT_TRUE(outcome->buffer);
    ASSERT_TRUE(test::RelayPipeRoad::WaitFirstByte(*outcome));
    ASSERT_TRUE(zeltest::waitFor([&] { return outcome->buffer->Size() >= 12; }));
    EXPECT_EQ(firstBytes(*outcome, 12), "RELAY-FIRST-");

    const auto sent = gateway_.script().Sent();
    ASSERT_GT(sent.size(), sentBefore);
    const auto& ask = sent[sentBefore];
    EXPECT_EQ(ask.kind, "cloud");
    EXPECT_NE(ask.body.find(R"("devInfoId":"dev-1")"), std::string::npos) << ask.body;
    EXPECT_NE(ask.body.find(R"("resolution":2)"), std::string::npos) << ask.body;
    EXPECT_NE(ask.body.find(R"("cameraId":3)"), std::string::npos) << ask.body;

    ASSERT_TRUE(zeltest::waitFor([&] { return !StreamRequests().empty(); }));
    const RelayRequestLine stream = StreamRequests().front();
    EXPECT_EQ(stream.method, c.method);
    EXPECT_EQ(stream.Header("Host"), RelayAddress());
    EXPECT_EQ(stream.Header("Cookie"), "cookie-1");
    EXPECT_EQ(stream.Header("X-Token"), "user-token");
    EXPECT_EQ(stream.Header("X-Client-UUID"), "uuid");
    EXPECT_EQ(stream.Header("Content-Type"), c.contentType);
    EXPECT_EQ(stream.Header("Upgrade") == "websocket", c.upgrade);
    road->manager().ClosePipe(id.value());
  }
}

// Platform 2 asks the device, whose body carries the relay addresses of
// the device's server settings and the request's local stream port, and
// the stream then goes to the server settings' HTTPS relay.
TEST_F(RelayPipeManagerPeerTest, TheDeviceRouteTakesTheRelayFromTheServerSettings) {
  auto road = Road();
  ASSERT_TRUE(road->started());
  const size_t sentBefore = gateway_.script().SentCount();
  gateway_.script().Answer(R"({"error_code":0,"result":{"sid":"s1","is_prepared":1,"elb_cookie":"k"}})");
  auto id = road->Request(test::RelayPipeRoad::PreviewArgs(), test::RelayPipeRoad::RelayDevice("1.3", 2));
  ASSERT_TRUE(id.ok());
  auto outcome = road->WaitResult();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.iRet, 0);
  ASSERT_TRUE(test::RelayPipeRoad::WaitFirstByte(*outcome));

  const auto sent = gateway_.script().Sent();
  ASSERT_GT(sent.size(), sentBefore);
  const auto& ask = sent[sentBefore];
  EXPECT_EQ(ask.kind, "device");
  EXPECT_NE(ask.body.find("request_relay"), std::string::npos) << ask.body;
  ASSERT_TRUE(zeltest::waitFor([&] { return !StreamRequests().empty(); }));
  const RelayRequestLine stream = StreamRequests().front();
  EXPECT_EQ(stream.Header("Host"), RelayAddress());
  EXPECT_EQ(stream.Header("Cookie"), "k");
  road->manager().ClosePipe(id.value());
}

}  // namespace
}  // namespace vnet::p2p
