#include "business/cloud/cloud_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "business/cloud/region.h"
#include "business/cloud/safe_json.h"
#include "business/cloud/tests/fake_cloud_service.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using testing::Completed;
using testing::FakeCloud;

constexpr int kTypeError = 302;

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

// Runs read(value) and returns the JSON error number it raised, or 0.
template <typename Read>
int raised(Read&& read) {
  try {
    read();
    return 0;
  } catch (const Json::exception& error) {
    return error.id;
  }
}

TEST(JsonReadingRules, EachRuleTakesItsTypesAndRefusesTheRest) {
  struct Case {
    const char* value;
    // Expected results; nullopt: type error 302.
    std::optional<std::string> text;
    std::optional<int32_t> number;
    std::optional<int32_t> numberOnly;
    std::optional<int64_t> int64;
    std::optional<bool> boolean;
  };
  const auto no = std::nullopt;
  const Case cases[] = {
      {R"("3")", "3", no, no, no, no},
      {R"("")", "", no, no, no, no},
      {"true", "1", 1, no, no, true},
      {"false", "0", 0, no, no, false},
      {"12", "12", 12, 12, 12, no},
      {"-7", "-7", -7, -7, -7, no},
      {"2.5", "2.500000", 2, 2, 2, no},
      {"3.9", "3.900000", 3, 3, 3, no},
      {"-3.9", "-3.900000", -3, -3, -3, no},
      {"4294967301", "4294967301", 5, 5, 4294967301LL, no},
      {"18446744073709551615", "18446744073709551615", -1, -1, -1, no},
      // Float truncation saturates instead of overflowing.
      {"1e20", "100000000000000000000.000000", INT32_MAX, INT32_MAX, INT64_MAX, no},
      {"-1e20", "-100000000000000000000.000000", INT32_MIN, INT32_MIN, INT64_MIN, no},
      {"null", no, no, no, no, no},
      {"[1]", no, no, no, no, no},
      {R"({"a":1})", no, no, no, no, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Json value = Json::parse(c.value);
    std::string text;
    if (c.text) {
      readJsonString(value, text);
      EXPECT_EQ(text, *c.text);
    } else {
      EXPECT_EQ(raised([&] { readJsonString(value, text); }), kTypeError);
    }
    if (c.number) {
      EXPECT_EQ(jsonNumber(value), *c.number);
    } else {
      EXPECT_EQ(raised([&] { jsonNumber(value); }), kTypeError);
    }
    if (c.numberOnly) {
      EXPECT_EQ(jsonNumberOnly(value), *c.numberOnly);
    } else {
      EXPECT_EQ(raised([&] { jsonNumberOnly(value); }), kTypeError);
    }
    if (c.int64) {
      EXPECT_EQ(jsonInt64(value), *c.int64);
    } else {
      EXPECT_EQ(raised([&] { jsonInt64(value); }), kTypeError);
    }
    bool flag = false;
    const Json object = {{"k", value}};
    if (c.boolean) {
      readBool(object, "k", flag);
      EXPECT_EQ(flag, *c.boolean);
    } else if (!value.is_null()) {
      EXPECT_EQ(raised([&] { readBool(object, "k", flag); }), kTypeError);
    }
  }
  // A huge float is written whole: 301 digits and six decimals.
  std::string text;
  readJsonString(Json(1e300), text);
  EXPECT_EQ(text.size(), 308u);
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
  EXPECT_EQ(jsonNumber(Json(1e300)), INT32_MAX);
  EXPECT_EQ(jsonInt64(Json(-1e300)), INT64_MIN);
}

TEST(JsonReadingRules, MissingAndNullMembersKeepTheirDefaults) {
  const Json object = Json::parse(R"({"n":null,"t":"x"})");
  std::string text = "keep";
  int32_t number = -1;
  int64_t wide = 7;
  bool flag = true;
  for (const char* key : {"n", "absent"}) {
    readText(object, key, text);
    readNum(object, key, number);
    readI64(object, key, wide);
    readBool(object, key, flag);
  }
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(number, -1);
  EXPECT_EQ(wide, 7);
  EXPECT_TRUE(flag);
  // A value that is not an object finds none of its keys.
  readText(Json::parse("[1]"), "t", text);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(raised([&] {
              std::vector<std::string> list;
              readList(Json::parse(R"({"l":["a",null]})"), "l", list, textElement);
            }),
            kTypeError);
}

TEST(SafeJson, FromJsonStopsAtTheFirstWrongTypeAndReportsItsNumber) {
  // devNumMap as an array stops the read inside the list: the total read
  // before it stays, the list that holds the bad region stays empty.
  const Json body =
      Json::parse(R"({"error_code":0,"result":{"total":3,"list":[{"regionId":"a"},{"regionId":"b","devNumMap":[]}]}})");
  zeltest::LogCapture log;
  region::RegionPageWire page;
  EXPECT_EQ(SafeJson::fromJson(body, page, region::readRegionPageAnswer), kTypeError);
  EXPECT_EQ(page.total, 3);
  EXPECT_TRUE(page.list.empty());
  EXPECT_EQ(
      log.Count("E/SafeJson: fromJson : 302, what: [json.exception.type_error.302] type must be object, but is array"),
      1);

  region::RegionPageWire discarded;
  EXPECT_EQ(SafeJson::fromJson(Json::parse("{", nullptr, false), discarded, region::readRegionPageAnswer), -600004);
}

TEST(SafeJson, DumpIsCompactAndSortedAndRefusesInvalidUtf8WithoutLoggingTheBytes) {
  Json body;
  body["regionName"] = "\xe5\xa4\xa9";  // stays raw UTF-8
  body["regionId"] = "y";
  body["list"] = Json::array({1, "a"});
  EXPECT_EQ(SafeJson::dump(body), "{\"list\":[1,\"a\"],\"regionId\":\"y\",\"regionName\":\"\xe5\xa4\xa9\"}");
  EXPECT_EQ(SafeJson::dump(Json()), "null");

  zeltest::LogCapture log;
  body["password"] = "pw\xff";
  EXPECT_EQ(SafeJson::dump(body), "");
  EXPECT_EQ(log.Count("E/SafeJson: dump : 316, what: "), 1);
  EXPECT_EQ(log.Count("0xFF"), 0);
  EXPECT_EQ(log.Count("index"), 0);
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
