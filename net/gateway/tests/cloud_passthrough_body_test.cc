#include "net/gateway/cloud_passthrough_body.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/error_category.h"
#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

// Requests are not copyable (their flags are atomic), so tests hold them
// by shared ownership, as the library does.
std::shared_ptr<ZELDeviceConfigRequest> deviceRequest(int32_t kind, const char* body) {
  auto request = std::make_shared<ZELDeviceConfigRequest>();
  request->passthroughKind = kind;
  request->deviceId = "dev-1";
  if (body != nullptr) request->body = std::make_shared<std::string>(body);
  return request;
}

TEST(CloudPassthroughCall, PathAndEnvelopeByKind) {
  struct Case {
    int32_t kind;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {0, "/wexa/devConfig/v1/passthrough", R"({"devId":"dev-1","param":{"a":1,"b":[2]}})"},
      {1, "/wexa/deviceManager/v1/passthroughForSpecDevConf", R"({"devId":"dev-1","requestData":{"a":1,"b":[2]}})"},
      {2, "/vms/deviceManager/v1/passthroughForRequestP2P", R"({"deviceIndex":"dev-1","param":{"a":1,"b":[2]}})"},
      {3, "/vms/deviceManager/v1/passthroughGetMediaEncrypt", R"({"deviceIndex":"dev-1"})"},
      {4, "/vms/deviceManager/v1/passthroughForGetEncryptInfo", R"({"deviceIndex":"dev-1"})"},
      {5, "/vms/deviceManager/v1/passthroughForCheckUserInfo", R"({"deviceIndex":"dev-1","param":{"a":1,"b":[2]}})"},
      {6, "/vms/deviceManager/v1/passthroughContentCheck", R"({"deviceIndex":"dev-1","param":{"a":1,"b":[2]}})"},
      {7, "/wexa/devConfig/v1/passthrough", R"({"devId":"dev-1","param":{"a":1,"b":[2]}})"},
      {-1, "/wexa/devConfig/v1/passthrough", R"({"devId":"dev-1","param":{"a":1,"b":[2]}})"},
  };
  for (const Case& c : cases) {
    CloudPassthroughCall call;
    ASSERT_EQ(buildCloudPassthroughCall(*deviceRequest(c.kind, R"({ "b": [2], "a": 1 })"), call), 0) << c.kind;
    EXPECT_EQ(call.path, c.path) << c.kind;
    EXPECT_EQ(call.body, c.body) << c.kind;
  }
}

TEST(CloudPassthroughCall, OptionalMembers) {
  auto withAll = [](int32_t kind) {
    auto request = deviceRequest(kind, R"({"x":true})");
    request->parentId = "nvr-7";
    request->passthroughTimeout = 15000;
    request->veriCode = std::make_shared<std::string>("ABC123");
    return request;
  };
  struct Case {
    int32_t kind;
    const char* body;
  };
  // "timeout" is a string of digits; "veriCode" goes with kind 1 only.
  for (
      const Case c : {
          Case{0, R"({"devId":"dev-1","param":{"x":true},"parentId":"nvr-7","timeout":"15000"})"},
          Case{
              1,
              R"({"devId":"dev-1","parentId":"nvr-7","requestData":{"x":true},"timeout":"15000","veriCode":"ABC123"})"},
          Case{3, R"({"deviceIndex":"dev-1","parentId":"nvr-7","timeout":"15000"})"},
      }) {
    CloudPassthroughCall call;
    ASSERT_EQ(buildCloudPassthroughCall(*withAll(c.kind), call), 0);
    EXPECT_EQ(call.body, c.body);
  }
  auto zeroTimeout = withAll(2);
  zeroTimeout->passthroughTimeout = 0;
  CloudPassthroughCall call;
  ASSERT_EQ(buildCloudPassthroughCall(*zeroTimeout, call), 0);
  EXPECT_EQ(call.body.find("timeout"), std::string::npos);
}

