// The process-wide gateway context against the simulated platform's cloud:
// its five services under their keys, ready for the first request, the
// access keys it carries to the cloud API service, and the device
// passthrough through the product cloud. Each test runs in a process of its
// own under ctest, so the first gatewayContextInstance call of a test is the
// first of its process.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/gateway_context.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"

namespace vnet::gateway {
namespace {

using nlohmann::json;
using vnet::gateway::test::Completions;
using vnet::gateway::test::kSimAccessKey;
using vnet::gateway::test::kSimSecretKey;
namespace gw = vnet::gateway;

constexpr const char* kTerminalId = "6b1d2c3e-4f50-4a61-9b72-8c93d4e5f607";
constexpr const char* kRegionsPath = "/wexa/open/resource/v1/getPagedRootRegions";

std::shared_ptr<gw::ZELCloudRequest> regionsRequest() {
  auto request = std::make_shared<gw::ZELCloudRequest>();
  request->timeoutMs = gw::ZELCloudRequest::kTimeoutMs;
  request->path = kRegionsPath;
  request->body = std::make_shared<std::string>(R"({"limit":10,"needDevNum":1,"start":0})");
  return request;
}

class GatewayContextTest : public vnet::gateway::test::CloudEndpointsSimTest {};

TEST_F(GatewayContextTest, FirstInstanceServesEveryKeyAtOnceAndIsShared) {
  ZELServiceGateWayContext& context = gatewayContextInstance();
  auto gateway = context.GetServiceGateway();
  ASSERT_NE(gateway, nullptr);

  auto basic = [](const char* path) {
    auto r = std::make_shared<gw::BasicCloudRequest>();
    r->path = path;
    r->method = "POST";
    r->body = std::make_shared<std::string>(R"({"deviceId":"simdev0001"})");
    return r;
  };
  auto cached = std::make_shared<gw::DeviceConfigRequest>();
  cached->route = gw::DeviceGenericConfigRequest::kRouteCloudCache;  // no cache is attached
  cached->deviceKey = "simdev0001";
  Completions done;
  const std::vector<std::pair<std::string, std::shared_ptr<gw::Request>>> sends = {
      {kServiceCloud, basic("/biz/v1/getDeviceStatus")},
      {kServiceZelDevice, cached},
      {kServiceZelCloud, regionsRequest()},
      {kServiceZelBasicCloud, basic("/biz/v1/getDeviceCapability")},
      {kServiceZelAPICloud, regionsRequest()},
  };
  std::vector<uint32_t> ids;
  for (const auto& [key, request] : sends) ids.push_back(gateway->SendRequest(key, request, done.Handler()));
  ASSERT_TRUE(done.WaitFor(sends.size()));
  EXPECT_EQ(done.Repeated(), 0u);
  for (const auto& outcome : done.All()) {
    EXPECT_NE(outcome.error.code, vutil::kErrServiceNotFound) << outcome.id;
    EXPECT_EQ(outcome.thread, "ServiceGateway");
  }
  for (const auto& outcome : done.All()) {
    if (outcome.id == ids[1]) {
      EXPECT_EQ(outcome.error.code, vutil::kErrUnsupportedRequest);
    }
  }

  // Each cloud service went to its own endpoint.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& entry : Requests()) seen.emplace_back(entry["endpoint"], entry["target"]);
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"cloud-api", kRegionsPath},
      {"cloud-basic", "/biz/v1/getDeviceCapability"},
      {"cloud-basic", "/biz/v1/getDeviceStatus"},
      {"cloud-product", kRegionsPath},
  };
  EXPECT_EQ(seen, expected);

  // A second SDK instance finds the same gateway.
  EXPECT_EQ(&gatewayContextInstance(), &context);
  EXPECT_EQ(gatewayContextInstance().GetServiceGateway(), gateway);
}

TEST_F(GatewayContextTest, MakesTheFiveServicesInRegistrationOrder) {
  const auto services = makeGatewayServices(vutil::buildConfig());
  std::vector<std::string> keys;
  for (const auto& [key, service] : services) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"service.cloud", "service.zelDevice", "service.zelCloud",
                                            "service.zelBasicCloud", "service.zelAPICloud"}));
  ASSERT_EQ(services.size(), 5u);
  EXPECT_NE(std::dynamic_pointer_cast<gw::BasicCloudService>(services[0].second), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<gw::DeviceConfigService>(services[1].second), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<gw::ZELCloudService>(services[2].second), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<gw::BasicCloudService>(services[3].second), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<gw::ZELCloudService>(services[4].second), nullptr);
}

TEST_F(GatewayContextTest, SetAKSKSignsTheRequestSentRightAfterIt) {
  auto gateway = gatewayContextInstance().GetServiceGateway();
  struct Case {
    const char* what;
    const char* secretKey;
    int status;
  } cases[] = {
      {"the platform's keys", kSimSecretKey, 200},
      {"replaced by a wrong secret", "not-the-secret", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    setAKSK(Credentials{kSimAccessKey, c.secretKey, kTerminalId, "", 2});
    Completions done;
    gateway->SendRequest(kServiceZelAPICloud, regionsRequest(), done.Handler());
    ASSERT_TRUE(done.WaitFor(1));
    const auto outcome = done.All().at(0);
    EXPECT_EQ(outcome.error.code, 0);
    EXPECT_EQ(outcome.status(), c.status);

    const json log = Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["endpoint"], "cloud-api");
    const std::string authorization = HeaderOf(log[0], "X-Authorization");
    EXPECT_NE(authorization.find(std::string("AccessKey=") + kSimAccessKey), std::string::npos) << authorization;
    EXPECT_NE(authorization.find(std::string("TerminalId=") + kTerminalId), std::string::npos) << authorization;
    if (c.status == 200) {
      EXPECT_TRUE(log[0]["refused"].is_null()) << log[0]["refused"];
    }
  }
}

TEST_F(GatewayContextTest, DevicePassthroughGoesThroughTheProductCloudAndComesBackUnwrapped) {
  auto request = std::make_shared<gw::ZELDeviceConfigRequest>();
  request->route = gw::DeviceGenericConfigRequest::kRouteCloudPassthrough;
  request->deviceId = "simdev0001";
  request->body = std::make_shared<std::string>(R"({"cmd":"get"})");
  Completions done;
  gatewayContextInstance().GetServiceGateway()->SendRequestWithType(kServiceZelDevice, request, 2, done.Handler());
  ASSERT_TRUE(done.WaitFor(1));
  const auto outcome = done.All().at(0);
  EXPECT_EQ(outcome.error.code, 0);
  EXPECT_EQ(outcome.thread, "ServiceGateway");
  ASSERT_TRUE(outcome.body);
  EXPECT_EQ(*outcome.body, R"({"error_code":0,"request":{"cmd":"get"}})");

  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["endpoint"], "cloud-product");
  EXPECT_EQ(log[0]["target"], "/wexa/devConfig/v1/passthrough");
  EXPECT_EQ(log[0]["body"], R"({"devId":"simdev0001","param":{"cmd":"get"}})");
}

TEST(GatewayContext, PlayerRequestIdsStartAtKindOne) {
  EXPECT_EQ(nextPlayerRequestId(), 0x1000000u);
  EXPECT_EQ(nextPlayerRequestId(), 0x1000001u);
}

}  // namespace
}  // namespace vnet::gateway
