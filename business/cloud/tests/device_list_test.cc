#include "business/cloud/device_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

constexpr char kProjectPath[] = "/wexa/open/deviceManager/v1/getDeviceListInProjectApplication";
constexpr char kDeviceAppPath[] = "/wexa/open/deviceManager/v1/getDeviceListInDeviceApplication";

DeviceFilterAnd withHasChild(int32_t hasChild) {
  DeviceFilterAnd filter;
  filter.hasChild = hasChild;
  return filter;
}

DeviceFilterAnd withStatus(int32_t status) {
  DeviceFilterAnd filter;
  filter.deviceStatus = status;
  filter.hasChild = 7;
  return filter;
}

TEST(DeviceListRequests, FilterAndSortBodiesAreExact) {
  DeviceFilterAnd full;
  full.regionId = "R";
  full.deviceStatus = 1;
  full.ipFloor = "10.0.0.1";
  full.ipCeilling = "10.0.0.9";
  full.hasChild = 1;
  full.deviceTypeList = {"NVR", "IPC"};
  DeviceFilterOr macOnly;
  macOnly.macLike = "AA:";
  DeviceFilterOr allOr{"n", "m", "i", "a", "r"};
  const std::vector<BodyCase> cases = {
      {"defaults", [](Completed& d) { getDeviceListInProjectApplication(0, 20, {}, {}, {}, marker(d)); }, kProjectPath,
       R"({"filterAnd":{"hasChild":0},"filterOr":null,"limit":20,"start":0})"},
      {"hasChild 2", [](Completed& d) { getDeviceListInProjectApplication(0, 20, withHasChild(2), {}, {}, marker(d)); },
       kProjectPath, R"({"filterAnd":null,"filterOr":null,"limit":20,"start":0})"},
      {"hasChild -1",
       [](Completed& d) { getDeviceListInProjectApplication(0, 20, withHasChild(-1), {}, {}, marker(d)); },
       kProjectPath, R"({"filterAnd":null,"filterOr":null,"limit":20,"start":0})"},
      {"status 0", [](Completed& d) { getDeviceListInProjectApplication(0, 20, withStatus(0), {}, {}, marker(d)); },
       kProjectPath, R"({"filterAnd":{"deviceStatus":0},"filterOr":null,"limit":20,"start":0})"},
      {"status -2", [](Completed& d) { getDeviceListInProjectApplication(0, 20, withStatus(-2), {}, {}, marker(d)); },
       kProjectPath, R"({"filterAnd":{"deviceStatus":-2},"filterOr":null,"limit":20,"start":0})"},
      {"status -1 left out",
       [](Completed& d) { getDeviceListInProjectApplication(0, 20, withStatus(-1), {}, {}, marker(d)); }, kProjectPath,
       R"({"filterAnd":null,"filterOr":null,"limit":20,"start":0})"},
      {"every filter member",
       [&](Completed& d) { getDeviceListInProjectApplication(5, 10, full, allOr, {}, marker(d)); }, kProjectPath,
       R"({"filterAnd":{"deviceStatus":1,"deviceTypeList":["NVR","IPC"],"hasChild":1,"ipCeilling":"10.0.0.9","ipFloor":"10.0.0.1","regionId":"R"},)"
       R"("filterOr":{"deviceModelLike":"m","deviceNameLike":"n","ipLike":"i","macLike":"a","regionNameLike":"r"},"limit":10,"start":5})"},
      {"mac only, sort keys in order",
       [&](Completed& d) {
         getDeviceListInProjectApplication(0, 20, withHasChild(2), macOnly, {{5, 0}, {3, 1}, {9, 0}, {0, -1}},
                                           marker(d));
       },
       kProjectPath,
       R"({"filterAnd":null,"filterOr":{"macLike":"AA:"},"limit":20,"sort":[["deviceName","asc"],["ip","desc"],["","asc"],["","desc"]],"start":0})"},
      {"device application, no types", [](Completed& d) { getDeviceListInDeviceApplication(0, 50, 5, {}, marker(d)); },
       kDeviceAppPath, R"({"filterAnd":{"hasChild":5},"limit":50,"start":0})"},
      {"device application, types",
       [](Completed& d) {
         getDeviceListInDeviceApplication(-1, 0, -3, {"IPC", "NVR"}, marker(d));
       },
       kDeviceAppPath, R"({"filterAnd":{"deviceTypeList":["IPC","NVR"],"hasChild":-3},"limit":0,"start":-1})"},
      {"channel list, no identity", [](Completed& d) { getChannelDeviceList("", "", marker(d)); },
       "/wexa/open/deviceManager/v1/getChannelDeviceList", "null"},
      {"channel list, mac only", [](Completed& d) { getChannelDeviceList("", "M", marker(d)); },
       "/wexa/open/deviceManager/v1/getChannelDeviceList", R"({"mac":"M"})"},
      {"overview has no body", [](Completed& d) { getApplicationOverview(marker(d)); },
       "/wexa/open/deviceManager/v1/getApplicationOverview", std::nullopt},
  };
  zeltest::expectBodies(cases);
}

