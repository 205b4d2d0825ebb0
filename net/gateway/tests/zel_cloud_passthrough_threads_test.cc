// The cloud API passthrough against the simulated product cloud: what the
// cloud receives for each kind, and what the caller gets back.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_passthrough.h"
#include "net/gateway/zel_cloud_service.h"

namespace vnet::gateway {
namespace {

using test::CloudSimTest;
using test::Completions;

constexpr const char* kDeviceKey = "test.device";

class ZELCloudPassthroughTest : public CloudSimTest {
 protected:
  void SetUp() override {
    CloudSimTest::SetUp();
    service_ = makeZELCloudService(kHost, Port("cloud-product"));
    gateway_->RegisterService("service.zelCloud", service_);
    // Stands in for the device-configuration service: hands every request
    // to the passthrough on the gateway thread.
    device_ = std::make_shared<test::RecordingService>();
    auto passthrough = service_->GetPassthrough();
    device_->onRequest = [passthrough](const GatewayRequestEntry& entry) {
      passthrough->Request(entry.id, entry.request, entry.delegate);
    };
    gateway_->RegisterService(kDeviceKey, device_);
  }

  static std::shared_ptr<ZELDeviceConfigRequest> deviceRequest(int32_t kind, const char* deviceId, const char* body) {
    auto request = std::make_shared<ZELDeviceConfigRequest>();
    request->route = DeviceGenericConfigRequest::kRouteCloudPassthrough;
    request->deviceId = deviceId;
    request->passthroughKind = kind;
    if (body != nullptr) request->body = std::make_shared<std::string>(body);
    return request;
  }

  std::shared_ptr<ZELCloudService> service_;
  std::shared_ptr<test::RecordingService> device_;
};

TEST_F(ZELCloudPassthroughTest, SendsTheWrappedDeviceBodyAndUnwrapsTheDevicesAnswer) {
  struct Case {
    int32_t kind;
    int32_t timeout;
    const char* path;
    const char* sent;
    const char* answer;
  };
  const Case cases[] = {
      {0, -1, "/wexa/devConfig/v1/passthrough", R"({"devId":"simdev0001","param":{"cmd":"get"}})",
       R"({"error_code":0,"request":{"cmd":"get"}})"},
      {2, 5000, "/vms/deviceManager/v1/passthroughForRequestP2P",
       R"({"deviceIndex":"simdev0001","param":{"cmd":"get"},"timeout":"5000"})",
       R"({"error_code":0,"request":{"cmd":"get"}})"},
      // Kinds 3 and 4 carry no device body.
      {3, -1, "/vms/deviceManager/v1/passthroughGetMediaEncrypt", R"({"deviceIndex":"simdev0001"})",
       R"({"error_code":0,"request":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    auto request = deviceRequest(c.kind, "simdev0001", R"({"cmd":"get"})");
    request->passthroughTimeout = c.timeout;
    Completions done;
    gateway_->SendRequestWithType(kDeviceKey, request, 2, done.Handler());
    ASSERT_TRUE(done.WaitFor(1));
    const auto outcome = done.All()[0];
    EXPECT_EQ(outcome.error.code, 0);
    EXPECT_EQ(outcome.thread, "ServiceGateway");
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(*outcome.body, c.answer);

    const auto log = Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], c.path);
    EXPECT_EQ(log[0]["body"], c.sent);
    EXPECT_TRUE(log[0]["refused"].is_null()) << log[0]["refused"];
    // The product cloud's instance has no credentials: unsigned, as built.
    EXPECT_EQ(HeaderOf(log[0], "X-Authorization"), "");
  }
}

TEST_F(ZELCloudPassthroughTest, ADevicesFailureKeepsTheCloudsAnswer) {
  Completions done;
  gateway_->SendRequestWithType(kDeviceKey, deviceRequest(0, "simdev0002", "{}"), 2, done.Handler());
  ASSERT_TRUE(done.WaitFor(1));
  const auto outcome = done.All()[0];
  EXPECT_EQ(outcome.error.code, -20571);  // the platform's "device offline"
  EXPECT_EQ(outcome.status(), 200);
  ASSERT_TRUE(outcome.body);
  EXPECT_EQ(nlohmann::json::parse(*outcome.body)["error_code"], -20571);
}

TEST_F(ZELCloudPassthroughTest, RequestsThatCannotBeWrappedFailWithoutBeingSent) {
  struct Case {
    const char* name;
    std::shared_ptr<Request> request;
    int32_t code;
  };
  const Case cases[] = {
      {"body not JSON", deviceRequest(0, "simdev0001", "{\"cmd\":"), vutil::kErrInvalidJson},
      {"no body where the kind needs one", deviceRequest(2, "simdev0001", nullptr), vutil::kErrInvalidJson},
      {"another request class", std::make_shared<DeviceConfigRequest>(), vutil::kErrUnsupportedRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Completions done;
    gateway_->SendRequestWithType(kDeviceKey, c.request, 2, done.Handler());
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.All()[0].error.code, c.code);
    EXPECT_EQ(done.All()[0].thread, "ServiceGateway");
  }
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(ZELCloudPassthroughTest, ThePoolGrowsWhileBusyAndReusesReleasedContexts) {
  // Three passthroughs dispatched in one pass need three contexts.
  auto blocker = std::make_shared<test::RecordingService>();
  std::promise<void> queued;
  std::shared_future<void> allQueued = queued.get_future().share();
  blocker->onRequest = [allQueued](const GatewayRequestEntry&) { allQueued.wait(); };
  gateway_->RegisterService("test.blocker", blocker);
  gateway_->SendRequest("test.blocker", std::make_shared<Request>(), nullptr);
  Completions done;
  for (int i = 0; i < 3; ++i) {
    gateway_->SendRequestWithType(kDeviceKey, deviceRequest(0, "simdev0001", "{}"), 2, done.Handler());
  }
  queued.set_value();
  ASSERT_TRUE(done.WaitFor(3));

  // Reads the pool on the gateway thread, after the releases have run.
  auto probe = std::make_shared<test::RecordingService>();
  std::promise<std::pair<size_t, size_t>> seen;
  probe->onRequest = [this, &seen](const GatewayRequestEntry&) {
    seen.set_value({service_->passthroughContexts().size(), service_->passthroughContexts().inUseCount()});
  };
  gateway_->RegisterService("test.probe", probe);
  gateway_->SendRequestWithType(kDeviceKey, deviceRequest(0, "simdev0001", "{}"), 2, done.Handler());
  ASSERT_TRUE(done.WaitFor(4));
  gateway_->SendRequest("test.probe", std::make_shared<Request>(), nullptr);
  const auto [size, inUse] = seen.get_future().get();
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(inUse, 0u);
  for (const auto& outcome : done.All()) EXPECT_EQ(outcome.error.code, 0);
}

}  // namespace
}  // namespace vnet::gateway
