// The region, overview, media-search and stream-address exports through the
// C interface against the simulated platform: one table, each case starting
// from the seed world (tests/sim/world.json). Each case checks the code, the
// key fields of the C record (copied during the callback, since the library
// frees it afterwards) and, for the exports that change the world, the world
// the platform holds afterwards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/sdk_sim.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;
using test::kCamera;
using test::kOffline;
using test::kRecorder;
using test::kUnknown;

// The platform's failure codes, as its world gives them.
constexpr int32_t kIllegalParameter = -20107;
// Seen in two places: as the code of a whole call about one device, and as the errorCode of a
// single entry when a year search names several.
constexpr int32_t kNoSuchDevice = -20501;
// For a device that the platform knows but that is not online, as against kNoSuchDevice.
constexpr int32_t kDeviceOffline = -20571;

constexpr char kCameraMac[] = "AC:00:00:00:00:01";

// ---- the C records as JSON, for comparing with the world ----

json regionJson(const ZELSDKRegion& r) {
  // Starts as an object, so a region without counts compares equal to the world's {}. Because a
  // null pointer and an empty map would look alike then, devNumMapNull records the pointer
  // separately.
  json devNum = json::object();
  for (int32_t i = 0; i < r.devNumCount; ++i) {
    devNum[r.devNumMap[i].mapKey] = {{"totalDevNum", r.devNumMap[i].totalDevNum},
                                     {"totalDevOnlineNum", r.devNumMap[i].totalDevOnlineNum}};
  }
  return {{"regionId", r.regionId},
          {"regionName", r.regionName},
          {"order", r.order},
          {"regionLevel", r.regionLevel},
          {"parentId", r.parentId},
          {"hasChildren", r.hasChildren},
          {"regionType", r.regionType},
          {"totalDevNum", r.totalDevNum},
          {"totalDevOnlineNum", r.totalDevOnlineNum},
          {"devNumMap", devNum},
          {"devNumMapNull", r.devNumMap == nullptr}};
}

// The JSON holds copies of all strings and numbers, so it can be compared after the library has
// freed the list. With count 0 the items pointer is never touched.
json regionList(const void* data) {
  const auto* list = static_cast<const ZELSDKList*>(data);
  json out = json::array();
  for (int32_t i = 0; i < list->count; ++i) out.push_back(regionJson(static_cast<const ZELSDKRegion*>(list->items)[i]));
  return out;
}

// Keeps only the ids of the chain, in the delivered order; the other members of the ancestor
// regions are not compared.
json ancestorJson(const ZELSDKRegionAncestor& a) {
  json chain = json::array();
  for (int32_t i = 0; i < a.ancestors->count; ++i) {
    chain.push_back(static_cast<const ZELSDKRegion*>(a.ancestors->items)[i].regionId);
  }
  return {{"regionId", a.regionId}, {"ancestors", chain}};
}

// Produces the same five members as expectedEvents, so the two arrays can be compared whole, order
// included.
json eventList(const void* data) {
  const auto* list = static_cast<const ZELSDKList*>(data);
  json out = json::array();
  for (int32_t i = 0; i < list->count; ++i) {
    const auto& e = static_cast<const ZELSDKPlaybackEvent*>(list->items)[i];
    out.push_back({{"startTime", e.startTime},
                   {"endTime", e.endTime},
                   {"sourceType", e.sourceType},
                   {"sourceName", e.sourceName},
                   {"sourceId", e.sourceId}});
  }
  return out;
}

// ---- what the world says ----

json regionOf(const json& world, const std::string& id) {
  for (const auto& r : world["regions"]) {
    if (r["regionId"] == id) return r;
  }
  // Becomes a JSON null, which callers test with is_null() or by comparing with nullptr to see
  // that a region is gone.
  return nullptr;
}

// A region as the export must deliver it: the world's record, its counts
// only when they were asked for.
json expectedRegion(const json& r, bool withCounts) {
  // Without counts the export must deliver an empty map and zero totals even if the world has
  // devices in the region. Asked for counts, a region whose map is empty still expects a null
  // pointer.
  json devNum = withCounts ? r["devNumMap"] : json::object();
  return {{"regionId", r["regionId"]},
          {"regionName", r["regionName"]},
          {"order", r["order"]},
          {"regionLevel", r["regionLevel"]},
          {"parentId", r["parentId"]},
          {"hasChildren", r["hasChildren"] != 0},
          {"regionType", r["regionType"]},
          {"totalDevNum", withCounts ? r["totalDevNum"] : json(0)},
          {"totalDevOnlineNum", withCounts ? r["totalDevOnlineNum"] : json(0)},
          {"devNumMap", devNum},
          {"devNumMapNull", devNum.empty()}};
}

