#include "business/cloud/cloud_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "business/cloud/region.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using zeltest::Completed;
using zeltest::FakeCloud;

TEST(CheckCloudResponse, JudgesTheAnswerByItsIntegerErrorCodeAlone) {
  struct Case {
    const char* name;
    int32_t status;
    std::optional<std::string> body;
    int32_t code;
    bool logged;
  };
  const Case cases[] = {
      {"gateway failure", -600107, std::string(R"({"error_code":0})"), -600107, false},
      {"no body", 0, std::nullopt, -1, false},
      {"empty body", 0, std::string(""), -10100, false},
      {"HTML page", 0, std::string("<html><body>502</body></html>"), -10100, false},
      {"array", 0, std::string("[]"), -1, false},
      {"lone string", 0, std::string(R"("s")"), -1, false},
      {"no error_code", 0, std::string("{}"), -1, false},
      {"string code", 0, std::string(R"({"error_code":"0"})"), -1, false},
      {"float code", 0, std::string(R"({"error_code":0.0})"), -1, false},
      {"boolean code", 0, std::string(R"({"error_code":true})"), -1, false},
      {"null code", 0, std::string(R"({"error_code":null})"), -1, false},
      {"2^32 is not success", 0, std::string(R"({"error_code":4294967296})"), -1, false},
      {"below 32 bits", 0, std::string(R"({"error_code":-2147483649})"), -1, false},
      {"largest 32-bit code", 0, std::string(R"({"error_code":2147483647})"), INT32_MAX, true},
      {"smallest 32-bit code", 0, std::string(R"({"error_code":-2147483648})"), INT32_MIN, true},
      {"platform failure", 0, std::string(R"({"error_code":-20001,"msg":"x"})"), -20001, true},
      {"positive code", 0, std::string(R"({"error_code":5,"result":{}})"), 5, true},
      {"success", 0, std::string(R"({"error_code":0,"result":{}})"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::LogCapture log;
    auto body = c.body ? std::make_shared<std::string>(*c.body) : nullptr;
    EXPECT_EQ(checkCloudResponse(kRegionTag, c.status, body), c.code);
    EXPECT_EQ(log.Count("E/ZELDevePlatRegion: parse error_code:" + std::to_string(c.code) + ", params:[0x"),
              c.logged ? 1 : 0);
  }
}

TEST(CloudRequestRoad, PostsOneCloudRequestWithTheThirtySecondTimeOut) {
  FakeCloud cloud;
  Completed done;
  const int32_t id = region::deleteRegion("r1", [&](int32_t code) {
    EXPECT_EQ(code, 0);
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(done.thread(), "ServiceGateway");
  const auto sent = cloud.Only();
  EXPECT_EQ(static_cast<uint32_t>(id), sent.id);
  EXPECT_EQ(static_cast<uint32_t>(id) >> 24, 4u);
  EXPECT_TRUE(sent.isCloudRequest);
  EXPECT_EQ(sent.timeoutMs, 30000);
  EXPECT_EQ(sent.path, "/wexa/open/resource/v1/deleteRegion");
  ASSERT_TRUE(sent.body);
  EXPECT_EQ(*sent.body, R"({"regionId":"r1"})");
  EXPECT_EQ(done.calls(), 1);
}

TEST(CloudRequestRoad, BodyThatIsNotUtf8FailsLocallyOnceOnTheGatewayThread) {
  FakeCloud cloud;
  Completed done;
  int32_t code = 0;
  std::string regionId = "unset";
  int32_t level = -9;
  zeltest::LogCapture log;
  const int32_t id =
      region::addRegion("secret-name\xc3", 5, "p", [&](int32_t c, const std::string& r, int32_t l, int32_t) {
        code = c;
        regionId = r;
        level = l;
        done.Mark();
      });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(static_cast<uint32_t>(id) >> 24, 4u);
  EXPECT_EQ(code, kErrBodyNotUtf8);
  EXPECT_EQ(regionId, "");
  EXPECT_EQ(level, 0);
  EXPECT_EQ(done.thread(), "ServiceGateway");
  EXPECT_TRUE(cloud.service().Sent().empty());
  EXPECT_EQ(log.Count("dump : 316"), 1);
  EXPECT_EQ(log.Count("secret-name"), 0);
  // The next request is sent as usual and numbered after the refused one.
  Completed next;
  const int32_t nextId = region::deleteAllRegion([&](int32_t) { next.Mark(); });
  ASSERT_TRUE(next.Wait());
  EXPECT_EQ(nextId, id + 1);
  ASSERT_EQ(cloud.service().Sent().size(), 1u);
  EXPECT_EQ(*cloud.service().Sent()[0].body, "null");
  EXPECT_EQ(done.calls(), 1);
}

TEST(CloudRequestRoad, UnknownServiceKeyReachesTheCompletionWithTheDefaults) {
  FakeCloud cloud;
  cloud.gateway().UnregisterService(kCloudApiServiceKey);
  Completed done;
  int32_t code = 0;
  int32_t total = -9;
  region::getPagedRootRegions(0, 20, 1, [&](int32_t c, int32_t t, const std::vector<region::Region>& list) {
    code = c;
    total = t;
    EXPECT_TRUE(list.empty());
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(code, -600000);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(done.thread(), "ServiceGateway");
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
