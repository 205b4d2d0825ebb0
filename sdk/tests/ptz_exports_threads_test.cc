/*
 * Runs the PTZ and preset exports against a scripted fake cloud, checking both directions: how an
 * answer becomes C records, and which JSON body each call sends. Answers are scripted by path
 * before the call, and the request is read back after its callback has come. Everything goes
 * through the helpers of record_fetch.h, which wait for one callback per call.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::answer;
using test::fetchWith;

constexpr char kPrefix[] = "/vms/open/deviceConfig/v1/";
std::string path(const char* name) { return std::string(kPrefix) + name; }

class PtzExportsTest : public test::FakeCloudTest {
 protected:
  // Returns copies of the records and reports through the two pointers. itemsNull is written only
  // when the callback carries a list, so after a failure it keeps the caller's value.
  std::vector<ZELSDKPresetInfo> Presets(int32_t* code, bool* itemsNull) {
    std::vector<ZELSDKPresetInfo> presets;
    auto outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetAllPresets(nullptr, cb, "Q1", "", 1); },
                             [&](void* data) {
                               const auto* list = static_cast<const ZELSDKList*>(data);
                               *itemsNull = list->items == nullptr;
                               const auto* items = static_cast<const ZELSDKPresetInfo*>(list->items);
                               // The copies are read after the callback, which works only because
                               // the strings lie inside the record. An empty list gives a null
                               // pointer plus 0, a valid empty range.
                               presets.assign(items, items + list->count);
                             });
    *code = outcome.code;
    return presets;
  }
};

TEST_F(PtzExportsTest, PresetsKeepTheirOrderAndAnyNonZeroReadOnlyIsOne) {
  // Longer than the record's name field, so that the cut can be seen.
  const std::string longName(150, 'n');
  // The ids are deliberately out of order, to show that the list is not sorted. The readOnly
  // values cover 2, absent, 0 and 1, which must arrive as true, false, false and true.
  cloud_.service().Script(path("getAllPresets"), answer({{{"presetId", "3"}, {"name", longName}, {"readOnly", 2}},
                                                         {{"presetId", "1"}, {"name", "Gate"}},
                                                         {{"presetId", "7"}, {"name", "Dock"}, {"readOnly", 0}},
                                                         {{"presetId", "9"}, {"name", "Yard"}, {"readOnly", 1}}}));
  int32_t code = 99;
  bool itemsNull = true;
  auto presets = Presets(&code, &itemsNull);
  ASSERT_EQ(code, 0);
  // Must stop the test on a mismatch, since the loop below indexes presets by the expected
  // positions.
  ASSERT_EQ(presets.size(), 4u);
  const std::vector<std::pair<std::string, bool>> expected = {{"3", true}, {"1", false}, {"7", false}, {"9", true}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(presets[i].presetId, expected[i].first);
    EXPECT_EQ(presets[i].readOnly, expected[i].second) << presets[i].presetId;
  }
  // Of the 150 letters 127 arrive. They are one byte each, so the cut needs no step back to a
  // character's start.
  EXPECT_EQ(std::string(presets[0].name), longName.substr(0, 127));
  EXPECT_STREQ(presets[1].name, "Gate");

  // An empty result is a success: the code is 0 and a list is still delivered, with null items.
  cloud_.service().Script(path("getAllPresets"), answer(json::array()));
  presets = Presets(&code, &itemsNull);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(presets.empty());
  EXPECT_TRUE(itemsNull);
}

TEST_F(PtzExportsTest, MotionAndPresetExportsSendTheirArgumentsAndDeliverNullData) {
  // The members that each body shares; a case lists only what its export adds to them.
  const json channel = {{"qrCode", "Q1"}, {"mac", "AA"}, {"channelId", 2}};
  struct Case {
    const char* name;
    std::function<int32_t(ZELSDKCallback)> call;
    json members;
  };
  // The cases also pin conversions: override 7 is sent as the string "1" and 0 as "0", an empty
  // preset id is left out of operatePreset, and a null id in deletePreset is sent as "".
  const Case cases[] = {
      {"motionCtrl",
       [](ZELSDKCallback cb) { return ZELSDKPtzMotionCtrl(nullptr, cb, "Q1", "AA", 2, 3, 5); },
       {{"direction", 3}, {"speed", 5}}},
      {"resetPtzDevicePosition", [](ZELSDKCallback cb) { return ZELSDKResetPtzPosition(nullptr, cb, "Q1", "AA", 2); },
       json::object()},
      {"operatePreset",
       [](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, "Q1", "AA", 2, "4", 7, "Gate"); },
       {{"presetId", "4"}, {"override", "1"}, {"presetName", "Gate"}}},
      {"operatePreset",
       [](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, "Q1", "AA", 2, "", 0, "New"); },
       {{"override", "0"}, {"presetName", "New"}}},
      {"executePreset",
       [](ZELSDKCallback cb) { return ZELSDKExecutePreset(nullptr, cb, "Q1", "AA", 2, "4"); },
       {{"presetId", "4"}}},
      {"deletePreset",
       [](ZELSDKCallback cb) { return ZELSDKDeletePreset(nullptr, cb, "Q1", "AA", 2, nullptr); },
       {{"presetId", ""}}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, because update() changes it and members of one case would
    // otherwise stay for the next.
    json expected = channel;
    expected.update(c.members);
    test::expectSentWithNullData(cloud_, c.call, path(c.name), expected);
  }
  cloud_.service().Script(path("getAllPresets"), R"({"error_code":-20571})");
  // Starts at 0, the success code, so the failure code must really have been delivered to pass.
  int32_t code = 0;
  bool itemsNull = false;
  EXPECT_TRUE(Presets(&code, &itemsNull).empty());
  EXPECT_EQ(code, -20571);
  // Without a callback function the call answers -1 at once. There is no callback to wait for, so
  // fetchWith cannot be used.
  EXPECT_EQ(ZELSDKPtzMotionCtrl(nullptr, ZELSDKCallback{nullptr, nullptr}, "Q1", "", 1, 1, 1), -1);
}

}  // namespace
}  // namespace vsdk
