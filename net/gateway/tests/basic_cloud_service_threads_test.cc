// The basic cloud service, its passthrough and its device cache against the
// simulated basic cloud, which checks every scheme-1 signature itself.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/tests/cloud_sim_fixture.h"

namespace vnet::gateway {
namespace {

using test::CloudSimTest;
using test::Completions;

constexpr const char* kKey = "service.cloud";
constexpr const char* kDeviceKey = "test.device";
const Scheme1KeyPair kWorldKeys{"5e1c0a7d-3b9f-4c2e-8a61-0d4f7b2c9e13", "a83f60c2-1d7e-4b95-9c04-6e2b8f1d3a57"};

class BasicCloudServiceTest : public CloudSimTest {
 protected:
  void Register(const Scheme1KeyPair& keys) {
    service_ = makeBasicCloudService(kHost, Port("cloud-basic"), keys);
    gateway_->RegisterService(kKey, service_);
  }
  // Hands device requests to the passthrough (type 2) or the cache (type 3)
  // on the gateway thread, as the device-configuration service would.
  void RegisterDeviceStandIn() {
    auto device = std::make_shared<test::RecordingService>();
    auto passthrough = service_->GetPassthrough();
    auto cache = service_->GetDeviceCache();
    device->onRequest = [passthrough, cache](const GatewayRequestEntry& entry) {
      if (entry.requestType == 3) {
        cache->Request(entry.id, entry.request, entry.delegate);
      } else {
        passthrough->Request(entry.id, entry.request, entry.delegate);
      }
    };
    gateway_->RegisterService(kDeviceKey, device);
  }
  static std::shared_ptr<DeviceConfigRequest> deviceRequest(const char* body) {
    auto request = std::make_shared<DeviceConfigRequest>();
    request->route = DeviceGenericConfigRequest::kRouteCloudPassthrough;
    request->deviceId = "simdev0001";
    request->body = std::make_shared<std::string>(body);
    return request;
  }
  test::Outcome SendDevice(std::shared_ptr<DeviceConfigRequest> request, int32_t type) {
    Completions done;
    gateway_->SendRequestWithType(kDeviceKey, std::move(request), type, done.Handler());
    EXPECT_TRUE(done.WaitFor(1));
    return done.All().at(0);
  }

  std::shared_ptr<BasicCloudService> service_;
};

TEST_F(BasicCloudServiceTest, SchemeOneRequestsVerifyAgainstThePlatformsChecker) {
  struct Case {
    const char* name;
    Scheme1KeyPair keys;
    int status;
    int errorCode;
  };
  const Case cases[] = {
      {"the platform's pair", kWorldKeys, 200, 0},
      {"a wrong secret", {kWorldKeys.accessKey, "00000000-0000-0000-0000-000000000000"}, 401, -20001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    Register(c.keys);
    auto token = std::make_shared<BasicCloudTokenMsg>();
    token->token = "tok+1/x";
    gateway_->PostServiceConfig(kKey, token);
    auto info = std::make_shared<BasicCloudClientInfoMsg>();
    info->appType = "pc";
    info->termId = "term-9";
    info->locale = "zh-CN";
    gateway_->PostServiceConfig(kKey, info);

    auto request = std::make_shared<BasicCloudRequest>();
    request->path = "/biz/v1/getDeviceCapability";
    request->body = std::make_shared<std::string>(R"({"deviceId":"simdev0001"})");
    Completions done;
    gateway_->SendRequest(kKey, request, done.Handler());
    ASSERT_TRUE(done.WaitFor(1));
    const auto outcome = done.All()[0];
    EXPECT_EQ(outcome.error.code, 0);
    EXPECT_EQ(outcome.thread, "ServiceGateway");
    EXPECT_EQ(outcome.status(), c.status);
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(nlohmann::json::parse(*outcome.body)["error_code"], c.errorCode);

    const auto log = Requests();
    ASSERT_EQ(log.size(), 1u);
    // The signature covers the query added in preparation.
    EXPECT_EQ(log[0]["target"], "/biz/v1/getDeviceCapability?token=tok%2b1%2fx&appType=pc&locale=zh-CN");
    EXPECT_EQ(HeaderOf(log[0], "X-ExtraInfo"), "Account-Token=tok+1/x,Term-Id=term-9");
    EXPECT_EQ(HeaderOf(log[0], "User-Agent"), "VELTRIX_APP");
  }
}

TEST_F(BasicCloudServiceTest, PassthroughSendsTheEnvelopeAndUnwrapsTheAnswer) {
  Register(kWorldKeys);
  RegisterDeviceStandIn();
  struct Case {
    int32_t kind;
    const char* path;
    const char* sent;
  };
  const Case cases[] = {
      {0, "/biz/v1/passthrough", R"({"deviceId":"simdev0001","requestData":{"cmd":"get"},"timeoutMs":"3000"})"},
      {1, "/biz/v1/passthroughForShare",
       R"({"deviceId":"simdev0001","requestData":{"cmd":"get"},"shareList":[{"id":"s1"}],"timeoutMs":"3000"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    auto request = deviceRequest(R"({"cmd":"get"})");
    request->passthroughKind = c.kind;
    request->passthroughTimeout = 3000;
    request->shareList = std::make_shared<std::string>(R"([{"id":"s1"}])");
    const auto outcome = SendDevice(request, 2);
    EXPECT_EQ(outcome.error.code, 0);
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(*outcome.body, R"({"error_code":0,"request":{"cmd":"get"}})");
    const auto log = Requests();
    ASSERT_EQ(log.size(), 1u);
    // The passthrough keeps the token out of the query.
    EXPECT_EQ(log[0]["target"], c.path);
    EXPECT_EQ(log[0]["body"], c.sent);
    EXPECT_TRUE(log[0]["refused"].is_null()) << log[0]["refused"];
  }
}

TEST_F(BasicCloudServiceTest, DeviceCacheReadsAndWritesTheCloudsCopy) {
  Register(kWorldKeys);
  RegisterDeviceStandIn();
  struct Case {
    int32_t kind;
    const char* deviceBody;
    const char* answer;  // what the caller gets
  };
  const Case cases[] = {
      {0, "image", R"({"image":{"flip":0}})"},
      {1, R"({"image":{"flip":1}})", R"({"error_code":0,"result":{}})"},
      {0, "image", R"({"image":{"flip":1}})"},  // the write above is read back
      {2, R"({"deviceId":"simdev0001"})", R"({"error_code": 0, "function": {"module_spec": {"video":1}}})"},
      {3, R"({"deviceId":"simdev0001"})", R"({"error_code": 0, "moduleCapability": {"osd":1}})"},
      {4, R"({"deviceId":"simdev0001"})", R"({"ptz":0})"},
      {5, "status", R"({"online":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto request = deviceRequest(c.deviceBody);
    request->cacheKind = c.kind;
    const auto outcome = SendDevice(request, 3);
    EXPECT_EQ(outcome.error.code, 0);
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(*outcome.body, c.answer);
  }
}

}  // namespace
}  // namespace vnet::gateway