// The page the platform serves: regions chosen by pick, in (order, id) order.
json expectedPage(const json& world, const std::function<bool(const json&)>& pick, bool withCounts) {
  // Holds all regions that match, with no start or limit applied; a case about a later page picks
  // its part itself.
  std::vector<json> chosen;
  for (const auto& r : world["regions"]) {
    if (pick(r)) chosen.push_back(r);
  }
  // The order decides and the id breaks ties: of two regions with order 1, simregion0001 comes
  // before simregion0002.
  std::sort(chosen.begin(), chosen.end(), [](const json& a, const json& b) {
    return std::make_pair(a["order"].get<int>(), a["regionId"].get<std::string>()) <
           std::make_pair(b["order"].get<int>(), b["regionId"].get<std::string>());
  });
  json out = json::array();
  for (const auto& r : chosen) out.push_back(expectedRegion(r, withCounts));
  return out;
}

json deviceOf(const json& world, const std::string& qrCode) {
  for (const auto& d : world["devices"]) {
    if (d["qrCode"] == qrCode) return d;
  }
  // A JSON null for an unknown code, as in regionOf.
  return nullptr;
}

// The UTC day as yyyyMMdd: 1709596800 gives "20240305", and one second less gives "20240304".
std::string utcDay(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  // UTC and not local time, so the expected days do not change with the time zone of the machine
  // that runs the test.
  gmtime_r(&t, &parts);
  // Room for the eight digits and the terminator, with space to spare.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// The device's recordings of channel 1 on day (yyyyMMdd), as events.
json expectedEvents(const json& device, const std::string& day, bool humanOnly) {
  // Events stay in the order of the world's recordings, so the comparison also checks the order in
  // which the export lists them.
  json out = json::array();
  for (const auto& r : device["recordings"]) {
    // Only the start decides the day: a recording that runs past midnight belongs to the day it
    // began on.
    if (r["channelId"] != 1 || utcDay(r["startTime"].get<int64_t>()) != day) continue;
    // A recording that does not mention "human" counts as one without a person.
    if (humanOnly && !r.value("human", false)) continue;
    // Recordings stored by a recorder name it as their source, with type 1, its name and its id.
    // Others have type 0 and empty strings.
    const bool nvr = r.value("stored", "") == "nvr";
    out.push_back({{"startTime", r["startTime"]},
                   {"endTime", r["endTime"]},
                   {"sourceType", nvr ? 1 : 0},
                   {"sourceName", nvr ? device["deviceName"].get<std::string>() : ""},
                   {"sourceId", nvr ? device["deviceId"].get<std::string>() : ""}});
  }
  return out;
}

// ---- the table ----

struct ExportCase {
  // Also the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::function<int32_t(ZELSDKInstance*, ZELSDKCallback)> call;
  // For a code other than 0 the test expects null data, so such a case has no use for read.
  int32_t code;
  // The record's key fields, read during a successful callback; none: the
  // export delivers no data.
  std::function<json(const void* data)> read;
  // got is read's result (null without read); before and after are the
  // world around the call.
  std::function<void(const json& got, const json& before, const json& after)> check;
};

// A case compares with the world wherever it can and not with literals. The sizes checked beside
// such comparisons make sure that the seed really has something to compare, since two empty lists
// would be equal too.
const ExportCase kCases[] = {
    {"AddRegionUnderAParent",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKAddRegion(i, cb, "Dock 2", 0, "simregion0002"); }, 0,
     [](const void* data) { return regionJson(*static_cast<const ZELSDKRegion*>(data)); },
     [](const json& got, const json& before, const json& after) {
       const json added = regionOf(after, got["regionId"]);
       // Leaves the check when the region is missing: added is const, and a const JSON null must
       // not be indexed by key as the lines below do.
       ASSERT_FALSE(added.is_null()) << got;
       // The id must be new, not that of a region the seed already had.
       EXPECT_EQ(regionOf(before, got["regionId"]), nullptr);
       EXPECT_EQ(got["regionName"], "Dock 2");
       EXPECT_EQ(got["parentId"], "simregion0002");
       // One level below its parent, computed from the parent's level before the call.
       EXPECT_EQ(got["regionLevel"], regionOf(before, "simregion0002")["regionLevel"].get<int>() + 1);
       EXPECT_EQ(got["regionLevel"], added["regionLevel"]);
       // The call passed order 0, so no fixed number is expected, only that the record and the
       // world agree.
       EXPECT_EQ(got["order"], added["order"]);
       EXPECT_EQ(added["regionName"], "Dock 2");
       EXPECT_EQ(added["parentId"], "simregion0002");
     }},
    {"EditRegionRenames",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKEditRegion(i, cb, "Front office", "simregion0001"); }, 0,
     nullptr,
     [](const json&, const json&, const json& after) {
       // The export delivers no record, so the world afterwards is what shows the new name.
       EXPECT_EQ(regionOf(after, "simregion0001")["regionName"], "Front office");
     }},
    {"DeleteRegionTakesItsSubtree",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKDeleteRegion(i, cb, "simregion0002"); }, 0, nullptr,
     [](const json&, const json& before, const json& after) {
       // Shows that the child existed before, so that its absence afterwards means something.
       EXPECT_FALSE(regionOf(before, "simregion0003").is_null());
       EXPECT_EQ(regionOf(after, "simregion0002"), nullptr);
       EXPECT_EQ(regionOf(after, "simregion0003"), nullptr);
       EXPECT_FALSE(regionOf(after, "simregion0001").is_null());
       // The recorder itself is kept; it only loses its region, which becomes "".
       EXPECT_EQ(deviceOf(after, kRecorder)["regionId"], "");
     }},
    {"DeleteRegionOfAnUnknownIdFails",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKDeleteRegion(i, cb, "simregion9999"); }, kIllegalParameter,
     nullptr,
     [](const json&, const json& before, const json& after) { EXPECT_EQ(after["regions"], before["regions"]); }},
    {"DeleteAllRegionEmptiesTheTree", [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKDeleteAllRegion(i, cb); },
     0, nullptr,
     [](const json&, const json& before, const json& after) {
       // The seed's three regions, checked so that the empty tree is a result of the call.
       EXPECT_EQ(before["regions"].size(), 3u);
       EXPECT_TRUE(after["regions"].empty());
     }},
    {"SwitchRegionOrderSwapsTheOrders",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKSwitchRegionOrder(i, cb, "simregion0001", "simregion0002");
     },
     0, nullptr,
     [](const json&, const json& before, const json& after) {
       // Each region is compared with the other one's order from before the call, so a call that
       // changed only one of them fails.
       EXPECT_EQ(regionOf(after, "simregion0001")["order"], regionOf(before, "simregion0002")["order"]);
       EXPECT_EQ(regionOf(after, "simregion0002")["order"], regionOf(before, "simregion0001")["order"]);
     }},
    {"RegionAncestorIsTheChainAbove",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetRegionAncestor(i, cb, "simregion0003"); }, 0,
     [](const void* data) { return ancestorJson(*static_cast<const ZELSDKRegionAncestor*>(data)); },
     [](const json& got, const json& before, const json&) {
       // The chain leaves out the region asked about. Its parent is a root, so the chain has this
       // one entry.
       EXPECT_EQ(got,
                 json({{"regionId", "simregion0003"}, {"ancestors", {regionOf(before, "simregion0003")["parentId"]}}}));
     }},
    {"BatchRegionAncestorHasOneEntryPerRegion",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       // A local array that is gone once this function returns, while the answer comes later: the
       // export has to take the ids during the call.
       const char* ids[] = {"simregion0003", "simregion0001"};
       return ZELSDKBatchGetRegionAncestor(i, cb, ids, 2);
     },
     0,
     [](const void* data) {
       const auto* list = static_cast<const ZELSDKList*>(data);
       json out = json::object();
       for (int32_t k = 0; k < list->count; ++k) {
         const json one = ancestorJson(static_cast<const ZELSDKRegionAncestor*>(list->items)[k]);
         // Keyed by region id, so the order of the batch's entries is not part of the check.
         out[one["regionId"].get<std::string>()] = one["ancestors"];
       }
       return out;
     },
     [](const json& got, const json&, const json&) {
       // The root region has no ancestors but still has an entry, with an empty chain.
       EXPECT_EQ(got, json({{"simregion0003", {"simregion0002"}}, {"simregion0001", json::array()}}));
     }},
    {"PagedRootRegionsWithDeviceCounts",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetPagedRootRegions(i, cb, 0, 10, 1); }, 0, regionList,
     [](const json& got, const json& before, const json&) {
       // Roots are the regions whose parent is "". The limit of 10 is more than there are, so the
       // whole list is expected.
       EXPECT_EQ(got, expectedPage(
                          before, [](const json& r) { return r["parentId"] == ""; }, true));
       // Stops here on another size, because the next checks index both entries.
       ASSERT_EQ(got.size(), 2u);
       // The head office holds both cameras, one of them offline.
       EXPECT_EQ(got[0]["devNumMap"], json({{"ipc", {{"totalDevNum", 2}, {"totalDevOnlineNum", 1}}}}));
       EXPECT_TRUE(got[1]["hasChildren"]);
     }},
    {"PagedRootRegionsSecondPage",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetPagedRootRegions(i, cb, 1, 1, 1); }, 0, regionList,
     [](const json& got, const json& before, const json&) {
       const json all = expectedPage(
           before, [](const json& r) { return r["parentId"] == ""; }, true);
       // Start 1 and limit 1 skip the first root and take one region, so exactly the second of the
       // full list is expected.
       EXPECT_EQ(got, json::array({all[1]}));
     }},
    {"PagedRegionChildrenWithoutCounts",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKGetPagedRegionChildren(i, cb, "simregion0002", 0, 10, 0);
     },
     0, regionList,
     [](const json& got, const json& before, const json&) {
       // The last argument of the call was 0, so the counts must be absent even where the world
       // has them.
       EXPECT_EQ(got, expectedPage(
                          before, [](const json& r) { return r["parentId"] == "simregion0002"; }, false));
       EXPECT_EQ(got.size(), 1u);
     }},
    {"PagedRegionChildrenOfAnUnknownRegionFails",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetPagedRegionChildren(i, cb, "nowhere", 0, 10, 0); },
     kIllegalParameter, nullptr, nullptr},
    {"RegionByNameLikeIgnoresCase",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetRegionByNameLike(i, cb, "WARE", 0, 10, 1); }, 0,
     regionList,
     [](const json& got, const json& before, const json&) {
       // Searched in capitals, yet the warehouse region must be the only match, with its counts
       // because they were asked for.
       EXPECT_EQ(got, json::array({expectedRegion(regionOf(before, "simregion0002"), true)}));
     }},
    {"ApplicationOverviewCountsEveryDeviceAndChannel",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKGetApplicationOverview(i, cb); }, 0,
     [](const void* data) {
       const auto& o = *static_cast<const ZELSDKApplicationOverview*>(data);
       return json({{"ipc", {o.allIpcNum, o.onlineIpcNum, o.errorIpcNum}},
                    {"nvr", {o.allNvrNum, o.onlineNvrNum, o.errorNvrNum}},
                    {"router", {o.allRouterNum, o.onlineRouterNum, o.errorRouterNum}}});
     },
     [](const json& got, const json& before, const json&) {
       // Each triple is all, online, error, in the order in which the reader builds it from the
       // record.
       json want = {{"ipc", {0, 0, 0}}, {"nvr", {0, 0, 0}}, {"router", {0, 0, 0}}};
       auto count = [&](const std::string& type, bool online) {
         std::string kind = type;
         // The world's device types are brought to lower case to match the keys of want.
         std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
         // Types other than these three are not counted. Without the check, indexing would add a
         // new member to want.
         if (!want.contains(kind)) return;
         want[kind][0] = want[kind][0].get<int>() + 1;
         // What is not online counts as an error, so the second and third numbers always add up to
         // the first.
         want[kind][online ? 1 : 2] = want[kind][online ? 1 : 2].get<int>() + 1;
       };
       for (const auto& d : before["devices"]) {
         count(d["deviceType"], d.value("online", true));
         // Channels are counted like devices of their own type, beside the recorder that holds
         // them. A missing "online" means online, for both.
         for (const auto& c : d.value("channels", json::array())) count(c["deviceType"], c.value("online", true));
       }
       EXPECT_EQ(got, want);
       EXPECT_EQ(got["ipc"], json({4, 2, 2}));  // two cameras and the recorder's two channels
     }},
    {"SearchYearListsTheRecordingDaysAndTheUnknown",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       // Zero-filled, so the second device, which sets no MAC, passes an empty string. Like the
       // ids of the batch case, the array lives only during the call.
       ZELSDKVideoDeviceID devices[2]{};
       std::strcpy(devices[0].qrCode, kCamera);
       std::strcpy(devices[0].mac, kCameraMac);
       devices[0].channelId = 1;
       // An unknown device among known ones does not fail the call: its code is still 0 and the
       // device is reported among the failed items.
       std::strcpy(devices[1].qrCode, kUnknown);
       devices[1].channelId = 1;
       return ZELSDKSearchYear(i, cb, devices, 2, "2024");
     },
     0,
     [](const void* data) {
       const auto& r = *static_cast<const ZELSDKSearchYearResult*>(data);
       json found = json::array();
       for (int32_t k = 0; k < r.count; ++k) {
         json dates = json::array();
         for (int32_t d = 0; d < r.items[k].dateCount; ++d) dates.push_back(r.items[k].dates[d]);
         found.push_back({{"qrCode", r.items[k].qrCode}, {"channelId", r.items[k].channelId}, {"dates", dates}});
       }
       // Read apart from the found items, as the record has a list and a count for each kind.
       json failed = json::array();
       for (int32_t k = 0; k < r.failCount; ++k) {
         failed.push_back({{"qrCode", r.failItems[k].qrCode}, {"errorCode", r.failItems[k].errorCode}});
       }
       return json({{"found", found}, {"failed", failed}});
     },
     [](const json& got, const json& before, const json&) {
       std::vector<std::string> days;
       // Kept in a variable because the loop refers into it; a temporary would be gone before the
       // first round.
       const json camera = deviceOf(before, kCamera);
       for (const auto& r : camera["recordings"]) {
         const std::string day = utcDay(r["startTime"].get<int64_t>());
         // rfind at position 0 tests for the prefix. The export lists days without the year, so
         // "20240305" becomes "0305".
         if (r["channelId"] == 1 && day.rfind("2024", 0) == 0) days.push_back(day.substr(4));
       }
       std::sort(days.begin(), days.end());
       // Sorted first because unique only drops equal neighbours. The camera has two recordings on
       // 20240305, which must give one day.
       days.erase(std::unique(days.begin(), days.end()), days.end());
       EXPECT_EQ(got["found"], json::array({{{"qrCode", kCamera}, {"channelId", 1}, {"dates", days}}}));
       EXPECT_EQ(days.size(), 2u);
       EXPECT_EQ(got["failed"], json::array({{{"qrCode", kUnknown}, {"errorCode", kNoSuchDevice}}}));
     }},
    {"SearchVideoListsTheDaysRecordings",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKSearchVideo(i, cb, kCamera, kCameraMac, 1, "20240305", 0, 9);
     },
     0, eventList,
     [](const json& got, const json& before, const json&) {
       EXPECT_EQ(got, expectedEvents(deviceOf(before, kCamera), "20240305", false));
       // Guards the comparison above: with no recordings on that day both sides would be empty and
       // equal.
       EXPECT_EQ(got.size(), 2u);
     }},
    {"SearchVideoOfARecordersChannelNamesTheRecorder",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKSearchVideo(i, cb, kRecorder, "AC:00:00:00:00:03", 1, "20240305", 0, 9);
     },
     0, eventList,
     [](const json& got, const json& before, const json&) {
       EXPECT_EQ(got, expectedEvents(deviceOf(before, kRecorder), "20240305", false));
       ASSERT_EQ(got.size(), 1u);
       // This channel's recording is stored by the recorder, so the source type is 1 where a
       // camera's own would have 0.
       EXPECT_EQ(got[0]["sourceType"], 1);
     }},
    {"SearchVideoOfAnUnknownDeviceFails",
     [](ZELSDKInstance* i, ZELSDKCallback cb) { return ZELSDKSearchVideo(i, cb, kUnknown, "", 1, "20240305", 0, 9); },
     kNoSuchDevice, nullptr, nullptr},
    {"HumanDetectionSearchKeepsOnlyHumanRecordings",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKSearchHumanDetectionVideo(i, cb, kCamera, kCameraMac, 1, "20240305");
     },
     0, eventList,
     [](const json& got, const json& before, const json&) {
       EXPECT_EQ(got, expectedEvents(deviceOf(before, kCamera), "20240305", true));
       // One of the two recordings that SearchVideoListsTheDaysRecordings finds on the same day.
       EXPECT_EQ(got.size(), 1u);
     }},
    {"StreamAddressNamesTheDeviceAndChannel",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       return ZELSDKGetStreamRequestUrl(i, cb, kCamera, kCameraMac, "video", 1, 1);
     },
     0, [](const void* data) { return json(static_cast<const char*>(data)); },
     [](const json& got, const json& before, const json&) {
       // The cloud's own relay request path, which a relay client asks.
       const std::string prefix = "https://localhost:";
       // The address is checked from both ends; the port between them is left open. The device is
       // named by its deviceId from the world, not by the QR code that was passed.
       const std::string rest = "/vms/open/webServer/v1/requestRelayUrl?deviceId=" +
                                deviceOf(before, kCamera)["deviceId"].get<std::string>() +
                                "&channelId=1&streamType=video&resolution=1&clientType=WindowsSDKClient";
       const std::string text = got.get<std::string>();
       EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
       // The length is compared first, since the subtraction is unsigned and would wrap for a text
       // shorter than rest.
       EXPECT_TRUE(text.size() > rest.size() && text.compare(text.size() - rest.size(), rest.size(), rest) == 0)
           << text;
     }},
    {"StreamAddressOfAnOfflineDeviceFails",
     [](ZELSDKInstance* i, ZELSDKCallback cb) {
       // The device exists but is offline, so the failure comes as kDeviceOffline through the
       // callback and not as a refusal of the call itself.
       return ZELSDKGetStreamRequestUrl(i, cb, kOffline, "AC:00:00:00:00:02", "video", 1, 1);
     },
     kDeviceOffline, nullptr, nullptr},
};

