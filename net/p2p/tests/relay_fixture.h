// What the relay protocol tests share: a protocol of a version made and
// initialised against the scripted platform (tests/support/
// relay_gateway_script.h) on the manual clock, and the wait for an answer
// to come back through the gateway thread into the protocol's queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/p2p/generator.h"
#include "net/p2p/relay/relay_ver1_protocol.h"
#include "tests/support/relay_gateway_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace vnet::p2p::test {

inline constexpr const char* kAccessToken = "user-token";

class RelayRig {
 public:
  // versionCode 1 to 4 (1.1, 1.2, 1.3, 2.0); platform is the params' relayMode.
  RelayRig(int32_t versionCode, int32_t platform) {
    params = std::make_shared<P2PParams>();
    params->versionCode = versionCode;
    params->relayMode = platform;
    params->pipeId = 7;
    params->deviceId = "dev-1";
    params->relayHttpAddress = "relay.zelsim.test:8080";
    params->relayServerAddress = "relaymaster.zelsim.test";
    client = std::make_shared<P2PClientInfo>();
    client->terminalId = "uuid";
    client->appId = "Surveillance";
    client->osType = "Linux";
    client->hostVersion = "2.1.0";
    relay = std::make_shared<RelayStreamParams>();
    relay->relayHttpsAddress = "relay.zelsim.test:8443";
    relay->localStreamPort = 554;
    relay->localStreamPath = "/livestream/11";
    relay->requestUrl = "https://vms.zelsim.test/vms/open/webServer/v1/requestRelayUrl?dev=1";
  }

  // Makes and initialises the protocol; false when the generator has none.
  bool Make() {
    protocol = std::dynamic_pointer_cast<RelayVer1Protocol>(Generator().CreateRelayProtocol(params->versionCode));
    if (!protocol) return false;
    protocol->SetStreamParams(relay);
    return !protocol->Init(params, client, gateway.ServerInfo(kAccessToken)).has_value();
  }

  // Real time bounds the wait only so that a lost answer fails the test.
  bool WaitAnswer() {
    return zeltest::waitFor([&] { return protocol->QueuedMessages() > 0; });
  }
  bool WaitSent(size_t count) {
    return zeltest::waitFor([&] { return gateway.script().SentCount() >= count; });
  }
  // The request sent at index i (the protocol may already have sent the
  // next one when a test looks).
  zeltest::RelayPlatformRequest SentAt(size_t i) {
    auto sent = gateway.script().Sent();
    return i < sent.size() ? sent[i] : zeltest::RelayPlatformRequest{};
  }
  zeltest::RelayPlatformRequest LastSent() {
    auto sent = gateway.script().Sent();
    return sent.empty() ? zeltest::RelayPlatformRequest{} : sent.back();
  }

  vutil::ManualClock clock;
  vutil::ScopedClockOverride clockOverride{clock};
  zeltest::RelayGateway gateway;
  std::shared_ptr<P2PParams> params;
  std::shared_ptr<P2PClientInfo> client;
  std::shared_ptr<RelayStreamParams> relay;
  std::shared_ptr<RelayVer1Protocol> protocol;
};

// The simulated relay over TLS for a test suite: relay.zelsim.test and
// relay2.zelsim.test name 127.0.0.1 and 127.0.0.2 (elsewhere.other.test
// names 127.0.0.2 too, outside the relay domain), and a leaf of the test
// CA carries both relay names. Start in SetUpTestSuite, Trust in SetUp.
class RelaySimPeer {
 public:
  RelaySimPeer() {
    vnet::aio::createAioManagers();
    vnet::aio::HostInfo::Instance().AddAddress("relay.zelsim.test", "127.0.0.1", 2);
    vnet::aio::HostInfo::Instance().AddAddress("relay2.zelsim.test", "127.0.0.2", 2);
    vnet::aio::HostInfo::Instance().AddAddress("elsewhere.other.test", "127.0.0.2", 2);
    if (!ca.ok()) return;
    zeltest::TestLeaf leaf;
    ca.Issue("relay", "relay.zelsim.test", {"relay.zelsim.test", "relay2.zelsim.test", "localhost"}, false, &leaf);
    sim = std::make_unique<zeltest::SimProcess>(
        std::vector<std::string>{"relay", "--cert=" + leaf.certPath, "--key=" + leaf.keyPath});
  }

  // Empty with the reason when the relay did not come up.
  std::string Problem() const {
    if (!ca.ok()) return "no test CA";
    if (!sim || !sim->ready()) return sim ? sim->error() : "no simulator";
    return std::string();
  }
  // The relay domain trusts the test CA while the result lives.
  std::unique_ptr<vutil::ScopedBuildConfigOverride> Trust() const {
    vutil::BuildConfig config;
    config.trustTable.push_back({"*.zelsim.test", {ca.rootPem()}});
    return std::make_unique<vutil::ScopedBuildConfigOverride>(config);
  }
  uint16_t Port(const char* name) const { return sim->Port(name); }

  zeltest::TestCa ca;
  std::unique_ptr<zeltest::SimProcess> sim;
};

// A suite over one simulated relay: started once for the suite, trusted
// in every test.
class RelaySimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new RelaySimPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(peer_->Problem(), "");
    trust_ = peer_->Trust();
  }

  static inline RelaySimPeer* peer_ = nullptr;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
};

}  // namespace vnet::p2p::test
