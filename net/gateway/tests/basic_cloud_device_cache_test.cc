#include "net/gateway/basic_cloud_device_cache.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

TEST(DeviceCacheCall, PathsAndBodiesByKind) {
  struct Case {
    int32_t kind;
    const char* path;
    const char* body;  // null: the device body itself
  };
  const Case cases[] = {
      {0, "/biz/v1/getDeviceConfig", R"({"deviceId":"d1","moduleSectionInfo":"{\"m\":1}"})"},
      {1, "/biz/v1/setDeviceDesiredConfig", R"({"config":"{\"m\":1}","deviceId":"d1"})"},
      {2, "/biz/v1/getDeviceModuleSpec", nullptr},
      {3, "/biz/v1/getDeviceCacheCapabilityList", nullptr},
      {4, "/biz/v1/getDeviceCapability", nullptr},
      {5, "/biz/v1/getDeviceStatus", R"({"deviceId":"d1","moduleSectionInfo":"{\"m\":1}"})"},
      {6, "/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DeviceConfigRequest device;
    device.deviceId = "d1";
    device.cacheKind = c.kind;
    device.body = std::make_shared<std::string>(R"({"m":1})");
    BasicCloudCall call;
    ASSERT_EQ(buildDeviceCacheCall(device, call), 0);
    EXPECT_EQ(call.path, c.path);
    if (c.body) {
      EXPECT_EQ(*call.body, c.body);
    } else {
      EXPECT_EQ(call.body, device.body);  // shared, not copied
    }
  }
}

TEST(DeviceCacheCall, UnusableBodiesFailLocally) {
  for (const int32_t kind : {0, 2}) {
    SCOPED_TRACE(kind);
    DeviceConfigRequest device;
    device.cacheKind = kind;
    BasicCloudCall call;
    EXPECT_EQ(buildDeviceCacheCall(device, call), vutil::kErrInvalidJson);  // no body
    device.body = std::make_shared<std::string>(kind == 2 ? "{\"a\"" : "\xff");
    EXPECT_EQ(buildDeviceCacheCall(device, call), vutil::kErrInvalidJson);
    EXPECT_FALSE(call.body);
  }
}

TEST(DeviceCacheAnswer, MembersByKind) {
  struct Case {
    int32_t kind;
    const char* answer;
    int32_t code;
    const char* bodyAfter;  // null: unchanged
  };
  const Case cases[] = {
      {0, R"({"error_code":0,"result":{"config":{"a":1}}})", 0, R"({"a":1})"},
      {1, R"({"error_code":0})", 0, nullptr},
      {2, R"({"error_code":0,"result":{"moduleSpec":{"a":1}}})", 0,
       R"({"error_code": 0, "function": {"module_spec": {"a":1}}})"},
      {3, R"({"error_code":0,"result":{"moduleCapability":[1,2]}})", 0,
       R"({"error_code": 0, "moduleCapability": [1,2]})"},
      {4, R"({"error_code":0,"result":{"deviceCapability":{"p":0}}})", 0, R"({"p":0})"},
      {5, R"({"error_code":0,"result":{"config":{"online":1}}})", 0, R"({"online":1})"},
      {2, R"({"error_code":0,"result":{"config":{}}})", vutil::kErrMalformedResponse, nullptr},
      {4, R"({"error_code":0})", vutil::kErrMalformedResponse, nullptr},
      {7, R"({"error_code":0,"result":{"config":{}}})", vutil::kErrMalformedResponse, nullptr},
      {0, R"({"error_code":-20571,"msg":"offline"})", -20571, nullptr},
      {1, "no json", vutil::kErrInvalidJson, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto body = std::make_shared<std::string>(c.answer);
    EXPECT_EQ(unwrapDeviceCacheAnswer(Error{0, 0}, c.kind, body).code, c.code);
    EXPECT_EQ(*body, c.bodyAfter ? c.bodyAfter : c.answer);
  }
  EXPECT_EQ(unwrapDeviceCacheAnswer(Error{0, 0}, 0, nullptr).code, vutil::kErrEmptyResponseBody);
}

}  // namespace
}  // namespace vnet::gateway
