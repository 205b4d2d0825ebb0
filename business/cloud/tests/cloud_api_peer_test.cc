// The cloud operations end to end: builders, the process's gateway context,
// the cloud API service's signing and its HTTPS client, over loopback TLS to
// the simulated platform, which recomputes every signature, refuses a body
// that is not canonical JSON and answers from its world file.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "business/cloud/device_list.h"
#include "business/cloud/media.h"
#include "business/cloud/region.h"
#include "business/cloud/tests/cloud_api_sim.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using zeltest::Completed;

class CloudApiTest : public test::CloudApiSimTest {};

TEST_F(CloudApiTest, RegionPageHoldsTheRegionAnEarlierAddMade) {
  Completed added;
  int32_t code = 99;
  std::string newId;
  int32_t level = 0;
  region::addRegion("Dock 9", 0, "simregion0002", [&](int32_t c, const std::string& id, int32_t l, int32_t) {
    code = c;
    newId = id;
    level = l;
    added.Mark();
  });
  ASSERT_TRUE(added.Wait());
  ASSERT_EQ(code, 0);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(added.thread(), "ServiceGateway");

  Completed paged;
  std::vector<region::Region> children;
  int32_t total = 0;
  region::getPagedRegionChildren("simregion0002", 0, 20, 1,
                                 [&](int32_t c, int32_t t, const std::vector<region::Region>& list) {
                                   code = c;
                                   total = t;
                                   children = list;
                                   paged.Mark();
                                 });
  ASSERT_TRUE(paged.Wait());
  ASSERT_EQ(code, 0);
  EXPECT_EQ(total, 2);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1].regionId, newId);
  EXPECT_EQ(children[1].regionName, "Dock 9");
  EXPECT_EQ(children[1].parentId, "simregion0002");
  // The warehouse's NVR sits in the loading bay, the first child.
  EXPECT_EQ(children[0].devNumMap.at("nvr").totalDevOnlineNum, 1);

  Completed root;
  region::getPagedRootRegions(0, 20, 1, [&](int32_t c, int32_t t, const std::vector<region::Region>& list) {
    code = c;
    total = t;
    children = list;
    root.Mark();
  });
  ASSERT_TRUE(root.Wait());
  ASSERT_EQ(code, 0);
  ASSERT_EQ(total, 2);
  EXPECT_EQ(children[1].hasChildren, 1);
  EXPECT_EQ(children[0].totalDevNum, 2);
  ExpectAllAccepted(3);
  EXPECT_EQ(Requests()[0]["body"], R"({"parentId":"simregion0002","regionName":"Dock 9"})");
}

