#include "business/cloud/region.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::region {
namespace {

using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

TEST(RegionRequests, BodiesAreExactCompactAndSorted) {
  const std::vector<BodyCase> cases = {
      {"add with order", [](Completed& d) { addRegion("n", 5, "p", marker(d)); }, "/wexa/open/resource/v1/addRegion",
       R"({"order":5,"parentId":"p","regionName":"n"})"},
      {"add with order 0", [](Completed& d) { addRegion("n", 0, "p", marker(d)); }, "/wexa/open/resource/v1/addRegion",
       R"({"parentId":"p","regionName":"n"})"},
      {"add with negative order, empty parent", [](Completed& d) { addRegion("n", -3, "", marker(d)); },
       "/wexa/open/resource/v1/addRegion", R"({"parentId":"","regionName":"n"})"},
      {"edit", [](Completed& d) { editRegion("x", "y", marker(d)); }, "/wexa/open/resource/v1/editRegion",
       R"({"regionId":"y","regionName":"x"})"},
      {"delete all", [](Completed& d) { deleteAllRegion(marker(d)); }, "/wexa/open/resource/v1/deleteAllRegion",
       "null"},
      {"switch order", [](Completed& d) { switchRegionOrder("a", "b", marker(d)); },
       "/wexa/open/resource/v1/switchRegionOrder", R"({"firstRegion":"a","secondRegion":"b"})"},
      {"ancestor", [](Completed& d) { getRegionAncestor("r", marker(d)); }, "/wexa/open/resource/v1/getRegionAncestor",
       R"({"regionId":"r"})"},
      {"batch ancestors, none", [](Completed& d) { batchGetRegionAncestor({}, marker(d)); },
       "/wexa/open/resource/v1/batchGetRegionAncestor", R"({"regionIds":[]})"},
      {"batch ancestors, in order",
       [](Completed& d) {
         batchGetRegionAncestor({"b", "a"}, marker(d));
       },
       "/wexa/open/resource/v1/batchGetRegionAncestor", R"({"regionIds":["b","a"]})"},
      {"root page", [](Completed& d) { getPagedRootRegions(0, 20, 1, marker(d)); },
       "/wexa/open/resource/v1/getPagedRootRegions", R"({"limit":20,"needDevNum":1,"start":0})"},
      {"children page, negatives sent", [](Completed& d) { getPagedRegionChildren("r", -1, 0, 0, marker(d)); },
       "/wexa/open/resource/v1/getPagedRegionChildren", R"({"limit":0,"needDevNum":0,"regionId":"r","start":-1})"},
      {"name search", [](Completed& d) { getRegionByNameLike("", 0, 10, 1, marker(d)); },
       "/wexa/open/resource/v1/getRegionByNameLike", R"({"limit":10,"needDevNum":1,"regionNameLike":"","start":0})"},
  };
  zeltest::expectBodies(cases);
}

struct Page {
  int32_t code = 99;
  int32_t total = -9;
  std::vector<Region> list;
};

Page rootPage(FakeCloud& cloud, std::optional<std::string> answer, int32_t httpStatus = 200) {
  cloud.service().Script(std::move(answer), 0, httpStatus);
  Completed done;
  Page page;
  getPagedRootRegions(0, 20, 1, [&](int32_t code, int32_t total, const std::vector<Region>& list) {
    page = {code, total, list};
    done.Mark();
  });
  EXPECT_TRUE(done.Wait());
  return page;
}

constexpr char kTwoRegions[] = R"("result":{"total":7,"list":[
    {"regionId":123,"regionName":"Head office","regionLevel":1,"order":3.9,"parentId":"","hasChildren":true,
     "regionType":false,"totalDevNum":4,"totalDevOnlineNum":2,
     "devNumMap":{"ipc":{"totalDevNum":3,"totalDevOnlineNum":1},"nvr":7,"x":null}},
    {"regionId":"r2","devNumMap":null,"unknown":[1,2]}]}})";

TEST(RegionAnswers, PageDeliversEveryMemberByItsRule) {
  FakeCloud cloud;
  const Page page = rootPage(cloud, std::string(R"({"error_code":0,)") + kTwoRegions);
  ASSERT_EQ(page.code, 0);
  EXPECT_EQ(page.total, 7);
  ASSERT_EQ(page.list.size(), 2u);
  const Region& first = page.list[0];
  EXPECT_EQ(first.regionId, "123");
  EXPECT_EQ(first.regionName, "Head office");
  EXPECT_EQ(first.regionLevel, 1);
  EXPECT_EQ(first.order, 3);
  EXPECT_EQ(first.hasChildren, 1);
  EXPECT_EQ(first.regionType, 0);
  EXPECT_EQ(first.totalDevNum, 4);
  EXPECT_EQ(first.totalDevOnlineNum, 2);
  ASSERT_EQ(first.devNumMap.size(), 3u);
  EXPECT_EQ(first.devNumMap.at("ipc").totalDevNum, 3);
  EXPECT_EQ(first.devNumMap.at("ipc").totalDevOnlineNum, 1);
  // An entry whose value is not an object has both counts 0.
  EXPECT_EQ(first.devNumMap.at("nvr").totalDevNum, 0);
  EXPECT_EQ(first.devNumMap.at("x").totalDevOnlineNum, 0);
  const Region& second = page.list[1];
  EXPECT_EQ(second.regionId, "r2");
  EXPECT_TRUE(second.devNumMap.empty());
  EXPECT_EQ(second.regionLevel, 0);
}