TEST(CloudPassthroughCall, RefusesWhatWouldGoOutAsADiscardedValue) {
  struct Case {
    int32_t kind;
    const char* body;  // null: none
  };
  for (const Case c : {Case{0, nullptr}, Case{1, nullptr}, Case{2, "not json"}, Case{0, "{\"a\":1"}, Case{5, ""},
                       Case{6, "{\"a\":\"\xff\"}"}, Case{0, "{} {}"}}) {
    CloudPassthroughCall call{"unchanged", "unchanged"};
    EXPECT_EQ(buildCloudPassthroughCall(*deviceRequest(c.kind, c.body), call), vutil::kErrInvalidJson) << c.kind;
    EXPECT_EQ(call.path, "unchanged");
  }
  // Kinds 3 and 4 carry no device body, so they need none.
  CloudPassthroughCall call;
  EXPECT_EQ(buildCloudPassthroughCall(*deviceRequest(3, nullptr), call), 0);
  EXPECT_EQ(buildCloudPassthroughCall(*deviceRequest(4, "not json"), call), 0);
  // A text field that is not UTF-8 cannot be written as JSON.
  auto badId = deviceRequest(0, "{}");
  badId->deviceId = "dev\xc3";
  EXPECT_EQ(buildCloudPassthroughCall(*badId, call), vutil::kErrInvalidJson);
}

TEST(CloudPassthroughAnswer, UnwrapsResponseDataInPlace) {
  auto body = std::make_shared<std::string>(R"({"error_code":0,"result":{"responseData":{"a":1, "b" : "x"}}})");
  const std::string* same = body.get();
  EXPECT_EQ(unwrapCloudPassthroughAnswer(Error{0, 0}, body), (Error{0, 0}));
  EXPECT_EQ(body.get(), same);
  EXPECT_EQ(*body, R"({"a":1,"b":"x"})");

  auto text = std::make_shared<std::string>(R"({"error_code":0,"result":{"responseData":"plain"}})");
  EXPECT_EQ(unwrapCloudPassthroughAnswer(Error{0, 0}, text), (Error{0, 0}));
  EXPECT_EQ(*text, "\"plain\"");
}

TEST(CloudPassthroughAnswer, FailuresKeepTheBodyAsReceived) {
  struct Case {
    const char* body;  // null: none
    int32_t code;
  };
  const Case cases[] = {
      {nullptr, vutil::kErrEmptyResponseBody},
      {"<html>", vutil::kErrInvalidJson},
      {"[]", vutil::kErrMalformedResponse},
      {R"({"result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":"0","result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":0.0,"result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":4294967296,"result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":18446744073709551615,"result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":-2147483649,"result":{"responseData":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":0})", vutil::kErrMalformedResponse},
      {R"({"error_code":0,"result":[]})", vutil::kErrMalformedResponse},
      {R"({"error_code":0,"result":{"data":1}})", vutil::kErrMalformedResponse},
      {R"({"error_code":-20001,"result":{"responseData":1}})", -20001},
      {R"({"error_code":-40101})", -40101},
  };
  for (const Case& c : cases) {
    auto body = c.body ? std::make_shared<std::string>(c.body) : nullptr;
    EXPECT_EQ(unwrapCloudPassthroughAnswer(Error{0, 0}, body), vutil::classifyErrorCode(c.code))
        << (c.body ? c.body : "(null)");
    if (c.body) {
      EXPECT_EQ(*body, c.body);
    }
  }
  // A transport failure passes on unchanged, whatever the body.
  auto body = std::make_shared<std::string>(R"({"error_code":0,"result":{"responseData":1}})");
  const Error transport = vutil::classifyErrorCode(vutil::kErrConnectionClosed);
  EXPECT_EQ(unwrapCloudPassthroughAnswer(transport, body), transport);
  EXPECT_EQ(*body, R"({"error_code":0,"result":{"responseData":1}})");
}

}  // namespace
}  // namespace vnet::gateway
