// Relay pipes negotiated with the simulated cloud through the real gateway
// (signed requests over TLS), asked for through PipeManager::Request, and
// streamed from the simulated relay: the platform's relay sequence as the
// cloud scripts it (-80703 and the readiness polls a second apart, one
// -52212 retried, a second one failing) ends in "Connected" with the first
// bytes in the pipe's buffer, or in the failure.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"

namespace vnet::p2p {
namespace {

constexpr const char* kCloudKey = "service.zelAPICloud";
constexpr const char* kPreviewPath = "/wexa/relayPreview/v1/getPreviewUrl";
constexpr const char* kReadyPath = "/wexa/relay/v1/getUrlAgain";

std::string queryEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class RelayCloudPeerTest : public vnet::gateway::test::CloudSimTest {
 protected:
  static void SetUpTestSuite() {
    CloudSimTest::SetUpTestSuite();
    relay_ = new test::RelaySimPeer();
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    CloudSimTest::TearDownTestSuite();
  }
  void SetUp() override {
    CloudSimTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(relay_->Problem(), "");
    // The cloud's trust stays; the relay domain trusts the relay's CA.
    trust_ = std::make_unique<vutil::ScopedBuildConfigOverride>(
        test::configTrusting("*.zelsim.test", relay_->ca.rootPem()));
    gateway_->RegisterService(kCloudKey, vnet::gateway::makeZELCloudService(kHost, Port("cloud-api")));
    auto credentials = std::make_shared<vnet::gateway::ZELAPICloudMsg>();
    credentials->AK = vnet::gateway::test::kSimAccessKey;
    credentials->SK = vnet::gateway::test::kSimSecretKey;
    credentials->terminalId = "terminal-relay";
    credentials->authMode = 2;
    gateway_->PostServiceConfig(kCloudKey, credentials);
    road_ = std::make_unique<test::RelayPipeRoad>(RelayAddress(), gateway_, kCloudKey, "service.none",
                                                  "service.none");
    ASSERT_TRUE(road_->started());
  }
  void TearDown() override {
    road_.reset();
    trust_.reset();
    CloudSimTest::TearDown();
  }

  static std::string RelayAddress() { return "relay.zelsim.test:" + std::to_string(relay_->Port("relay")); }
  static std::string Ready() {
    return R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + RelayAddress() +
           R"(/relayservice?deviceid=dev-1&type=video&resolution=VGA"}})";
  }
  static void Script(const std::string& path, const std::string& answers) {
    const auto answer =
        vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/relay?path=" + queryEncode(path) +
                                                                   "&answers=" + queryEncode(answers));
    ASSERT_TRUE(answer.is_object());
    ASSERT_EQ(answer.value("error_code", 1), 0) << answer.dump();
  }
  // The relay requests the cloud served, in order: (path, body).
  static std::vector<std::pair<std::string, std::string>> RelayRequests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : Requests()) {
      const std::string target = entry.value("target", "");
      if (target.find("relay") == std::string::npos && target.find("Relay") == std::string::npos) continue;
      out.emplace_back(target, entry["body"].is_string() ? entry["body"].get<std::string>() : "");
    }
    return out;
  }

  // A relay 1.3 pipe on a new manager, asked for on a platform: its
  // PipeResult carries code, and a connected one receives the relay's bytes.
  void ExpectNewRelay13Pipe(int32_t platform, int32_t code) {
    road_ = std::make_unique<test::RelayPipeRoad>(RelayAddress(), gateway_, kCloudKey, "service.none",
                                                  "service.none");
    auto id = road_->Request(test::RelayPipeRoad::PreviewArgs(), test::RelayPipeRoad::RelayDevice("1.3", platform));
    ASSERT_TRUE(id.ok());
    auto outcome = road_->WaitResult();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result.iRet, code);
    if (code == 0) {
      EXPECT_TRUE(test::RelayPipeRoad::WaitFirstByte(*outcome));
    }
  }

  static test::RelaySimPeer* relay_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
  std::unique_ptr<test::RelayPipeRoad> road_;
};

test::RelaySimPeer* RelayCloudPeerTest::relay_ = nullptr;

TEST_F(RelayCloudPeerTest, APreparingRelayIsPolledASecondApartUntilItIsReady) {
  Script(kPreviewPath, R"([{"error_code":-80703,"result":{"sessionId":"s1"}}])");
  Script(kReadyPath, R"([{"error_code":-80703,"result":{}},)" + Ready() + "]");
  const auto start = std::chrono::steady_clock::now();
  auto id = road_->Request(test::RelayPipeRoad::PreviewArgs(), test::RelayPipeRoad::RelayDevice("1.2", 0));
  ASSERT_TRUE(id.ok());
  auto outcome = road_->WaitResult();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.iRet, 0);
  ASSERT_TRUE(test::RelayPipeRoad::WaitFirstByte(*outcome));
  // One answer "preparing" to the poll: the second poll waits a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));

  const auto sent = RelayRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, kPreviewPath);
  EXPECT_NE(sent[0].second.find(R"("devInfoId":"dev-1")"), std::string::npos) << sent[0].second;
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(sent[i].first, kReadyPath);
    EXPECT_EQ(sent[i].second, R"({"sessionId":"s1"})");
  }
  road_->manager().ClosePipe(id.value());
}

TEST_F(RelayCloudPeerTest, OneRetryIsAllowedASecondRefusalFailsThePipe) {
  struct Case {
    const char* name;
    std::string answers;
    int32_t code;  // of the PipeResult
  };
  const Case cases[] = {
      {"retried once", R"([{"error_code":-52212,"result":{}},)" + Ready() + "]", 0},
      {"refused twice", R"([{"error_code":-52212,"result":{}},{"error_code":-52212,"result":{}}])", -52212},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    Script(kPreviewPath, c.answers);
    ExpectNewRelay13Pipe(0, c.code);
    const auto sent = RelayRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);  // the same request again
  }
}

// The VMS web server: the request goes to the path of the request's URL
// with an empty body, a preparing answer names the session and token the
// poll sends, and the ready answer must name this protocol's version.
TEST_F(RelayCloudPeerTest, TheVmsPlatformIsPolledAndItsRelayVersionChecked) {
  constexpr const char* kVmsPath = "/vms/open/webServer/v1/requestRelayUrl";
  constexpr const char* kVmsReadyPath = "/vms/open/webServer/v1/requestRelayUrlAgain";
  const auto ready = [](const char* version) {
    return std::string(R"({"error_code":0,"result":{"relayVersion":")") + version +
           R"(","cookie":"cookie-v","token":"vms-token","clientUUID":"uuid-from-vms","url":"https://)" +
           RelayAddress() + R"(/relayservice?deviceid=dev-1&type=video&resolution=VGA"}})";
  };
  struct Case {
    const char* name;
    const char* version;
    int32_t code;
  };
  const Case cases[] = {
      {"its own version", "1.3", 0},
      {"another version", "1.2", vutil::kErrP2PRelayVersionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    Script(kVmsPath, R"([{"error_code":-80703,"result":{"sessionId":"s2","token":"t2"}}])");
    Script(kVmsReadyPath, "[" + ready(c.version) + "]");
    ExpectNewRelay13Pipe(1, c.code);
    const auto sent = RelayRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, std::string(kVmsPath) + "?dev=1");
    EXPECT_EQ(sent[0].second, "");
    EXPECT_EQ(sent[1].first, kVmsReadyPath);
    EXPECT_EQ(sent[1].second, R"({"sessionId":"s2","token":"t2"})");
  }
}

}  // namespace
}  // namespace vnet::p2p
