// Relay pipes negotiated with the simulated cloud through the real gateway
// (signed requests over TLS), asked for through PipeManager::Request, and
// streamed from the simulated relay: the platform's relay sequence as the
// cloud scripts it (-80703 and the readiness polls a second apart, one
// -52212 retried, a second one failing) ends in "Connected" with the first
// bytes in the pipe's buffer, or in the failure. On the device-service
// route the negotiation goes through the device-configuration service and
// the basic cloud's passthrough to the simulated device, which answers it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"

namespace vnet::p2p {
namespace {

constexpr const char* kCloudKey = "service.zelAPICloud";
constexpr const char* kDeviceKey = "service.zelDevice";
constexpr const char* kBasicCloudKey = "service.cloud";
// The simulated world's scheme-1 pair.
const vnet::gateway::Scheme1KeyPair kSimBasicKeys{"5e1c0a7d-3b9f-4c2e-8a61-0d4f7b2c9e13",
                                                  "a83f60c2-1d7e-4b95-9c04-6e2b8f1d3a57"};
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
    trust_ =
        std::make_unique<vutil::ScopedBuildConfigOverride>(test::configTrusting("*.zelsim.test", relay_->ca.rootPem()));
    gateway_->RegisterService(kCloudKey, vnet::gateway::makeZELCloudService(kHost, Port("cloud-api")));
    auto credentials = std::make_shared<vnet::gateway::ZELAPICloudMsg>();
    credentials->AK = vnet::gateway::test::kSimAccessKey;
    credentials->SK = vnet::gateway::test::kSimSecretKey;
    credentials->terminalId = "terminal-relay";
    credentials->authMode = 2;
    gateway_->PostServiceConfig(kCloudKey, credentials);
    // Device requests reach the device through the basic cloud's passthrough.
    basicCloud_ = vnet::gateway::makeBasicCloudService(kHost, Port("cloud-basic"), kSimBasicKeys);
    gateway_->RegisterService(kBasicCloudKey, basicCloud_);
    auto device = vnet::gateway::DeviceConfigService::Create();
    device->SetPassthrough(basicCloud_->GetPassthrough());
    gateway_->RegisterService(kDeviceKey, device);
    road_ = NewRoad();
    ASSERT_TRUE(road_->started());
  }
  std::unique_ptr<test::RelayPipeRoad> NewRoad() {
    return std::make_unique<test::RelayPipeRoad>(RelayAddress(), gateway_, kCloudKey, kDeviceKey, "service.none");
  }
  void TearDown() override {
    road_.reset();
    basicCloud_.reset();
    trust_.reset();
    CloudSimTest::TearDown();
  }

  static std::string RelayAddress() { return "relay.zelsim.test:" + std::to_string(relay_->Port("relay")); }
  static std::string Ready() {
    return R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + RelayAddress() +
           R"(/relayservice?deviceid=dev-1&type=video&resolution=VGA"}})";
  }
  static void Script(const std::string& path, const std::string& answers) {
    const auto answer = vnet::gateway::test::simControl(
        ControlPort(), "POST", "/__sim/relay?path=" + queryEncode(path) + "&answers=" + queryEncode(answers));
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

  // Queues the simulated device's answers to one of its relay commands.
  static void ScriptDevice(const std::string& command, const std::string& answers) {
    const auto answer = vnet::gateway::test::simControl(
        ControlPort(), "POST", "/__sim/relay?command=" + command + "&answers=" + queryEncode(answers));
    ASSERT_TRUE(answer.is_object());
    ASSERT_EQ(answer.value("error_code", 1), 0) << answer.dump();
  }
  // What the device was asked through the basic cloud's passthrough, in
  // order: (device id, the device's request as the cloud received it).
  static std::vector<std::pair<std::string, std::string>> DeviceRequests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : Requests()) {
      if (entry.value("target", "").rfind("/biz/v1/passthrough", 0) != 0 || !entry["body"].is_string()) continue;
      const auto call = nlohmann::json::parse(entry["body"].get<std::string>(), nullptr, false);
      if (!call.is_object() || !call.contains("requestData")) continue;
      out.emplace_back(call.value("deviceId", ""), call["requestData"].dump());
    }
    return out;
  }

  // A pipe for dev on a new manager: its PipeResult carries code, and a
  // connected one receives the relay's bytes. Returns the pipe's id (-1
  // when the request was refused or never answered).
  int32_t ExpectNewPipe(std::shared_ptr<vnet::npm::NPMDevParam> dev, int32_t code) {
    road_ = NewRoad();
    auto id = road_->Request(test::RelayPipeRoad::PreviewArgs(), std::move(dev));
    EXPECT_TRUE(id.ok());
    if (!id.ok()) return -1;
    auto outcome = road_->WaitResult();
    EXPECT_TRUE(outcome.has_value());
    if (!outcome) return -1;
    EXPECT_EQ(outcome->result.iRet, code);
    if (code == 0) {
      EXPECT_TRUE(test::RelayPipeRoad::WaitFirstByte(*outcome));
    }
    return id.value();
  }
  void ExpectNewRelay13Pipe(int32_t platform, int32_t code) {
    ExpectNewPipe(test::RelayPipeRoad::RelayDevice("1.3", platform), code);
  }
  // A pipe to the simulated device of the relay version on the
  // device-service route.
  static std::shared_ptr<vnet::npm::NPMDevParam> SimDevice(const char* deviceId, const char* relayVersion) {
    auto dev = test::RelayPipeRoad::RelayDevice(relayVersion, 2);
    dev->device.devID = deviceId;
    return dev;
  }

  static test::RelaySimPeer* relay_;
  std::shared_ptr<vnet::gateway::BasicCloudService> basicCloud_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
  std::unique_ptr<test::RelayPipeRoad> road_;
};