// GoogleTest finds this by the argument's type and prints the case's name; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class RegionMediaExportsPeerTest : public test::SdkSimTest, public ::testing::WithParamInterface<ExportCase> {
 protected:
  void SetUp() override {
    // Comes first because the reset below needs the simulator's control port.
    test::SdkSimTest::SetUp();
    // Every case starts from the seed, whatever the cases before it changed.
    ASSERT_EQ(vnet::gateway::test::simControl(ControlPort(), "POST", "/__sim/reset?world=1")["error_code"], 0);
    instance_ = ZELSDKCreateInstance();
  }
  void TearDown() override {
    // The instance goes before the base fixture is torn down, in the reverse order of SetUp.
    ZELSDKDestroyInstance(instance_);
    test::SdkSimTest::TearDown();
  }
  ZELSDKInstance* instance_ = nullptr;
};

TEST_P(RegionMediaExportsPeerTest, CodeAndRecordFollowTheWorld) {
  const ExportCase& c = GetParam();
  // Taken before the call, since an export may change the world at once.
  const json before = World();
  json got;
  CallbackRecorder recorder([&](void* data) {
    // A case without a reader leaves got as JSON null.
    if (c.read) got = c.read(data);
  });
  // An assertion, as no callback would come for a call that was not posted.
  ASSERT_GT(c.call(instance_, recorder.Callback()), 0);
  ASSERT_TRUE(recorder.WaitOnce());
  EXPECT_EQ(recorder.thread(), "ServiceGateway");
  // Also an assertion: the check of a case is written for the expected code and may index into
  // got.
  ASSERT_EQ(recorder.code(), c.code);
  // Data comes with a record to read, and never with a failure.
  EXPECT_EQ(recorder.dataNull(), c.code != 0 || !c.read);
  // The platform took the request as well formed and signed right; only an
  // unknown region is its refusal.
  EXPECT_EQ(Requests().back()["refused"].is_null(), c.code != kIllegalParameter) << Requests().back()["refused"];
  // The world is fetched again only now, after the callback, when the platform has answered and
  // any change has been made.
  if (c.check) c.check(got, before, World());
}

INSTANTIATE_TEST_SUITE_P(AgainstTheSeedWorld, RegionMediaExportsPeerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExportCase>& param) {
                           // GoogleTest builds the test's full name from this, so a single case
                           // can be chosen by its name in a filter.
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vsdk