TEST_F(CloudApiTest, DeviceListsAndVideoSearchReturnTheWorldsDevicesAndSegments) {
  Completed listed;
  int32_t code = 99;
  int32_t total = 0;
  std::vector<device::Device> devices;
  device::DeviceFilterOr byName;
  byName.deviceNameLike = "o";  // every seed device's name holds an "o"
  device::getDeviceListInProjectApplication(0, 20, {}, byName, {{5, 1}},
                                            [&](int32_t c, int32_t t, const std::vector<device::Device>& d) {
                                              code = c;
                                              total = t;
                                              devices = d;
                                              listed.Mark();
                                            });
  ASSERT_TRUE(listed.Wait());
  ASSERT_EQ(code, 0);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(devices.size(), 3u);
  // Sorted by name, descending.
  EXPECT_EQ(devices[0].deviceName, "Warehouse recorder");
  EXPECT_EQ(devices[0].deviceType, "NVR");
  EXPECT_EQ(devices[1].deviceName, "Front gate");
  EXPECT_EQ(devices[1].qrCode, "SIMQR000000000001");
  EXPECT_EQ(devices[1].deviceStatus, 1);
  EXPECT_EQ(devices[1].regionName, "Head office");
  EXPECT_EQ(devices[2].deviceStatus, 0);

  Completed searched;
  int32_t userId = 0;
  std::vector<media::PlaybackEvent> videos;
  media::searchVideo("SIMQR000000000001", "", 1, "20240305", 0, 99,
                     [&](int32_t c, int32_t u, const std::vector<media::PlaybackEvent>& v) {
                       code = c;
                       userId = u;
                       videos = v;
                       searched.Mark();
                     });
  ASSERT_TRUE(searched.Wait());
  ASSERT_EQ(code, 0);
  EXPECT_EQ(userId, 20240305);
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0].startTime, 1709596800);
  EXPECT_EQ(videos[0].endTime, 1709600400);
  EXPECT_EQ(videos[1].videoType, (std::vector<int32_t>{2, 20}));

  Completed years;
  std::vector<media::DeviceVideoInfo> days;
  std::vector<device::VideoDeviceFailInfo> failed;
  media::searchYear(
      {{"", "AC:00:00:00:00:01", 1}, {"NOSUCHDEVICE00001", "", 1}}, "2024",
      [&](int32_t c, const std::vector<media::DeviceVideoInfo>& d, const std::vector<device::VideoDeviceFailInfo>& f) {
        code = c;
        days = d;
        failed = f;
        years.Mark();
      });
  ASSERT_TRUE(years.Wait());
  ASSERT_EQ(code, 0);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].dates, (std::vector<std::string>{"0305", "0402"}));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].qrCode, "NOSUCHDEVICE00001");
  EXPECT_EQ(failed[0].errorCode, -20501);

  Completed overview;
  device::ApplicationOverview counts;
  device::getApplicationOverview([&](int32_t c, const device::ApplicationOverview& o) {
    code = c;
    counts = o;
    overview.Mark();
  });
  ASSERT_TRUE(overview.Wait());
  ASSERT_EQ(code, 0);
  EXPECT_EQ(counts.allIpcNum, 4);
  EXPECT_EQ(counts.onlineNvrNum, 1);

  Completed channels;
  device::getChannelDeviceList(
      "SIMQR000000000003", "",
      [&](int32_t c, int32_t n, int32_t connected, const std::vector<device::ChannelDevice>& l) {
        EXPECT_EQ(c, 0);
        EXPECT_EQ(n, 8);
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(l.size(), 2u);
        channels.Mark();
      });
  ASSERT_TRUE(channels.Wait());

  Completed address;
  media::requestStreamUrl("SIMQR000000000001", "", media::kWindowsSdkClientType, "video", 1, 1,
                          [&](int32_t c, const std::string& url) {
                            EXPECT_EQ(c, 0);
                            // The cloud's own relay request path, which a relay client asks.
                            EXPECT_EQ(url, "https://localhost:" + std::to_string(Port("cloud-api")) +
                                               "/vms/open/webServer/v1/requestRelayUrl?deviceId=simdev0001&"
                                               "channelId=1&streamType=video&resolution=1&clientType=WindowsSDKClient");
                            address.Mark();
                          });
  ASSERT_TRUE(address.Wait());
  ExpectAllAccepted(6);
  // The overview carries no body of its own: the service sends "{}".
  EXPECT_EQ(Requests()[3]["body"], "{}");
}

TEST_F(CloudApiTest, RefusalsReachTheCompletionWithTheDefaults) {
  // A wrong secret: the platform refuses the signature with -20001.
  SetKeys("not-the-secret");
  Completed refused;
  region::getPagedRootRegions(0, 20, 1, [&](int32_t c, int32_t t, const std::vector<region::Region>& list) {
    EXPECT_EQ(c, -20001);
    EXPECT_EQ(t, 0);
    EXPECT_TRUE(list.empty());
    refused.Mark();
  });
  ASSERT_TRUE(refused.Wait());
  EXPECT_EQ(Requests().at(0)["status"], 401);

  // A body that is not UTF-8 never reaches the platform.
  SetKeys(test::kSimSecretKey);
  ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
  Completed local;
  region::editRegion("bad\xff", "simregion0001", [&](int32_t c) {
    EXPECT_EQ(c, kErrBodyNotUtf8);
    local.Mark();
  });
  ASSERT_TRUE(local.Wait());
  Completed cleared;
  region::deleteAllRegion([&](int32_t c) {
    EXPECT_EQ(c, 0);
    cleared.Mark();
  });
  ASSERT_TRUE(cleared.Wait());
  ExpectAllAccepted(1);
  EXPECT_EQ(Requests()[0]["body"], "null");
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