struct Listed {
  int32_t code = 99;
  int32_t total = -9;
  std::vector<Device> devices;
};

Listed list(FakeCloud& cloud, const std::string& answer) {
  cloud.service().Script(answer);
  Completed done;
  Listed listed;
  getDeviceListInDeviceApplication(0, 20, 0, {}, [&](int32_t code, int32_t total, const std::vector<Device>& d) {
    listed = {code, total, d};
    done.Mark();
  });
  EXPECT_TRUE(done.Wait());
  return listed;
}

TEST(DeviceListAnswers, DevicesAreReadByTheirRules) {
  FakeCloud cloud;
  const Listed listed = list(cloud, R"({"error_code":0,"total":99,"result":{"total":2,"list":[
      {"qrCode":"Q1","deviceName":"Gate","deviceType":"IPC","deviceStatus":1,"openType":2,"openStatus":3,
       "deviceModel":"C1","ip":"10.0.0.5","mac":123,"regionName":"Head office","regionId":"simregion0001",
       "channelId":true,"parentMac":"P","parentQrCode":"PQ"},
      {"deviceStatus":null},
      "not an object"]}})");
  ASSERT_EQ(listed.code, 0);
  EXPECT_EQ(listed.total, 2);
  ASSERT_EQ(listed.devices.size(), 3u);
  const Device& d = listed.devices[0];
  EXPECT_EQ(d.qrCode, "Q1");
  EXPECT_EQ(d.deviceName, "Gate");
  EXPECT_EQ(d.deviceType, "IPC");
  EXPECT_EQ(d.deviceStatus, 1);
  EXPECT_EQ(d.openType, 2);
  EXPECT_EQ(d.openStatus, 3);
  EXPECT_EQ(d.deviceModel, "C1");
  EXPECT_EQ(d.ip, "10.0.0.5");
  EXPECT_EQ(d.mac, "123");
  EXPECT_EQ(d.regionName, "Head office");
  EXPECT_EQ(d.regionId, "simregion0001");
  EXPECT_EQ(d.channelId, 1);
  EXPECT_EQ(d.parentMac, "P");
  EXPECT_EQ(d.parentQrCode, "PQ");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(listed.devices[i].deviceStatus, -1);
    EXPECT_EQ(listed.devices[i].channelId, -1);
    EXPECT_EQ(listed.devices[i].qrCode, "");
  }
}

