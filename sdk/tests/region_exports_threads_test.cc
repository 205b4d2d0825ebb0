/*
 * Checks the region exports against a fake cloud that belongs to each test: the body that goes
 * out, the C records that come back, and the identifiers and failure codes around them. A test
 * scripts an answer for a path, makes the call, waits for its recorder and then reads the last
 * request. Records that hold pointers are copied inside the callback, since their memory is not
 * the test's to keep. The waits also order the requests, because only the newest one is looked at.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;

// These two paths are both scripted and checked, so they are named once; the other paths are
// written where they are used.
constexpr char kAddRegion[] = "/wexa/open/resource/v1/addRegion";
constexpr char kRootRegions[] = "/wexa/open/resource/v1/getPagedRootRegions";

// 60 three-byte characters: 180 bytes, so a cut at 127 bytes falls inside
// the 43rd character and must move back to its start (126 bytes).
std::string longUtf8Name() {
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\xE5\x8C\xBA";  // U+533A
  return name;
}

// True when all bytes from the end of the text up to width are zero. For "r9" the check starts at
// index 2, the terminator itself. The text must be terminated within width, or strlen would read
// past the field.
bool tailZero(const char* text, size_t width) {
  for (size_t i = std::strlen(text); i < width; ++i) {
    if (text[i] != 0) return false;
  }
  return true;
}

class RegionExportsTest : public test::FakeCloudTest {};

TEST_F(RegionExportsTest, AddRegionDeliversOneZeroFilledRecordOnTheGatewayThread) {
  // The answer has neither name nor parent, so those two fields of the record can only come from
  // the call's arguments.
  cloud_.service().Script(kAddRegion, R"({"error_code":0,"result":{"regionId":"r9","regionLevel":2,"order":5}})");
  ZELSDKRegion seen{};
  // Filled with a non-zero pattern first, so a zero found later was copied from the delivered
  // record and was not there from the start.
  std::memset(&seen, 0x5A, sizeof seen);
  CallbackRecorder recorder([&](void* data) { std::memcpy(&seen, data, sizeof seen); });
  const std::string name = longUtf8Name();
  const int32_t id = ZELSDKAddRegion(nullptr, recorder.Callback(), name.c_str(), 0, "p1");
  EXPECT_GT(id, 0);
  ASSERT_TRUE(recorder.WaitOnce());
  // The callback runs on the library's gateway thread, not on the thread that made the call.
  EXPECT_EQ(recorder.thread(), "ServiceGateway");
  EXPECT_EQ(recorder.code(), 0);
  EXPECT_EQ(LastPath(), kAddRegion);
  EXPECT_EQ(LastBody(), json({{"regionName", name}, {"parentId", "p1"}}));  // order 0: not sent

  EXPECT_STREQ(seen.regionId, "r9");
  // 42 whole characters of 3 bytes make 126. Keeping 127 bytes would leave the first byte of the
  // 43rd and break the UTF-8.
  EXPECT_EQ(std::string(seen.regionName), name.substr(0, 126));
  EXPECT_STREQ(seen.parentId, "p1");
  // The order comes from the answer: the call passed 0.
  EXPECT_EQ(seen.order, 5);
  EXPECT_EQ(seen.regionLevel, 2);
  EXPECT_TRUE(tailZero(seen.regionId, sizeof seen.regionId));
  EXPECT_TRUE(tailZero(seen.regionName, sizeof seen.regionName));
  EXPECT_TRUE(tailZero(seen.parentId, sizeof seen.parentId));
  // From here on, members the answer does not mention: they must read as zero or null, not as
  // leftover memory.
  EXPECT_FALSE(seen.hasChildren);
  EXPECT_EQ(seen.regionType, 0);
  EXPECT_EQ(seen.totalDevNum, 0);
  EXPECT_EQ(seen.totalDevOnlineNum, 0);
  EXPECT_EQ(seen.devNumMap, nullptr);
  EXPECT_EQ(seen.devNumCount, 0);

  CallbackRecorder second;
  ZELSDKAddRegion(nullptr, second.Callback(), "n", 3, "");
  ASSERT_TRUE(second.WaitOnce());
  // An order other than 0 is sent. The empty parent is sent too, as "", so only the zero order is
  // left out.
  EXPECT_EQ(LastBody(), json({{"regionName", "n"}, {"parentId", ""}, {"order", 3}}));
}

TEST_F(RegionExportsTest, FailuresArriveOnceWithTheirCodeAndNullData) {
  struct Case {
    const char* answer;
    // The sign expected of the code. Exact values are not compared: the platform's codes and text
    // that is not JSON give a negative code, a result member of the wrong type a positive one.
    bool positive;
  };
  const Case cases[] = {
      {R"({"error_code":-20571,"msg":"device offline"})", false},
      {R"({"error_code":-10100})", false},
      {R"({"error_code":0,"result":{"regionId":"r","regionLevel":"one","order":1}})", true},  // wrong type
      {R"(not json)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // FailureCode scripts the path anew in each round and also checks that the one callback
    // carries null data.
    const int32_t code =
        FailureCode(kAddRegion, c.answer, [](ZELSDKCallback cb) { return ZELSDKAddRegion(nullptr, cb, "r", 0, ""); });
    // Needed beside the sign check: a code of 0 is not positive either, so a success would pass as
    // a negative case.
    EXPECT_NE(code, 0);
    EXPECT_EQ(code > 0, c.positive) << "gave " << code;
  }
}

TEST_F(RegionExportsTest, CallsInARowReturnConsecutivePositiveIdentifiers) {
  CallbackRecorder a, b;
  const int32_t first = ZELSDKDeleteRegion(nullptr, a.Callback(), "x");
  const int32_t second = ZELSDKDeleteAllRegion(nullptr, b.Callback());
  EXPECT_GT(first, 0);
  // The top byte of an identifier is 0x04, as in 0x04000001 >> 24 == 4. The cast makes the shift
  // one of an unsigned value.
  EXPECT_EQ(static_cast<uint32_t>(first) >> 24, 0x04u);
  // The two exports differ, yet draw from the same count. No other call may be placed between
  // them, or the difference would not be 1.
  EXPECT_EQ(second, first + 1);
  // Both callbacks are waited for before the test ends, since they report into the local recorders
  // a and b.
  EXPECT_TRUE(a.WaitOnce());
  EXPECT_TRUE(b.WaitOnce());
}

TEST_F(RegionExportsTest, NullCallbackFunctionPostsNothing) {
  // Returned at once, and distinct from the identifiers of posted calls, which are positive.
  EXPECT_EQ(ZELSDKAddRegion(nullptr, ZELSDKCallback{nullptr, nullptr}, "r", 0, ""), -1);
  EXPECT_EQ(ZELSDKGetPagedRootRegions(nullptr, ZELSDKCallback{nullptr, nullptr}, 0, 10, 1), -1);
  EXPECT_TRUE(cloud_.service().Sent().empty());
}

TEST_F(RegionExportsTest, CodeOnlyExportsSendTheirArgumentsAndDeliverNullData) {
  struct Case {
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
    // The whole body that must be sent; an extra or a missing member fails the comparison.
    json body;
  };
  const Case cases[] = {
      {"/wexa/open/resource/v1/editRegion",
       [](ZELSDKCallback cb) { return ZELSDKEditRegion(nullptr, cb, "new name", "r1"); },
       {{"regionName", "new name"}, {"regionId", "r1"}}},
      {"/wexa/open/resource/v1/deleteRegion",
       [](ZELSDKCallback cb) { return ZELSDKDeleteRegion(nullptr, cb, "r2"); },
       {{"regionId", "r2"}}},
      {"/wexa/open/resource/v1/switchRegionOrder",
       [](ZELSDKCallback cb) { return ZELSDKSwitchRegionOrder(nullptr, cb, "a", "b"); },
       {{"firstRegion", "a"}, {"secondRegion", "b"}}},
      // A null string reads as "".
      {"/wexa/open/resource/v1/deleteRegion",
       [](ZELSDKCallback cb) { return ZELSDKDeleteRegion(nullptr, cb, nullptr); },
       {{"regionId", ""}}},
  };
  for (const Case& c : cases) {
    CallbackRecorder recorder;
    EXPECT_GT(c.call(recorder.Callback()), 0) << c.path;
    // Ends the test when a callback is missing, since the last request might then still be that of
    // the case before.
    ASSERT_TRUE(recorder.WaitOnce()) << c.path;
    EXPECT_EQ(recorder.code(), 0) << c.path;
    EXPECT_TRUE(recorder.dataNull()) << c.path;
    EXPECT_EQ(LastPath(), c.path);
    EXPECT_EQ(LastBody(), c.body) << c.path;
  }
  // Outside the table because only its path is checked, not its body.
  CallbackRecorder all;
  ZELSDKDeleteAllRegion(nullptr, all.Callback());
  ASSERT_TRUE(all.WaitOnce());
  EXPECT_EQ(LastPath(), "/wexa/open/resource/v1/deleteAllRegion");
}

// What a paged answer's list became, copied during the callback.
struct PageCopy {
  // Set to -1 so that a callback that never ran cannot be taken for an empty page, whose count is
  // 0.
  int32_t count = -1;
  bool itemsNull = false;
  std::vector<ZELSDKRegion> regions;
  // One vector for each region, at the same index as in regions. The copied records still hold
  // their devNumMap pointers, which must not be followed after the callback, only compared with
  // null; the entries themselves are read from here.
  std::vector<std::vector<ZELSDKRegionDevNum>> devNums;
};

// Must run inside the callback, while the list and the count maps it points to are alive.
PageCopy copyPage(void* data) {
  PageCopy page;
  const auto* list = static_cast<const ZELSDKList*>(data);
  page.count = list->count;
  page.itemsNull = list->items == nullptr;
  const auto* items = static_cast<const ZELSDKRegion*>(list->items);
  for (int32_t i = 0; i < list->count; ++i) {
    page.regions.push_back(items[i]);
    // For a region without counts the pointer is null and the count 0, which makes an empty range
    // and so an empty vector.
    page.devNums.emplace_back(items[i].devNumMap, items[i].devNumMap + items[i].devNumCount);
  }
  return page;
}

TEST_F(RegionExportsTest, PagedRegionsBecomeAListWithTheirDeviceCounts) {
  struct Case {
    const char* answer;
    int32_t count;
  };
  // The second answer says total 9 but lists two regions: the list's count must follow the
  // entries, giving 2. Its hasChildren of 7 must become true.
  const Case cases[] = {
      {R"({"error_code":0,"result":{"total":0,"list":[]}})", 0},
      {R"({"error_code":0,"result":{"total":9,"list":[
          {"regionId":"a","regionName":"A","regionLevel":1,"order":1,"parentId":"","hasChildren":7,
           "regionType":2,"totalDevNum":4,"totalDevOnlineNum":3,
           "devNumMap":{"ipc":{"totalDevNum":2,"totalDevOnlineNum":1},"nvr":{"totalDevNum":1,"totalDevOnlineNum":1},
                        "cam":{"totalDevNum":1,"totalDevOnlineNum":1}}},
          {"regionId":"b","regionName":"B","regionLevel":1,"order":2,"parentId":"","hasChildren":0,"devNumMap":{}}]}})",
       2},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kRootRegions, c.answer);
    PageCopy page;
    CallbackRecorder recorder([&](void* data) { page = copyPage(data); });
    ZELSDKGetPagedRootRegions(nullptr, recorder.Callback(), 0, 10, 1);
    ASSERT_TRUE(recorder.WaitOnce());
    ASSERT_EQ(recorder.code(), 0);
    EXPECT_FALSE(recorder.dataNull());  // an empty page is still a list
    EXPECT_EQ(page.count, c.count);
    EXPECT_EQ(page.itemsNull, c.count == 0);
    // The total of the answer has no influence on the request: start, limit and needDevNum go out
    // as passed.
    EXPECT_EQ(LastBody(), json({{"start", 0}, {"limit", 10}, {"needDevNum", 1}}));
  }
  // The second case, in detail.
  PageCopy page;
  // Asks again without scripting, so it relies on the last answer set in the loop. The detailed
  // case must therefore stay the last of the table.
  CallbackRecorder recorder([&](void* data) { page = copyPage(data); });
  ZELSDKGetPagedRootRegions(nullptr, recorder.Callback(), 0, 10, 1);
  ASSERT_TRUE(recorder.WaitOnce());
  // The checks below index both regions and so need exactly these two.
  ASSERT_EQ(page.regions.size(), 2u);
  const ZELSDKRegion& a = page.regions[0];
  EXPECT_STREQ(a.regionId, "a");
  EXPECT_TRUE(a.hasChildren);
  EXPECT_EQ(a.regionType, 2);
  EXPECT_EQ(a.totalDevNum, 4);
  EXPECT_EQ(a.totalDevOnlineNum, 3);
  ASSERT_EQ(a.devNumCount, 3);
  // Collected in a map by key, so the test does not depend on the order in which the record lists
  // the device types.
  std::map<std::string, std::pair<int32_t, int32_t>> counts;
  for (const auto& entry : page.devNums[0]) counts[entry.mapKey] = {entry.totalDevNum, entry.totalDevOnlineNum};
  EXPECT_EQ(counts,
            (std::map<std::string, std::pair<int32_t, int32_t>>{{"cam", {1, 1}}, {"ipc", {2, 1}}, {"nvr", {1, 1}}}));
  // The answer's devNumMap is {} here; an empty map becomes a null pointer with count 0, not a
  // pointer to nothing.
  EXPECT_EQ(page.regions[1].devNumMap, nullptr);
  EXPECT_EQ(page.regions[1].devNumCount, 0);
  EXPECT_FALSE(page.regions[1].hasChildren);
}

TEST_F(RegionExportsTest, ChildrenAndNameSearchSendTheirFilters) {
  CallbackRecorder children, byName;
  // needDevNum 0 must appear in the body, unlike the order 0 of AddRegion, which is left out.
  ZELSDKGetPagedRegionChildren(nullptr, children.Callback(), "r1", 5, 20, 0);
  // Waited for and checked before the next call is made, as the second request would become the
  // last one.
  ASSERT_TRUE(children.WaitOnce());
  EXPECT_EQ(LastPath(), "/wexa/open/resource/v1/getPagedRegionChildren");
  EXPECT_EQ(LastBody(), json({{"regionId", "r1"}, {"start", 5}, {"limit", 20}, {"needDevNum", 0}}));
  ZELSDKGetRegionByNameLike(nullptr, byName.Callback(), "ware", 0, 1, 1);
  ASSERT_TRUE(byName.WaitOnce());
  EXPECT_EQ(LastPath(), "/wexa/open/resource/v1/getRegionByNameLike");
  EXPECT_EQ(LastBody(), json({{"regionNameLike", "ware"}, {"start", 0}, {"limit", 1}, {"needDevNum", 1}}));
}

TEST_F(RegionExportsTest, AncestorsCarryTheAskedRegionOrTheAnswersKeys) {
  cloud_.service().Script("/wexa/open/resource/v1/getRegionAncestor",
                          R"({"error_code":0,"result":[{"regionId":"root","regionName":"Root"},{"regionId":"mid"}]})");
  std::string asked;
  std::vector<std::string> chain;
  CallbackRecorder one([&](void* data) {
    const auto* ancestor = static_cast<const ZELSDKRegionAncestor*>(data);
    // The strings are copied in the callback. "leaf" does not occur in the answer, so the record
    // must have taken it from the call's argument.
    asked = ancestor->regionId;
    const auto* items = static_cast<const ZELSDKRegion*>(ancestor->ancestors->items);
    for (int32_t i = 0; i < ancestor->ancestors->count; ++i) chain.push_back(items[i].regionId);
  });
  ZELSDKGetRegionAncestor(nullptr, one.Callback(), "leaf");
  ASSERT_TRUE(one.WaitOnce());
  EXPECT_EQ(asked, "leaf");
  // The chain keeps the order of the answer, and "mid" is delivered although it came without a
  // name.
  EXPECT_EQ(chain, (std::vector<std::string>{"root", "mid"}));

  struct Case {
    std::vector<const char*> ids;
    const char* answer;
    std::map<std::string, size_t> expected;  // key -> ancestors
  };
  // With no ids the result is an empty object, which gives count 0 and null items. In the second
  // case "y" has no ancestors but still gets an entry, with a list of count 0.
  const Case cases[] = {
      {{}, R"({"error_code":0,"result":{}})", {}},
      {{"x", "y"}, R"({"error_code":0,"result":{"x":[{"regionId":"rx"}],"y":[]}})", {{"x", 1}, {"y", 0}}},
  };
  for (const Case& c : cases) {
    cloud_.service().Script("/wexa/open/resource/v1/batchGetRegionAncestor", c.answer);
    std::map<std::string, size_t> got;
    int32_t count = -1;
    bool itemsNull = false;
    CallbackRecorder batch([&](void* data) {
      const auto* list = static_cast<const ZELSDKList*>(data);
      count = list->count;
      itemsNull = list->items == nullptr;
      const auto* items = static_cast<const ZELSDKRegionAncestor*>(list->items);
      // Keyed by region id, so the entries may come in any order. Here the ids are the keys of the
      // answer's object.
      for (int32_t i = 0; i < list->count; ++i) got[items[i].regionId] = static_cast<size_t>(items[i].ancestors->count);
    });
    // c is const, so its own data() would point to const elements; that of this copy does not.
    std::vector<const char*> ids = c.ids;
    // An empty batch is passed as a null pointer with count 0, which the export must accept.
    ZELSDKBatchGetRegionAncestor(nullptr, batch.Callback(), ids.empty() ? nullptr : ids.data(),
                                 static_cast<int>(ids.size()));
    ASSERT_TRUE(batch.WaitOnce());
    EXPECT_EQ(batch.code(), 0);
    json sentIds = json::array();
    for (const char* id : c.ids) sentIds.push_back(id);
    EXPECT_EQ(LastBody(), json({{"regionIds", sentIds}}));  // an empty list is still sent
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(itemsNull, c.expected.empty());
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace vsdk
