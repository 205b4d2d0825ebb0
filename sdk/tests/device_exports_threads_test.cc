/*
 * Drives the device exports of the C interface against a scripted cloud and checks both
 * directions: the JSON request each call sends and the C records its callback delivers. A test
 * scripts an answer by path, makes the call through Run with a recorder, then compares the
 * returned request body and the copied records. The script has to be in place before Run, since
 * the request is answered during it. Most tests walk a table of cases, so one loop body holds
 * several exports or argument sets to the same rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "business/cloud/device_list.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;

// Each path serves both to script the answer and to recognise the request, so a wrong path here
// would leave the export with an answer the test did not choose.
constexpr char kProjectList[] = "/wexa/open/deviceManager/v1/getDeviceListInProjectApplication";
constexpr char kDeviceAppList[] = "/wexa/open/deviceManager/v1/getDeviceListInDeviceApplication";

// Checks that every byte from the first NUL up to width is zero. In a width of 8, "short" has
// bytes 5 to 7 checked. Text that fills the whole width has no tail, so the loop does not run and
// the result is true: this tests the filling, not the termination.
bool tailZero(const char* text, size_t width) {
  for (size_t i = strnlen(text, width); i < width; ++i) {
    if (text[i] != 0) return false;
  }
  return true;
}

// n copies of a two-byte character: a cut at an odd width falls inside one.
std::string twoByteText(size_t n) {
  std::string text;
  // Every character starts at an even offset, so a cut after an even number of bytes keeps whole
  // characters and an odd one splits the last.
  for (size_t i = 0; i < n; ++i) text += "\xC3\xA9";  // U+00E9
  return text;
}

// What a list callback delivered, kept in the test's own memory. The starting count of -1 cannot
// be mistaken for an empty list, which has count 0.
struct ListCopy {
  int32_t count = -1;
  bool itemsNull = false;
  std::vector<ZELSDKDevice> devices;
};

// Copies a delivered list, so that the checks after Run do not touch the export's own data. The
// cast from void* is unchecked: Item has to be the record type that the called export delivers.
template <typename Item>
void copyList(void* data, int32_t& count, bool& itemsNull, std::vector<Item>& items) {
  const auto* list = static_cast<const ZELSDKList*>(data);
  count = list->count;
  itemsNull = list->items == nullptr;
  const auto* first = static_cast<const Item*>(list->items);
  // An empty list has null items and count 0, which makes an empty range here and clears the
  // vector. Null items are valid only with that count.
  items.assign(first, first + list->count);
}

// Adds nothing of its own. The cloud, Run, LastPath and FailureCode used below all come from the
// base fixture.
class DeviceExportsTest : public test::FakeCloudTest {};

TEST_F(DeviceExportsTest, DevicePagesBecomeZeroFilledRecordsCutAtTheirWidths) {
  const std::string longName(300, 'n');
  const std::string region = twoByteText(100);  // 200 bytes into 128
  // The first device sets every field that is checked, three of them with more text than fits. The
  // second has only two keys, to show what the fields of missing keys hold. The total differs from
  // the number of devices on purpose.
  const json page = {{"error_code", 0},
                     {"result",
                      {{"total", 7},
                       {"list",
                        {{{"qrCode", "QR1"},
                          {"deviceName", longName},
                          {"deviceType", "IPC"},
                          {"deviceStatus", 1},
                          {"openType", 2},
                          {"openStatus", 3},
                          {"deviceModel", std::string(450, 'm')},
                          {"ip", "10.0.0.1"},
                          {"mac", "AC:00:00:00:00:01"},
                          {"regionName", region},
                          {"regionId", "r1"},
                          {"channelId", 4},
                          {"parentMac", "AC:00:00:00:00:09"},
                          {"parentQrCode", "PQR"}},
                         {{"qrCode", "QR2"}, {"deviceName", "short"}}}}}}};
  // Both list exports get the same page and must deliver the same records, so a case holds only
  // what differs: the path and the call.
  struct Case {
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
  };
  const Case cases[] = {
      {kProjectList,
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceListInProjectApplication(nullptr, cb, 0, 20, nullptr); }},
      {kDeviceAppList,
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceListInDeviceApplication(nullptr, cb, 0, 20, 1, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    // Scripted again on each pass, and replaced further down by the empty page for the same path.
    cloud_.service().Script(c.path, page.dump());
    ListCopy copy;
    CallbackRecorder recorder([&](void* data) { copyList(data, copy.count, copy.itemsNull, copy.devices); });
    Run(c.call, recorder);
    EXPECT_EQ(recorder.thread(), "ServiceGateway");
    // Fatal on failure, like the count check below, because without a delivered list devices[0]
    // would not exist.
    ASSERT_EQ(recorder.code(), 0) << c.path;
    EXPECT_EQ(LastPath(), c.path);
    ASSERT_EQ(copy.count, 2) << c.path;  // the page, not the total
    const ZELSDKDevice& d = copy.devices[0];
    EXPECT_STREQ(d.qrCode, "QR1");
    // 127 of the 300 bytes survive: the array keeps its last byte for the NUL.
    EXPECT_EQ(std::string(d.deviceName), longName.substr(0, 127));
    EXPECT_STREQ(d.deviceType, "IPC");
    EXPECT_EQ(d.deviceStatus, 1);
    EXPECT_EQ(d.openType, 2);
    EXPECT_EQ(d.openStatus, 3);
    // The same rule at another width: 450 bytes are cut to 399 and a NUL.
    EXPECT_EQ(std::string(d.deviceModel), std::string(399, 'm'));
    EXPECT_STREQ(d.ip, "10.0.0.1");
    EXPECT_STREQ(d.mac, "AC:00:00:00:00:01");
    // 127 bytes would fit beside the NUL, but that is 63 characters and half of the 64th. The cut
    // steps back to 63 * 2 = 126 bytes.
    EXPECT_EQ(std::string(d.regionName), region.substr(0, 126));  // never half a character
    EXPECT_STREQ(d.regionId, "r1");
    EXPECT_EQ(d.channelId, 4);
    EXPECT_STREQ(d.parentMac, "AC:00:00:00:00:09");
    EXPECT_STREQ(d.parentQrCode, "PQR");
    const ZELSDKDevice& shortOne = copy.devices[1];
    EXPECT_STREQ(shortOne.deviceName, "short");
    // sizeof needs the array member itself, as a pointer would give the wrong width. The next two
    // fields have no key in the second device, so their text is empty and the check covers the
    // whole array.
    EXPECT_TRUE(tailZero(shortOne.deviceName, sizeof shortOne.deviceName));
    EXPECT_TRUE(tailZero(shortOne.regionName, sizeof shortOne.regionName));
    EXPECT_TRUE(tailZero(shortOne.parentQrCode, sizeof shortOne.parentQrCode));
    // The cut text ends at 126, so bytes 126 and 127 must both be zero, with no stray first byte
    // of the split character.
    EXPECT_TRUE(tailZero(d.regionName, sizeof d.regionName));

    cloud_.service().Script(c.path, R"({"error_code":0,"result":{"total":0,"list":[]}})");
    ListCopy empty;
    CallbackRecorder none([&](void* data) { copyList(data, empty.count, empty.itemsNull, empty.devices); });
    Run(c.call, none);
    EXPECT_FALSE(none.dataNull());  // an empty page is still a list
    EXPECT_EQ(empty.count, 0);
    EXPECT_TRUE(empty.itemsNull);
  }
}

// A type list is sent only with a non-null array and a positive count. Counts of 0 and -3 and a
// null array with count 4 must all leave the key out, while hasChild is sent even when it is 0.
TEST_F(DeviceExportsTest, DeviceApplicationListSendsItsTypesOnlyWhenThereAreAny) {
  const char* types[] = {"IPC", "NVR"};
  struct Case {
    int hasChild;
    const char** types;
    int count;
    json filterAnd;
  };
  const Case cases[] = {
      {1, types, 2, {{"hasChild", 1}, {"deviceTypeList", {"IPC", "NVR"}}}},
      {0, types, 1, {{"hasChild", 0}, {"deviceTypeList", {"IPC"}}}},
      {0, types, 0, {{"hasChild", 0}}},
      {0, types, -3, {{"hasChild", 0}}},
      {1, nullptr, 4, {{"hasChild", 1}}},  // no array: no types
  };
  for (const Case& c : cases) {
    CallbackRecorder recorder;
    const json body = Run(
        [&](ZELSDKCallback cb) {
          return ZELSDKGetDeviceListInDeviceApplication(nullptr, cb, 5, 10, c.hasChild, c.types, c.count);
        },
        recorder);
    // The whole body is compared, so an extra key, such as an empty deviceTypeList, fails the
    // case. Start and limit differ so that a swap would show.
    EXPECT_EQ(body, json({{"start", 5}, {"limit", 10}, {"filterAnd", c.filterAnd}})) << c.count;
  }
}

// A filter that sets nothing: every string empty, no types, no sort.
ZELSDKProjectDeviceFilter emptyFilter() {
  ZELSDKProjectDeviceFilter filter;
  std::memset(&filter, 0, sizeof filter);
  // Zeroing is not enough for these two fields, because 0 is a real condition in both and would be
  // sent. The values -1 and 2 stand for no condition.
  filter.deviceStatus = -1;
  filter.hasChild = 2;
  return filter;
}

// Covers how the filter struct is split over the request: exact conditions go into filterAnd, the
// "Like" texts into filterOr and the sort keys into sort, in their given order.
TEST_F(DeviceExportsTest, ProjectFilterBecomesTheQueryConditionsAndSortKeys) {
  ZELSDKProjectDeviceFilter full = emptyFilter();
  std::strcpy(full.regionId, "r1");
  // Zero must still be sent as a condition; only the value from emptyFilter leaves it out.
  full.deviceStatus = 0;
  std::strcpy(full.ipFloor, "10.0.0.1");
  std::strcpy(full.ipCeilling, "10.0.0.9");
  full.hasChild = 1;
  // Fills all 32 slots, T0 to T31, so that the count of 40 set next asks for more than the array
  // holds.
  for (int i = 0; i < 32; ++i) std::snprintf(full.deviceTypeList[i], sizeof full.deviceTypeList[i], "T%d", i);
  full.deviceTypeCount = 40;  // at most 32 are read
  std::strcpy(full.deviceNameLike, "gate");
  std::strcpy(full.deviceModelLike, "ZC");
  std::strcpy(full.ipLike, "10.0");
  std::memset(full.macLike, 'a', sizeof full.macLike);  // no NUL: read to the array's end
  std::strcpy(full.regionNameLike, "office");
  // 5, 3, 1 and 4 come out as deviceName, ip, deviceType and mac. 9 names no field: it must come
  // out as an empty name and keep its place in the order, not be dropped.
  const int32_t fields[5] = {5, 3, 1, 9, 4};
  for (int i = 0; i < 5; ++i) {
    full.sortField[i] = fields[i];
    // Alternates the direction: entries 0, 2 and 4 are "asc", 1 and 3 are "desc".
    full.sortDesc[i] = i % 2;
  }
  full.sortCount = 7;  // at most 5 are read
  json allTypes = json::array();
  for (int i = 0; i < 32; ++i) allTypes.push_back("T" + std::to_string(i));

  // The cases keep pointers to these filters, so they have to outlive the loop.
  const ZELSDKProjectDeviceFilter nothing = emptyFilter();
  ZELSDKProjectDeviceFilter twoKeys = emptyFilter();
  twoKeys.sortCount = 2;
  twoKeys.sortField[0] = 5;
  twoKeys.sortField[1] = 3;
  twoKeys.sortDesc[1] = 1;

  // A negative count must act like 0: no types and no sort, not a huge unsigned number.
  ZELSDKProjectDeviceFilter negative = emptyFilter();
  negative.deviceTypeCount = -1;
  negative.sortCount = -1;

  struct Case {
    const char* what;
    const ZELSDKProjectDeviceFilter* filter;
    json filterAnd;  // null or {} both mean "no condition"
    json filterOr;
    json sort;  // null: no "sort"
  };
  // A null filter is not the same as an empty one: null sends hasChild 0, while a filter with
  // nothing set sends no condition at all.
  const Case cases[] = {
      {"no filter", nullptr, {{"hasChild", 0}}, json(), json()},
      {"nothing set", &nothing, json(), json(), json()},
      {"two sort keys", &twoKeys, json(), json(),
       json::array({json::array({"deviceName", "asc"}), json::array({"ip", "desc"})})},
      {"negative counts", &negative, json(), json(), json()},
      {"everything set",
       &full,
       {{"regionId", "r1"},
        {"deviceStatus", 0},
        {"ipFloor", "10.0.0.1"},
        {"ipCeilling", "10.0.0.9"},
        {"hasChild", 1},
        {"deviceTypeList", allTypes}},
       {{"deviceNameLike", "gate"},
        {"deviceModelLike", "ZC"},
        {"ipLike", "10.0"},
        {"macLike", std::string(33, 'a')},
        {"regionNameLike", "office"}},
       json::array({json::array({"deviceName", "asc"}), json::array({"ip", "desc"}), json::array({"deviceType", "asc"}),
                    json::array({"", "desc"}), json::array({"mac", "asc"})})},
  };
  for (const Case& c : cases) {
    CallbackRecorder recorder;
    // Not const, because operator[] below adds a null for a key the request lacks, which a const
    // json cannot do.
    json body =
        Run([&](ZELSDKCallback cb) { return ZELSDKGetDeviceListInProjectApplication(nullptr, cb, 0, 50, c.filter); },
            recorder);
    EXPECT_EQ(body["start"], 0) << c.what;
    EXPECT_EQ(body["limit"], 50) << c.what;
    // empty() is true for both null and {}, so either form is turned into null before the
    // comparison.
    EXPECT_EQ(body["filterAnd"].empty() ? json() : body["filterAnd"], c.filterAnd) << c.what;
    EXPECT_EQ(body["filterOr"].empty() ? json() : body["filterOr"], c.filterOr) << c.what;
    // Stricter than the filters: an empty sort array would not equal null, so without sort keys
    // the key has to be absent.
    EXPECT_EQ(body.contains("sort") ? body["sort"] : json(), c.sort) << c.what;
  }
}

TEST_F(DeviceExportsTest, OverviewDeliversEveryCountInItsField) {
  // Each count gets its own value, so a count copied into a neighbour's
  // field shows.
  json counts;
  // Values run from 100 in the order of the key table. That order has to come from the table,
  // since a json object keeps its keys sorted by name.
  int32_t value = 100;
  for (const auto& [key, member] : vbusiness::bizZELDevePlat::device::kApplicationOverviewCounts) {
    counts[key] = value++;
  }
  cloud_.service().Script("/wexa/open/deviceManager/v1/getApplicationOverview",
                          json({{"error_code", 0}, {"result", counts}}).dump());
  ZELSDKApplicationOverview overview;
  // The fill makes a count that was never written read as 0x5A5A5A5A, which is none of the
  // expected values.
  std::memset(&overview, 0x5A, sizeof overview);
  CallbackRecorder recorder([&](void* data) { std::memcpy(&overview, data, sizeof overview); });
  Run([](ZELSDKCallback cb) { return ZELSDKGetApplicationOverview(nullptr, cb); }, recorder);
  ASSERT_EQ(recorder.code(), 0);
  // These checks tie a sample of keys to fields by name. The walk at the end checks the position
  // of each count, which alone would not show that a name is right.
  EXPECT_EQ(overview.allRouterNum, counts["allRouterNum"]);
  EXPECT_EQ(overview.errorRouterNum, counts["errorRouterNum"]);
  EXPECT_EQ(overview.onlineFiberConverterNum, counts["onlineFiberConverterNum"]);
  EXPECT_EQ(overview.allIpcNum, counts["allIpcNum"]);
  EXPECT_EQ(overview.onlineNvrNum, counts["onlineNvrNum"]);
  EXPECT_EQ(overview.errorSolarPowerNum, counts["errorSolarPowerNum"]);
  // The record is the 42 counts in the platform's order, so reading it as
  // an array walks the keys in order.
  static_assert(sizeof overview == 42 * sizeof(int32_t));
  // Copied into an array rather than read through a cast pointer, which C++ does not allow for a
  // struct of separate fields. Key 0 must give 100 and key 41 must give 141.
  int32_t fields[42];
  std::memcpy(fields, &overview, sizeof fields);
  for (int32_t i = 0; i < 42; ++i) EXPECT_EQ(fields[i], 100 + i) << i;
}

// Builds one zeroed device reference. strcpy checks no size, so each text has to fit its array
// together with the NUL.
ZELSDKDeviceRef ref(const char* qrCode, const char* mac, int32_t channelId, const char* childMac) {
  ZELSDKDeviceRef item;
  std::memset(&item, 0, sizeof item);
  std::strcpy(item.qrCode, qrCode);
  std::strcpy(item.mac, mac);
  item.channelId = channelId;
  std::strcpy(item.childMac, childMac);
  return item;
}

TEST_F(DeviceExportsTest, BatchesSendTheirItemsAndDeliverTheFailedDevices) {
  // The first device has channel 0 and an empty childMac, which must be left out of the request;
  // the second sets both, which must be sent where the export takes them.
  ZELSDKDeviceRef items[2] = {ref("QR0000000000000A1", "AC:01", 0, ""), ref("QR0000000000000B2", "AC:02", 3, "CM:03")};
  ZELSDKList two{2, items};
  // The items pointer is valid but the count is 0, so this shows that the count alone decides what
  // is sent.
  ZELSDKList none{0, items};
  const json sentTwoWithChannels = {
      {{"qrCode", "QR0000000000000A1"}, {"mac", "AC:01"}},
      {{"qrCode", "QR0000000000000B2"}, {"mac", "AC:02"}, {"channelId", 3}, {"childMac", "CM:03"}}};
  // Reboot sends no channelId, even for the second device with channel 3, while delete and move do
  // send it.
  const json sentTwoWithout = {{{"qrCode", "QR0000000000000A1"}, {"mac", "AC:01"}},
                               {{"qrCode", "QR0000000000000B2"}, {"mac", "AC:02"}, {"childMac", "CM:03"}}};
  // The request as a whole succeeds with code 0, and the failed device carries its own error code
  // inside the list.
  const std::string oneFailed =
      R"({"error_code":0,"failList":[{"qrCode":"QR0000000000000B2","mac":"AC:02","channelId":3,"childMac":"CM:03","error_code":-20571}]})";
  struct Case {
    const char* what;
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
    json body;
    std::string answer;
    int32_t failed;
  };
  // With nothing to send, through a null list or a count of 0, devList must still be present as an
  // empty array. The calls capture the lists by reference, so those have to live as long as the
  // table.
  const Case cases[] = {
      {"delete",
       "/wexa/open/deviceManager/v1/deleteDeviceList",
       [&](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(nullptr, cb, &two, 1); },
       {{"onlyRemove", 1}, {"devList", sentTwoWithChannels}},
       oneFailed,
       1},
      {"delete, all done",
       "/wexa/open/deviceManager/v1/deleteDeviceList",
       [&](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(nullptr, cb, &two, 0); },
       {{"onlyRemove", 0}, {"devList", sentTwoWithChannels}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"delete, no list",
       "/wexa/open/deviceManager/v1/deleteDeviceList",
       [&](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(nullptr, cb, nullptr, 0); },
       {{"onlyRemove", 0}, {"devList", json::array()}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"reboot",
       "/wexa/open/deviceManager/v1/rebootDeviceList",
       [&](ZELSDKCallback cb) { return ZELSDKRebootDeviceList(nullptr, cb, &two); },
       {{"devList", sentTwoWithout}},
       oneFailed,
       1},
      {"reboot, count 0",
       "/wexa/open/deviceManager/v1/rebootDeviceList",
       [&](ZELSDKCallback cb) { return ZELSDKRebootDeviceList(nullptr, cb, &none); },
       {{"devList", json::array()}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"move",
       "/wexa/open/deviceManager/v1/moveDeviceListToRegion",
       [&](ZELSDKCallback cb) { return ZELSDKMoveDeviceListToRegion(nullptr, cb, "r7", &two); },
       {{"regionId", "r7"}, {"devList", sentTwoWithChannels}},
       oneFailed,
       1},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(c.path, c.answer);
    int32_t count = -1;
    bool itemsNull = false;
    std::vector<ZELSDKDeviceFailInfo> failed;
    CallbackRecorder recorder([&](void* data) { copyList(data, count, itemsNull, failed); });
    const json body = Run(c.call, recorder);
    ASSERT_EQ(recorder.code(), 0) << c.what;
    EXPECT_EQ(LastPath(), c.path) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
    // Fatal, because failed[0] is read below when one failure is expected.
    ASSERT_EQ(count, c.failed) << c.what;
    // When no device failed, the callback still gets a list, with count 0 and null items.
    EXPECT_EQ(itemsNull, c.failed == 0) << c.what;
    if (c.failed == 1) {
      EXPECT_STREQ(failed[0].qrCode, "QR0000000000000B2");
      EXPECT_STREQ(failed[0].mac, "AC:02");
      EXPECT_EQ(failed[0].channelId, 3);
      EXPECT_STREQ(failed[0].childMac, "CM:03");
      EXPECT_EQ(failed[0].error_code, -20571);
    }
  }
}

TEST_F(DeviceExportsTest, RenameAndBindSendTheirArgumentsAndDeliverNoData) {
  struct Case {
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
    json body;
  };
  // The second case shows which arguments are optional: an empty mac, channel 0 and an empty
  // childMac are left out, but deviceName is sent even when empty.
  const Case cases[] = {
      {"/wexa/open/deviceManager/v1/modifyDeviceName",
       [](ZELSDKCallback cb) { return ZELSDKModifyDeviceName(nullptr, cb, "QR1", "AC:01", 2, "CM:02", "Gate"); },
       {{"qrCode", "QR1"}, {"mac", "AC:01"}, {"channelId", 2}, {"childMac", "CM:02"}, {"deviceName", "Gate"}}},
      // NULL strings read as "".
      {"/wexa/open/deviceManager/v1/modifyDeviceName",
       [](ZELSDKCallback cb) { return ZELSDKModifyDeviceName(nullptr, cb, "QR1", nullptr, 0, nullptr, nullptr); },
       {{"qrCode", "QR1"}, {"deviceName", ""}}},
      {"/wexa/open/deviceManager/v1/bindDeviceByQrCode",
       [](ZELSDKCallback cb) { return ZELSDKBindDeviceByQrCode(nullptr, cb, "QR00000000000000A", "admin", "pw"); },
       {{"qrCode", "QR00000000000000A"}, {"deviceUserName", "admin"}, {"devicePassword", "pw"}}},
  };
  for (const Case& c : cases) {
    // No answer is scripted in this test: it relies on an unscripted path being answered with
    // plain success.
    CallbackRecorder recorder;
    const json body = Run(c.call, recorder);
    EXPECT_EQ(recorder.code(), 0) << c.path;
    EXPECT_TRUE(recorder.dataNull()) << c.path;
    EXPECT_EQ(LastPath(), c.path);
    EXPECT_EQ(body, c.body) << c.path;
  }
}

TEST_F(DeviceExportsTest, BindStatusListsEachMac) {
  // Here the result is the array itself, with no total or inner list as in the device pages.
  cloud_.service().Script("/vms/open/deviceConfig/v1/getBindInfo",
                          R"({"error_code":0,"result":[{"mac":"AC:01","bind":true},{"mac":"AC:02","bind":false}]})");
  const char* macs[] = {"AC:01", "AC:02"};
  int32_t count = -1;
  bool itemsNull = false;
  std::vector<ZELSDKDeviceBindStatus> statuses;
  CallbackRecorder recorder([&](void* data) { copyList(data, count, itemsNull, statuses); });
  const json body = Run([&](ZELSDKCallback cb) { return ZELSDKGetDevicesBindStatus(nullptr, cb, macs, 2); }, recorder);
  EXPECT_EQ(body, json({{"macList", {"AC:01", "AC:02"}}}));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(statuses[0].mac, "AC:01");
  EXPECT_TRUE(statuses[0].bind);
  EXPECT_STREQ(statuses[1].mac, "AC:02");
  EXPECT_FALSE(statuses[1].bind);

  // With count 0 macList must be sent as an empty array, unlike deviceTypeList, which is dropped.
  // Only the request is checked here.
  CallbackRecorder none;
  EXPECT_EQ(Run([&](ZELSDKCallback cb) { return ZELSDKGetDevicesBindStatus(nullptr, cb, macs, 0); }, none),
            json({{"macList", json::array()}}));
}

// The sign of the code shows the kind of failure: a negative error_code from the cloud stays
// negative, a field of the wrong type inside a successful answer gives a positive code, and a body
// that is not JSON a negative one.
TEST_F(DeviceExportsTest, FailuresArriveWithTheirCodeAndNullData) {
  struct Case {
    const char* path;
    const char* answer;
    std::function<int32_t(ZELSDKCallback)> call;
    bool positive;
  };
  // The delete case has both an error code and a failList; the error must win, so the call counts
  // as failed.
  const Case cases[] = {
      {kProjectList, R"({"error_code":-20107,"msg":"illegal parameter"})",
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceListInProjectApplication(nullptr, cb, 0, 1, nullptr); }, false},
      {kDeviceAppList, R"({"error_code":0,"result":{"total":1,"list":[{"deviceStatus":"online"}]}})",  // wrong type
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceListInDeviceApplication(nullptr, cb, 0, 1, 0, nullptr, 0); },
       true},
      {"/wexa/open/deviceManager/v1/getApplicationOverview", R"({"error_code":-20501})",
       [](ZELSDKCallback cb) { return ZELSDKGetApplicationOverview(nullptr, cb); }, false},
      {"/wexa/open/deviceManager/v1/deleteDeviceList", R"({"error_code":-20571,"failList":[{"qrCode":"x"}]})",
       [](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(nullptr, cb, nullptr, 0); }, false},
      {"/vms/open/deviceConfig/v1/getBindInfo", "not json",
       [](ZELSDKCallback cb) { return ZELSDKGetDevicesBindStatus(nullptr, cb, nullptr, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const int32_t code = FailureCode(c.path, c.answer, c.call);
    EXPECT_NE(code, 0);
    // Only the sign is compared, not the exact code.
    EXPECT_EQ(code > 0, c.positive) << "gave " << code;
  }
}

// With no function to call back, each export must return -1 at once and send no request. The other
// arguments vary between null and valid, so the refusal cannot depend on them.
TEST_F(DeviceExportsTest, NullCallbackFunctionPostsNothing) {
  const ZELSDKCallback none{nullptr, nullptr};
  const std::function<int32_t()> calls[] = {
      [&] { return ZELSDKGetDeviceListInDeviceApplication(nullptr, none, 0, 1, 0, nullptr, 0); },
      [&] { return ZELSDKGetDeviceListInProjectApplication(nullptr, none, 0, 1, nullptr); },
      [&] { return ZELSDKGetApplicationOverview(nullptr, none); },
      [&] { return ZELSDKModifyDeviceName(nullptr, none, "q", "m", 0, "", "n"); },
      [&] { return ZELSDKDeleteDeviceList(nullptr, none, nullptr, 0); },
      [&] { return ZELSDKRebootDeviceList(nullptr, none, nullptr); },
      [&] { return ZELSDKMoveDeviceListToRegion(nullptr, none, "r", nullptr); },
      [&] { return ZELSDKBindDeviceByQrCode(nullptr, none, "q", "u", "p"); },
      [&] { return ZELSDKGetDevicesBindStatus(nullptr, none, nullptr, 0); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), -1);
  // Checked after all the calls, so a request from any one of them fails the test.
  EXPECT_TRUE(cloud_.service().Sent().empty());
}

}  // namespace
}  // namespace vsdk
