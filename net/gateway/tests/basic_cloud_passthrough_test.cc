#include "net/gateway/basic_cloud_passthrough.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

std::shared_ptr<std::string> text(const char* s) { return s ? std::make_shared<std::string>(s) : nullptr; }

TEST(BasicCloudPassthroughCall, PathsAndEnvelopesByKind) {
  struct Case {
    int32_t kind;
    const char* shareList;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {0, nullptr, "/biz/v1/passthrough", R"({"deviceId":"d1","requestData":{"b":1},"veriCode":"v"})"},
      {1, R"([{"id":"s"}])", "/biz/v1/passthroughForShare",
       R"({"deviceId":"d1","requestData":{"b":1},"shareList":[{"id":"s"}],"veriCode":"v"})"},
      // A share list that does not parse is left out.
      {1, "[{", "/biz/v1/passthroughForShare", R"({"deviceId":"d1","requestData":{"b":1},"veriCode":"v"})"},
      {2, nullptr, "/biz/v1/passthrough4Trustee", R"({"deviceId":"d1","requestData":{"b":1},"veriCode":"v"})"},
      {3, nullptr, "/biz/v1/passthroughForSpecDevConf", R"({"deviceId":"d1","requestData":{"b":1},"veriCode":"v"})"},
      {9, nullptr, "/", R"({"deviceId":"d1","requestData":{"b":1},"veriCode":"v"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DeviceConfigRequest device;
    device.deviceId = "d1";
    device.passthroughKind = c.kind;
    device.body = text(R"({ "b" : 1 })");
    device.shareList = text(c.shareList);
    device.veriCode = text("v");
    BasicCloudCall call;
    ASSERT_EQ(buildBasicPassthroughCall(device, call), 0);
    EXPECT_EQ(call.path, c.path);
    ASSERT_TRUE(call.body);
    EXPECT_EQ(*call.body, c.body);
  }
}

TEST(BasicCloudPassthroughCall, UnusableDeviceRequestsFailLocally) {
  struct Case {
    const char* name;
    int32_t kind;
    const char* body;
    const char* shareList;
    std::string deviceId;
  };
  const Case cases[] = {
      {"no body", 0, nullptr, nullptr, "d1"},
      {"body not JSON", 0, "{\"a\":", nullptr, "d1"},
      {"share without a share list", 1, "{}", nullptr, "d1"},
      {"device id not UTF-8", 0, "{}", nullptr, std::string("d\xff", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfigRequest device;
    device.deviceId = c.deviceId;
    device.passthroughKind = c.kind;
    device.body = text(c.body);
    device.shareList = text(c.shareList);
    BasicCloudCall call;
    EXPECT_EQ(buildBasicPassthroughCall(device, call), vutil::kErrInvalidJson);
    EXPECT_FALSE(call.body);
  }
}

TEST(BasicCloudPassthroughAnswer, OutcomesByAnswer) {
  struct Case {
    const char* name;
    int32_t kind;
    const char* answer;
    int32_t code;
    const char* bodyAfter;  // null: unchanged
  };
  const Case cases[] = {
      {"device answer unwrapped", 0, R"({"error_code":0,"result":{"responseData":{"a":1}}})", 0, R"({"a":1})"},
      {"no body", 0, nullptr, vutil::kErrEmptyResponseBody, nullptr},
      {"not JSON", 0, "<html>", vutil::kErrInvalidJson, nullptr},
      {"no error_code", 0, R"({"result":{}})", vutil::kErrMalformedResponse, nullptr},
      {"error_code not an integer", 0, R"({"error_code":"0"})", vutil::kErrMalformedResponse, nullptr},
      {"error_code beyond 32 bits", 0, R"({"error_code":4294967296})", vutil::kErrMalformedResponse, nullptr},
      {"platform failure", 0, R"({"error_code":-20501,"msg":"x"})", -20501, nullptr},
      {"no result", 0, R"({"error_code":0})", vutil::kErrMalformedResponse, nullptr},
      {"no responseData", 0, R"({"error_code":0,"result":{}})", vutil::kErrMalformedResponse, nullptr},
      {"share check passed", 1, R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":0}]}})", 0, nullptr},
      {"share check refused", 1, R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":-20302}]}})", -20302,
       nullptr},
      {"share check empty", 1, R"({"error_code":0,"result":{"shareIdCheckResult":[]}})", vutil::kErrMalformedResponse,
       nullptr},
      {"share check not objects", 1, R"({"error_code":0,"result":{"shareIdCheckResult":[0]}})",
       vutil::kErrMalformedResponse, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = text(c.answer);
    const Error result = unwrapBasicPassthroughAnswer(Error{0, 0}, c.kind, body);
    EXPECT_EQ(result.code, c.code);
    if (body) {
      EXPECT_EQ(*body, c.bodyAfter ? c.bodyAfter : c.answer);
    }
  }
  // A transport failure passes on unchanged.
  const Error transport = vutil::classifyErrorCode(vutil::kErrConnectionClosed);
  EXPECT_EQ(unwrapBasicPassthroughAnswer(transport, 0, nullptr).code, vutil::kErrConnectionClosed);
}

}  // namespace
}  // namespace vnet::gateway