test::RelaySimPeer* RelayCloudPeerTest::relay_ = nullptr;

TEST_F(RelayCloudPeerTest, APreparingRelayIsPolledASecondApartUntilItIsReady) {
  Script(kPreviewPath, R"([{"error_code":-80703,"result":{"sessionId":"s1"}}])");
  Script(kReadyPath, R"([{"error_code":-80703,"result":{}},)" + Ready() + "]");
  const auto start = std::chrono::steady_clock::now();
  const int32_t id = ExpectNewPipe(test::RelayPipeRoad::RelayDevice("1.2", 0), 0);
  ASSERT_GE(id, 0);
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
  road_->manager().ClosePipe(id);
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

// The device-service route: the relay request and the readiness polls go
// to the device through the basic cloud's passthrough, in the body each
// relay version speaks, and the device's answers (not prepared, -80703 a
// second before it is) lead to the relay the server settings name.
TEST_F(RelayCloudPeerTest, TheDeviceRoutePollsTheDeviceThroughTheCloudUntilItsRelayIsPrepared) {
  const std::string relaysPort = std::to_string(relay_->Port("relay"));
  // The relay URL the device is to fetch from, encoded.
  const std::string relayUrl = "%2frelayservice%3fdeviceid%3dsimdev0001%26type%3dvideo%26resolution%3dHD";
  struct Case {
    const char* version;
    const char* requestCommand;
    const char* readyCommand;
    std::string requestBody;  // what the device is asked first
    std::string notPrepared;  // its answer
    std::string prepared;     // its second readiness answer
    const char* readyBody;    // the readiness poll
  };
  const Case cases[] = {
      {"1.1", "requestRelay", "isRelayPrepared",
       R"({"method":"do","relay":{"requestRelay":{"command":"relayd%20-d%20%27http%3a%2f%2frelay.zelsim.test%3a8080)" +
           relayUrl +
           R"(%27%20-s%20%27http%3a%2f%2f127.0.0.1%3a554%27%20-a%20%27X-token%3a%20user-token%27%20-t%203600%20",)"
           R"("relayUrl":"relay.zelsim.test%3a8080","token":"user-token"}}})",
       R"({"error_code":0,"result":{"sid":"s%201","isPrepared":0}})",
       R"({"error_code":0,"result":{"sid":"s%201","isPrepared":1,"realServerKey":"key%3D1"}})",
       R"({"method":"do","relay":{"isRelayPrepared":{"sid":"s%201"}}})"},
      {"1.2", "requestRelay", "isRelayPrepared",
       R"({"method":"do","relay":{"requestRelay":{"localRequestUrl":"","protocol":0,"relayPort":8080,)"
       R"("relayRequestUrl":")" +
           relayUrl + R"(","relayServer":"relay.zelsim.test","relaysPort":)" + relaysPort +
           R"(,"streamType":0,"token":"user-token"}}})",
       R"({"error_code":0,"result":{"sid":"s%201","isPrepared":0}})",
       R"({"error_code":0,"result":{"sid":"s%201","isPrepared":1,"realServerKey":"key%3D1"}})",
       R"({"method":"do","relay":{"isRelayPrepared":{"sid":"s%201"}}})"},
      {"1.3", "request_relay", "is_relay_prepared",
       R"({"method":"do","relay":{"request_relay":{"local_req_url":"","protocol":0,"relay_port":8080,)"
       R"("relay_req_url":")" +
           relayUrl +
           R"(","relay_server":"relaymaster.zelsim.test","relays_port":443,)"
           R"("stream_type":0,"token":"user-token","version":"1.3"}}})",
       R"({"error_code":0,"result":{"sid":"s%201","is_prepared":0}})",
       R"({"error_code":0,"result":{"sid":"s%201","is_prepared":1,"elb_cookie":"key%3D1"}})",
       R"({"method":"do","relay":{"is_relay_prepared":{"sid":"s%201"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    ASSERT_TRUE(zeltest::postRelayScript(relay_->Port("relay-control"), "{}", "/reset"));
    const size_t relaySeen = zeltest::relayRequests(*relay_->sim).size();
    ScriptDevice(c.requestCommand, "[" + c.notPrepared + "]");
    ScriptDevice(c.readyCommand, R"([{"error_code":-80703},)" + c.prepared + "]");
    const auto start = std::chrono::steady_clock::now();
    const int32_t id = ExpectNewPipe(SimDevice("simdev0001", c.version), 0);
    ASSERT_GE(id, 0);
    // "Preparing" to the first poll: the second one waits a second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));

    const auto asked = DeviceRequests();
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& [deviceId, body] : asked) EXPECT_EQ(deviceId, "simdev0001");
    EXPECT_EQ(asked[0].second, c.requestBody);
    EXPECT_EQ(asked[1].second, c.readyBody);
    EXPECT_EQ(asked[2].second, c.readyBody);

    // The stream goes to the relay of the server settings with the
    // device's cookie, decoded.
    std::vector<zeltest::RelayRequestLine> streams;
    ASSERT_TRUE(zeltest::waitFor([&] {
      streams.clear();
      const auto all = zeltest::relayRequests(*relay_->sim);
      for (size_t i = relaySeen; i < all.size(); ++i) {
        if (all[i].Command().empty()) streams.push_back(all[i]);
      }
      return !streams.empty();
    }));
    EXPECT_EQ(streams.front().Header("Host"), RelayAddress());
    EXPECT_EQ(streams.front().Header("Cookie"), "key=1");
    road_->manager().ClosePipe(id);
  }
}