TEST(RegionAnswers, ResponseCheckDecidesBetweenValuesAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    int32_t httpStatus;
    int32_t code;
    bool valuesRead;
    const char* logLine;  // a line that must be logged once, or ""
  };
  const std::string values = kTwoRegions;
  const Case cases[] = {
      {"HTML page", std::string("<html>busy</html>"), 502, -10100, false, ""},
      {"no body", std::nullopt, 200, -1, false, ""},
      {"error_code as a string", R"({"error_code":"0",)" + values, 200, -1, false, ""},
      {"error_code beyond 32 bits", R"({"error_code":4294967296,)" + values, 200, -1, false, ""},
      {"negative platform code", R"({"error_code":-20001,)" + values, 200, -20001, false,
       "E/ZELDevePlatRegion: parse error_code:-20001, params:[0x"},
      {"positive platform code", R"({"error_code":5,)" + values, 200, 5, true,
       "E/ZELDevePlatRegion: parse error_code:5, params:[0x"},
      {"HTTP status plays no part", R"({"error_code":0,)" + values, 500, 0, true, ""},
      {"wrong-typed field", R"({"error_code":0,"result":{"total":7,"list":[{"regionId":"a","devNumMap":[]}]}})", 200,
       302, false,
       "E/SafeJson: fromJson : 302, what: [json.exception.type_error.302] type must be object, but is array"},
      {"wrong type with a positive code", R"({"error_code":5,"result":{"total":"7"}})", 200, 302, false,
       "E/SafeJson: fromJson : 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    zeltest::LogCapture log;
    const Page page = rootPage(cloud, c.answer, c.httpStatus);
    EXPECT_EQ(page.code, c.code);
    EXPECT_EQ(page.total, c.valuesRead ? 7 : 0);
    EXPECT_EQ(page.list.size(), c.valuesRead ? 2u : 0u);
    if (*c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1);
    }
  }
}

TEST(RegionAnswers, MissingResultAndEmptyContainersAreNotErrors) {
  FakeCloud cloud;
  Page page = rootPage(cloud, std::string(R"({"error_code":0})"));
  EXPECT_EQ(page.code, 0);
  EXPECT_EQ(page.total, 0);
  page = rootPage(cloud, std::string(R"({"error_code":0,"result":{"total":4}})"));
  EXPECT_EQ(page.code, 0);
  EXPECT_EQ(page.total, 4);
  EXPECT_TRUE(page.list.empty());

  // addRegion with a "result" that is not an object: every value default.
  cloud.service().Script(std::string(R"({"error_code":0,"result":[1]})"));
  Completed done;
  std::string id = "unset";
  int32_t code = 99;
  addRegion("n", 0, "", [&](int32_t c, const std::string& regionId, int32_t, int32_t) {
    code = c;
    id = regionId;
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(id, "");
}

TEST(RegionAnswers, AncestorsAreReadAsListsAndMaps) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"result":{"regionLevel":2,"order":4,"regionId":"n1"}})"));
  Completed added;
  addRegion("n", 0, "p", [&](int32_t code, const std::string& id, int32_t level, int32_t order) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(id, "n1");
    EXPECT_EQ(level, 2);
    EXPECT_EQ(order, 4);
    added.Mark();
  });
  ASSERT_TRUE(added.Wait());

  cloud.service().Script(std::string(R"({"error_code":0,"result":[{"regionId":"root"},{"regionId":"mid"}]})"));
  Completed listed;
  getRegionAncestor("leaf", [&](int32_t code, const std::vector<Region>& list) {
    EXPECT_EQ(code, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].regionId, "root");
    EXPECT_EQ(list[1].regionId, "mid");
    listed.Mark();
  });
  ASSERT_TRUE(listed.Wait());

  struct Case {
    const char* answer;
    int32_t code;
    size_t entries;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"a":[{"regionId":"ra"}],"b":[]}})", 0, 2},
      {R"({"error_code":0,"result":{}})", 0, 0},
      {R"({"error_code":0,"result":{"a":[{"regionId":"ra"}],"b":null}})", 302, 0},
      {R"({"error_code":0,"result":{"a":{"regionId":"ra"}}})", 302, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    Completed mapped;
    batchGetRegionAncestor({"a", "b"}, [&](int32_t code, const RegionMap& map) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(map.size(), c.entries);
      if (c.entries) {
        EXPECT_EQ(map.at("a").at(0).regionId, "ra");
      }
      mapped.Mark();
    });
    ASSERT_TRUE(mapped.Wait());
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::region
