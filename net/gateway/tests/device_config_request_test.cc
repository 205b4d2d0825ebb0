/*
 * Checks the two device configuration request classes on their own, with no gateway and no
 * network. The typed tests run once per class and fill the class-specific fields through
 * setKeyFields, so one table of cases covers both. They pin which value serves as a request's key
 * and which route needs a host or an id as its target. The last test feeds texts to the body check
 * and compares result codes.
 */
#include "net/gateway/device_config_request.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

TEST(DeviceConfigRequests, Defaults) {
  ZELDeviceConfigRequest zel;
  EXPECT_EQ(zel.route, DeviceGenericConfigRequest::kRouteLocal);
  EXPECT_EQ(zel.localProtocol, DeviceGenericConfigRequest::kLocalHttp);
  EXPECT_EQ(zel.passthroughTimeout, -1);
  EXPECT_EQ(zel.passthroughKind, 0);
  EXPECT_EQ(zel.veriCode, nullptr);
  EXPECT_EQ(zel.cipher, nullptr);
  EXPECT_EQ(zel.timeoutMs, 10000);

  DeviceConfigRequest basic;
  EXPECT_EQ(basic.passthroughTimeout, -1);
  EXPECT_EQ(basic.cacheKind, 0);
  EXPECT_EQ(basic.shareList, nullptr);
}

// Both classes follow one rule with their own preferred key and device id.
template <typename T>
void setKeyFields(T& request, const std::string& preferred, const std::string& deviceId);

template <>
void setKeyFields(ZELDeviceConfigRequest& request, const std::string& preferred, const std::string&) {
  request.deviceId = preferred;  // the identifier is the preferred key
}
template <>
void setKeyFields(DeviceConfigRequest& request, const std::string& preferred, const std::string& deviceId) {
  request.deviceKey = preferred;
  request.deviceId = deviceId;
}

template <typename T>
class KeyAndTarget : public ::testing::Test {};
using Classes = ::testing::Types<ZELDeviceConfigRequest, DeviceConfigRequest>;
TYPED_TEST_SUITE(KeyAndTarget, Classes);

TYPED_TEST(KeyAndTarget, KeyPrefersTheDeviceKeyThenTheHost) {
  struct Case {
    const char* preferred;
    const char* host;
    const char* key;
  };
  for (const Case c :
       {Case{"dev", "10.0.0.2", "dev"}, Case{"", "10.0.0.2", "10.0.0.2"}, Case{"", "", ""}, Case{"dev", "", "dev"}}) {
    TypeParam request;
    setKeyFields(request, c.preferred, c.preferred);
    request.deviceHost = c.host;
    EXPECT_EQ(request.GetKey(), c.key);
  }
}

TYPED_TEST(KeyAndTarget, TargetDependsOnTheRoute) {
  struct Case {
    int32_t route;
    bool withHost;
    bool withId;
    bool target;
  };
  // Route 0 needs a host, and an id does not replace it. Route 1 needs an id, and a host does not
  // replace it. Routes 2 and 9 report a target with neither, so a true result does not mean that
  // the route is a known one.
  for (const Case c : {Case{0, true, false, true}, Case{0, false, true, false}, Case{1, true, false, false},
                       Case{1, false, true, true}, Case{2, false, false, true}, Case{9, false, false, true}}) {
    TypeParam request;
    request.route = c.route;
    if (c.withHost) request.deviceHost = "192.168.1.20";
    if (c.withId) setKeyFields(request, "dev-1", "dev-1");
    EXPECT_EQ(request.HasTarget(), c.target) << c.route << c.withHost << c.withId;
  }
}

TEST(DeviceConfigRequests, BasicTargetReadsTheDeviceIdNotTheKey) {
  DeviceConfigRequest request;
  request.route = DeviceGenericConfigRequest::kRouteCloudPassthrough;
  // deviceId stays empty here. Route 1 looks at the id, so the request has a key to be queued
  // under and still no target.
  request.deviceKey = "key-only";
  EXPECT_EQ(request.GetKey(), "key-only");
  EXPECT_FALSE(request.HasTarget());
}

TEST(DeviceConfigRequests, JsonBodyCheck) {
  EXPECT_EQ(checkDeviceJsonBody(nullptr), vutil::kErrInvalidJson);
  // In order: empty, cut off, a bare word, a byte that cannot occur in UTF-8, and a second value
  // after a complete one.
  for (const char* bad : {"", "{", "nope", "{\"a\":\"\xfe\"}", "1 2"}) {
    EXPECT_EQ(checkDeviceJsonBody(std::make_shared<std::string>(bad)), vutil::kErrInvalidJson) << bad;
  }
  // The top level need not be an object: an array or a string passes too.
  for (const char* good : {"{}", "{\"method\":\"get\",\"a\":[1,2]}", "[]", "\"x\""}) {
    EXPECT_EQ(checkDeviceJsonBody(std::make_shared<std::string>(good)), vutil::kOk) << good;
  }
}

}  // namespace
}  // namespace vnet::gateway