// What the device (or the cloud on its behalf) answers on the
// device-service route decides the pipe's result: one -52212 is asked
// again at once, a second one, the device's own codes, an answer in
// another relay version's keys and an offline device fail the pipe.
TEST_F(RelayCloudPeerTest, TheDeviceRouteFailsWithWhatTheDeviceAnswers) {
  constexpr const char* kPrepared = R"({"error_code":0,"result":{"sid":"s1","is_prepared":1,"elb_cookie":"k"}})";
  constexpr const char* kNotPrepared = R"({"error_code":0,"result":{"sid":"s1","is_prepared":0}})";
  struct Case {
    const char* name;
    const char* device;
    std::string requestAnswers;
    std::string readyAnswers;
    int32_t code;     // of the PipeResult
    size_t requests;  // of the request, as the cloud took them
    size_t polls;     // readiness polls
  };
  const Case cases[] = {
      {"retried once", "simdev0001", std::string(R"([{"error_code":-52212},)") + kPrepared + "]", "", 0, 2, 0},
      {"refused twice", "simdev0001", R"([{"error_code":-52212},{"error_code":-52212}])", "", -52212, 2, 0},
      {"device's own code", "simdev0001", R"([{"error_code":-52003}])", "", -52003, 1, 0},
      {"poll refused", "simdev0001", std::string("[") + kNotPrepared + "]", R"([{"error_code":-52003}])", -52003, 1, 1},
      // Relay 1.2's keys to a 1.3 request: nothing this version reads.
      {"another relay version's answer", "simdev0001",
       R"([{"error_code":0,"result":{"sid":"s1","isPrepared":1,"realServerKey":"k"}}])", "", kErrP2PNoResponse, 1, 0},
      {"device offline", "simdev0002", "", "", -20571, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    if (!c.requestAnswers.empty()) ScriptDevice("request_relay", c.requestAnswers);
    if (!c.readyAnswers.empty()) ScriptDevice("is_relay_prepared", c.readyAnswers);
    const int32_t id = ExpectNewPipe(SimDevice(c.device, "1.3"), c.code);
    ASSERT_GE(id, 0);
    size_t requests = 0;
    size_t polls = 0;
    std::string first;
    for (const auto& [deviceId, body] : DeviceRequests()) {
      if (body.find("request_relay") != std::string::npos) {
        ++requests;
        if (first.empty()) first = body;
        EXPECT_EQ(body, first);  // asked again, the same request
      } else {
        ++polls;
      }
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(polls, c.polls);
    road_->manager().ClosePipe(id);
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
