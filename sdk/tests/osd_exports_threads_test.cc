/*
 * Drives the OSD exports against a fake cloud and checks the translation between JSON and C
 * structs in both directions. For reading exports, a test scripts an answer for a path, calls the
 * export, copies the delivered struct inside the callback and asserts on the copy afterwards. For
 * modifying exports, it passes C structs or plain arguments and compares the request with an
 * expected JSON body. The tests reach the service through the fixture's cloud_, and an answer has
 * to be scripted before the call that consumes it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::answer;
using test::fetch;
using test::fetchWith;

constexpr char kPrefix[] = "/vms/open/deviceConfig/v1/";
std::string path(const char* name) { return std::string(kPrefix) + name; }

// An OSD as delivered, copied during the callback.
struct OsdCopy {
  // Stays false when one of the four pointers is null; the other members then keep their defaults
  // and say nothing about the answer.
  bool partsSet = false;
  ZELSDKOsdTimeInfo date{}, week{};
  ZELSDKOsdFontInfo font{};
  int32_t labelCount = -1;
  bool labelsNull = false;
  std::vector<ZELSDKOsdLabelInfo> labels;
};

// Copies the pointed-to structs by value, not the pointers, so the tests can look at them after
// the callback has returned. data must point to a ZELSDKOsdInfo, since the cast checks nothing.
OsdCopy copyOsd(void* data) {
  const auto* info = static_cast<const ZELSDKOsdInfo*>(data);
  OsdCopy copy;
  copy.partsSet = info->date && info->week && info->font && info->labelInfoList;
  if (!copy.partsSet) return copy;
  copy.date = *info->date;
  copy.week = *info->week;
  copy.font = *info->font;
  copy.labelCount = info->labelInfoList->count;
  copy.labelsNull = info->labelInfoList->items == nullptr;
  const auto* items = static_cast<const ZELSDKOsdLabelInfo*>(info->labelInfoList->items);
  // Null items with count 0 form an empty range, so an empty list is copied without a read; a
  // positive count needs that many valid entries.
  copy.labels.assign(items, items + info->labelInfoList->count);
  return copy;
}

// Reads each text up to its terminator. A null list yields the single entry "<null list>" and a
// list with count 0 yields nothing, so comparing with an empty vector fails for a missing list
// instead of crashing.
std::vector<std::string> listTexts(const ZELSDKList* list) {
  std::vector<std::string> texts;
  if (list == nullptr) return {"<null list>"};
  const auto* items = static_cast<const ZELSDKOsdText*>(list->items);
  for (int32_t i = 0; i < list->count; ++i) texts.emplace_back(items[i]);
  return texts;
}

class OsdExportsTest : public test::FakeCloudTest {};

TEST_F(OsdExportsTest, OsdInfoDeliversItsFourPartsAndCutsLabelTexts) {
  const std::string longText(200, 't');
  const json withLabels = {
      {"date", {{"horizontalCoordinate", 16}, {"verticalCoordinate", 8}, {"ifShow", true}}},
      {"week", {{"horizontalCoordinate", 320}, {"verticalCoordinate", 8}, {"ifShow", false}}},
      {"font", {{"colorType", "custom"}, {"display", "outline"}, {"color", "#FFCC00"}, {"size", "large"}}},
      {"labelInfoList",
       {{{"horizontalCoordinate", 1},
         {"verticalCoordinate", 2},
         {"ifShow", true},
         {"text", longText},
         {"labelName", "name"},
         {"ifLinkToDev", false},
         {"alignType", "right"}}}}};
  cloud_.service().Script(path("getDeviceOsdInfo"), answer(withLabels));
  OsdCopy osd;
  auto outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, "Q1", "", 1); },
                           [&](void* data) { osd = copyOsd(data); });
  ASSERT_EQ(outcome.code, 0);
  ASSERT_TRUE(osd.partsSet);
  EXPECT_EQ(osd.date.horizontalCoordinate, 16);
  EXPECT_TRUE(osd.date.ifShow);
  EXPECT_EQ(osd.week.horizontalCoordinate, 320);
  EXPECT_FALSE(osd.week.ifShow);
  EXPECT_STREQ(osd.font.colorType, "custom");
  EXPECT_STREQ(osd.font.size, "large");
  ASSERT_EQ(osd.labelCount, 1);
  // 200 characters went in and 127 come out: the text is cut, and the delivered field is still a
  // terminated string.
  EXPECT_EQ(std::string(osd.labels[0].text), longText.substr(0, 127));
  EXPECT_EQ(osd.labels[0].ifShow, 1);
  EXPECT_EQ(osd.labels[0].ifLinkToDev, 0);
  EXPECT_STREQ(osd.labels[0].labelName, "name");
  EXPECT_STREQ(osd.labels[0].alignType, "right");
  EXPECT_EQ(osd.labels[0].verticalCoordinate, 2);

  // The same answer without its list. partsSet also covers the list pointer, so an absent
  // labelInfoList must arrive as a list struct with count 0 and null items, not as a null pointer.
  json withoutLabels = withLabels;
  withoutLabels.erase("labelInfoList");
  cloud_.service().Script(path("getDeviceOsdInfo"), answer(withoutLabels));
  outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, "Q1", "", 1); },
                      [&](void* data) { osd = copyOsd(data); });
  ASSERT_EQ(outcome.code, 0);
  EXPECT_TRUE(osd.partsSet);  // date, week and font still set
  EXPECT_EQ(osd.labelCount, 0);
  EXPECT_TRUE(osd.labelsNull);
}

// Each row gives one flag a JSON type other than boolean and expects code 302. Numbers and the
// strings "true" and "false" are not converted, whether the flag sits at the top level, in a
// nested object or in a list entry.
TEST_F(OsdExportsTest, AFlagOfTheWrongTypeGivesTheReadersCode) {
  struct Case {
    const char* name;
    json result;
    std::function<int32_t(ZELSDKCallback)> call;
  };
  const Case cases[] = {
      {"getDeviceOsdInfo",
       {{"date", {{"ifShow", 1}}}},
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, "Q1", "", 1); }},
      {"getDeviceOsdInfo",
       {{"labelInfoList", {{{"ifLinkToDev", "true"}}}}},
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, "Q1", "", 1); }},
      {"getDeviceOsdCapability",
       {{"positionLock", "false"}},
       [](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdCapability(nullptr, cb, "Q1", "", 1); }},
      {"getFontDisplay",
       {{"ifBlink", 0}},
       [](ZELSDKCallback cb) { return ZELSDKGetFontDisplay(nullptr, cb, "Q1", "", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.dump());
    EXPECT_EQ(FailureCode(path(c.name), answer(c.result), c.call), 302);
  }
  // Counterpart to the last row: a real boolean false succeeds, with non-null data holding 0, so a
  // flag that is off differs from an answer without data.
  cloud_.service().Script(path("getFontDisplay"), answer({{"ifBlink", false}}));
  auto blink = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetFontDisplay(nullptr, cb, "Q1", "", 1); });
  EXPECT_EQ(blink.code, 0);
  EXPECT_FALSE(blink.dataNull);
  EXPECT_EQ(blink.record, 0);
}

TEST_F(OsdExportsTest, CapabilityListsAreAllocatedWithTheirCounts) {
  cloud_.service().Script(path("getDeviceOsdCapability"),
                          answer({{"labelInfoNum", 4},
                                  {"labelInfoMaxLength", {32, 16}},
                                  {"dateSupport", true},
                                  {"weekSupport", false},
                                  {"fontColor", {"#FFFFFF", "#000000", std::string(140, 'c')}},
                                  {"fontSize", json::array()},
                                  {"presetDisplayRange", {"1-255"}},
                                  {"batteryLevelSupport", true}}));
  std::vector<int32_t> maxLength;
  // These flags, and sizesItemsNull below, start at the opposite of the expected value, so a
  // callback that never ran cannot pass.
  bool maxLengthNull = true, date = false, week = true, battery = false;
  std::vector<std::string> colors, sizes, modes, presets;
  bool sizesItemsNull = false;
  auto outcome =
      fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdCapability(nullptr, cb, "Q1", "", 1); },
                [&](void* data) {
                  const auto* cap = static_cast<const ZELSDKOsdCapability*>(data);
                  maxLengthNull = cap->labelInfoMaxLength == nullptr;
                  // A bare integer array with its length in a separate field, unlike the
                  // ZELSDKList members; {32, 16} arrives with count 2.
                  maxLength.assign(cap->labelInfoMaxLength, cap->labelInfoMaxLength + cap->labelInfoMaxLengthCount);
                  date = cap->dateSupport;
                  week = cap->weekSupport;
                  battery = cap->batteryLevelSupport;
                  colors = listTexts(cap->fontColor);
                  sizes = listTexts(cap->fontSize);
                  sizesItemsNull = cap->fontSize->items == nullptr;
                  modes = listTexts(cap->displayMode);
                  presets = listTexts(cap->presetDisplayRange);
                });
  ASSERT_EQ(outcome.code, 0);
  EXPECT_FALSE(maxLengthNull);
  EXPECT_EQ(maxLength, (std::vector<int32_t>{32, 16}));
  EXPECT_TRUE(date);
  EXPECT_FALSE(week);
  EXPECT_TRUE(battery);
  EXPECT_EQ(colors, (std::vector<std::string>{"#FFFFFF", "#000000", std::string(127, 'c')}));
  EXPECT_TRUE(sizes.empty());
  EXPECT_TRUE(sizesItemsNull);
  EXPECT_TRUE(modes.empty());  // absent: an empty list, not a NULL one
  EXPECT_EQ(presets, (std::vector<std::string>{"1-255"}));
}

TEST_F(OsdExportsTest, ModifySendsTheRecordAndTreatsMissingPartsAsNotGiven) {
  ZELSDKOsdTimeInfo date{16, 8, true};
  ZELSDKOsdTimeInfo week{320, 8, false};
  ZELSDKOsdFontInfo font{};
  std::strcpy(font.colorType, "custom");
  std::strcpy(font.display, "outline");
  std::strcpy(font.color, "#FFCC00");
  // fullBody expects all 128 characters back. That is one more than the 127 a long label text
  // keeps on delivery, because the outgoing direction needs no room for a terminator.
  std::memset(font.size, 'L', sizeof font.size);  // unterminated: read up to its width
  ZELSDKOsdLabelInfo labels[2] = {{1, 2, 1, "Front gate", "name", 1, "left"}, {3, 4, 0, "Zone A", "zone", 0, "right"}};
  ZELSDKList list{2, labels};
  const json fullBody = {
      {"qrCode", "Q1"},
      {"channelId", 1},
      {"date", {{"horizontalCoordinate", 16}, {"verticalCoordinate", 8}, {"ifShow", true}}},
      {"week", {{"horizontalCoordinate", 320}, {"verticalCoordinate", 8}, {"ifShow", false}}},
      {"font",
       {{"colorType", "custom"}, {"display", "outline"}, {"color", "#FFCC00"}, {"size", std::string(128, 'L')}}},
      {"labelInfoList",
       {{{"horizontalCoordinate", 1},
         {"verticalCoordinate", 2},
         {"ifShow", true},
         {"text", "Front gate"},
         {"labelName", "name"},
         {"ifLinkToDev", true},
         {"alignType", "left"}},
        {{"horizontalCoordinate", 3},
         {"verticalCoordinate", 4},
         {"ifShow", false},
         {"text", "Zone A"},
         {"labelName", "zone"},
         {"ifLinkToDev", false},
         {"alignType", "right"}}}}};
  // Missing structs are sent as JSON null but a missing list as an empty array; the members
  // themselves are present either way.
  const json emptyBody = {{"qrCode", "Q1"},  {"channelId", 1},  {"date", nullptr},
                          {"week", nullptr}, {"font", nullptr}, {"labelInfoList", json::array()}};
  ZELSDKOsdInfo full{&date, &week, &font, &list};
  ZELSDKOsdInfo parts{nullptr, nullptr, nullptr, nullptr};
  // Count and items both have to be usable: -3 comes with a valid array and 2 with null items, and
  // each must be sent as an empty array, as if no list were given.
  ZELSDKList bad{-3, labels};
  ZELSDKList noItems{2, nullptr};
  ZELSDKOsdInfo badCount{nullptr, nullptr, nullptr, &bad};
  ZELSDKOsdInfo nullItems{nullptr, nullptr, nullptr, &noItems};
  struct Case {
    const char* what;
    const ZELSDKOsdInfo* info;
    json body;
  };
  const Case cases[] = {
      {"full", &full, fullBody},
      {"null info", nullptr, emptyBody},
      {"null parts", &parts, emptyBody},
      {"negative count", &badCount, emptyBody},
      {"null items", &nullItems, emptyBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZELSDKOsdInfo* info = c.info;
    test::expectSentWithNullData(
        cloud_, [&](ZELSDKCallback cb) { return ZELSDKModifyDeviceOsdInfo(nullptr, cb, "Q1", "", 1, info); },
        path("modifyDeviceOsdInfo"), c.body);
  }
}

TEST_F(OsdExportsTest, BlinkAndWatermarkExportsSendTheirArguments) {
  const json channel = {{"qrCode", "Q1"}, {"channelId", 1}};
  struct Case {
    const char* name;
    std::function<int32_t(ZELSDKCallback)> call;
    json members;
  };
  // The rows hold conversions that are easy to miss: a blink argument of 3 is sent as true, font
  // size 24 as the string "24", and a vertical coordinate of -1 is left out, while sequence 0 is
  // still sent. The path can differ from the export's name: ZELSDKModifyOsdWatermarkDynamicInfo
  // goes to an add path.
  const Case cases[] = {
      {"modifyFontDisplay",
       [](ZELSDKCallback cb) { return ZELSDKModifyFontDisplay(nullptr, cb, "Q1", "", 1, 3); },
       {{"ifBlink", true}}},
      {"modifyDeviceOsdWatermarkBasicInfo",
       [](ZELSDKCallback cb) { return ZELSDKModifyOsdWatermarkBasicInfo(nullptr, cb, "Q1", "", 1, 4, 2, "#FFF", 24); },
       {{"maxLabelNumber", 4}, {"maxSolidSequence", 2}, {"color", "#FFF"}, {"fontSize", "24"}}},
      {"addDeviceOsdWatermarkDynamicLabelInfo",
       [](ZELSDKCallback cb) { return ZELSDKModifyOsdWatermarkDynamicInfo(nullptr, cb, "Q1", "", 1, "Shop", 10, -1); },
       {{"content", "Shop"}, {"horizontalCoordinate", 10}}},
      {"modifyDeviceOsdWatermarkSolidLabelInfo",
       [](ZELSDKCallback cb) { return ZELSDKModifyOsdWatermarkSolidInfo(nullptr, cb, "Q1", "", 1, 0, "ZEL", 5, 6, 1); },
       {{"sequence", 0}, {"content", "ZEL"}, {"horizontalCoordinate", 5}, {"verticalCoordinate", 6}, {"ifShow", true}}},
      {"clearDeviceOsdWatermarkInfo",
       [](ZELSDKCallback cb) { return ZELSDKClearOsdWatermarkInfo(nullptr, cb, "Q1", "", 1, 2); },
       {{"type", 2}}},
  };
  for (const Case& c : cases) {
    json expected = channel;
    // Merges the row's members into a fresh copy of the shared two, so the clear row expects
    // qrCode "Q1", channelId 1 and type 2, with nothing left from earlier rows.
    expected.update(c.members);
    test::expectSentWithNullData(cloud_, c.call, path(c.name), expected);
  }
}

}  // namespace
}  // namespace vsdk