TEST(DeviceListAnswers, RefusedTypesGiveTheReadersCodeAndDefaults) {
  const char* answers[] = {
      R"({"error_code":0,"total":"12","result":{"total":2,"list":[{"qrCode":"Q"}]}})",           // top-level total
      R"({"error_code":0,"result":{"total":2,"list":[{"qrCode":"Q"},{"deviceStatus":true}]}})",  // number only
      R"({"error_code":0,"result":{"total":2,"list":[{"openType":false}]}})",
      R"({"error_code":0,"result":{"total":2,"list":[{"ip":{}}]}})",
      R"({"error_code":0,"result":{"total":2,"list":{"qrCode":"Q"}}})",
  };
  FakeCloud cloud;
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    const Listed listed = list(cloud, answer);
    EXPECT_EQ(listed.code, 302);
    EXPECT_EQ(listed.total, 0);
    EXPECT_TRUE(listed.devices.empty());
  }
  const Listed noResult = list(cloud, R"({"error_code":0})");
  EXPECT_EQ(noResult.code, 0);
  EXPECT_EQ(noResult.total, 0);
}

TEST(DeviceListAnswers, ChannelListCarriesItsCountsBeforeTheList) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"result":{"channelNum":16,"connectedChannelNum":4,
      "channelList":[{"deviceName":"Ch1","deviceType":"IPC","deviceStatus":1,"openStatus":1,"deviceModel":"C1",
                      "ip":"192.168.1.10","mac":"M1","channel":1},{"deviceName":"Ch2"}]}})"));
  Completed done;
  getChannelDeviceList("Q", "M",
                       [&](int32_t code, int32_t channels, int32_t connected, const std::vector<ChannelDevice>& list) {
                         EXPECT_EQ(code, 0);
                         EXPECT_EQ(channels, 16);
                         EXPECT_EQ(connected, 4);
                         ASSERT_EQ(list.size(), 2u);
                         EXPECT_EQ(list[0].ip, "192.168.1.10");
                         EXPECT_EQ(list[0].channel, 1);
                         EXPECT_EQ(list[1].channel, -1);
                         EXPECT_EQ(list[1].deviceStatus, -1);
                         done.Mark();
                       });
  ASSERT_TRUE(done.Wait());
}

TEST(DeviceListAnswers, OverviewReadsEachOfItsFortyTwoCountsFromItsOwnKey) {
  // A distinct value per key shows any member read from a neighbour's key.
  nlohmann::json result = nlohmann::json::object();
  std::set<std::string> keys;
  for (size_t i = 0; i < kApplicationOverviewCounts.size(); ++i) {
    result[kApplicationOverviewCounts[i].first] = static_cast<int>(100 + i);
    keys.insert(kApplicationOverviewCounts[i].first);
  }
  EXPECT_EQ(keys.size(), 42u);
  EXPECT_TRUE(keys.count("allSolarPowerNum") && keys.count("errorFiberConverterNum") && keys.count("onlineIpcNum"));
  FakeCloud cloud;
  auto overview = [&](const std::string& answer, int32_t expectedCode) {
    cloud.service().Script(answer);
    Completed done;
    ApplicationOverview got;
    getApplicationOverview([&](int32_t code, const ApplicationOverview& o) {
      EXPECT_EQ(code, expectedCode);
      got = o;
      done.Mark();
    });
    EXPECT_TRUE(done.Wait());
    return got;
  };
  const ApplicationOverview full = overview(nlohmann::json{{"error_code", 0}, {"result", result}}.dump(), 0);
  for (size_t i = 0; i < kApplicationOverviewCounts.size(); ++i) {
    EXPECT_EQ(full.*kApplicationOverviewCounts[i].second, static_cast<int32_t>(100 + i))
        << kApplicationOverviewCounts[i].first;
  }
  EXPECT_EQ(full.allRouterNum, 100);
  EXPECT_EQ(full.errorSolarPowerNum, 141);

  ApplicationOverview expected;
  expected.allIpcNum = 3;
  expected.onlineIpcNum = 1;
  EXPECT_EQ(overview(R"({"error_code":0,"result":{"allIpcNum":3,"onlineIpcNum":true}})", 0), expected);
  EXPECT_EQ(overview(R"({"error_code":0,"result":{"allIpcNum":3,"onlineIpcNum":"2"}})", 302), ApplicationOverview{});
  EXPECT_EQ(overview(R"({"error_code":-20001,"result":{"allIpcNum":3}})", -20001), ApplicationOverview{});
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
