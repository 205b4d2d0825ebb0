// The OSD and watermark exports against the simulated platform.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"
#include "sdk/tests/sdk_sim.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::fetch;
using test::fetchWith;
using test::kCamera;

// A delivered OSD copied into the caller's own storage, ready to be passed
// back.
struct OwnedOsd {
  ZELSDKOsdTimeInfo date{}, week{};
  ZELSDKOsdFontInfo font{};
  std::vector<ZELSDKOsdLabelInfo> labels;
  ZELSDKList list{};
  ZELSDKOsdInfo info{};

  void Take(const ZELSDKOsdInfo& delivered) {
    date = *delivered.date;
    week = *delivered.week;
    font = *delivered.font;
    const auto* items = static_cast<const ZELSDKOsdLabelInfo*>(delivered.labelInfoList->items);
    labels.assign(items, items + delivered.labelInfoList->count);
    list = {static_cast<int32_t>(labels.size()), labels.empty() ? nullptr : labels.data()};
    info = {&date, &week, &font, &list};
  }
};

class OsdExportsPeerTest : public test::SdkSimTest {
 protected:
  static json CameraOsd() { return Camera()["channelSettings"]["1"]["osd"]; }
  static json Watermark() { return Camera()["channelSettings"]["1"]["watermark"]; }
  static int32_t Code(const std::function<int32_t(ZELSDKCallback)>& call) { return fetchWith(call, {}).code; }

  static int32_t Read(OwnedOsd& osd) {
    return fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, kCamera, "", 1); },
                     [&](void* data) { osd.Take(*static_cast<const ZELSDKOsdInfo*>(data)); })
        .code;
  }
};

TEST_F(OsdExportsPeerTest, AnOsdReadAndWrittenBackUnchangedLeavesTheDevicesOsdAsItWas) {
  const json before = CameraOsd();
  ASSERT_EQ(before["labelInfoList"].size(), 2u);
  OwnedOsd osd;
  ASSERT_EQ(Read(osd), 0);
  EXPECT_EQ(osd.date.horizontalCoordinate, 16);
  EXPECT_TRUE(osd.date.ifShow);
  EXPECT_EQ(osd.week.horizontalCoordinate, 320);
  EXPECT_FALSE(osd.week.ifShow);
  EXPECT_STREQ(osd.font.color, "#FFCC00");
  ASSERT_EQ(osd.labels.size(), 2u);
  EXPECT_STREQ(osd.labels[0].text, "Front gate");
  EXPECT_EQ(osd.labels[0].ifLinkToDev, 1);
  EXPECT_EQ(osd.labels[1].ifShow, 0);
  EXPECT_STREQ(osd.labels[1].alignType, "right");

  ASSERT_EQ(Code([&](ZELSDKCallback cb) { return ZELSDKModifyDeviceOsdInfo(nullptr, cb, kCamera, "", 1, &osd.info); }),
            0);
  EXPECT_EQ(CameraOsd(), before);

  // A change made through the record reaches the device, and nothing else.
  osd.labels[1].ifShow = 1;
  std::snprintf(osd.labels[1].text, sizeof osd.labels[1].text, "Zone B");
  osd.week.ifShow = true;
  ASSERT_EQ(Code([&](ZELSDKCallback cb) { return ZELSDKModifyDeviceOsdInfo(nullptr, cb, kCamera, "", 1, &osd.info); }),
            0);
  json expected = before;
  expected["labelInfoList"][1]["ifShow"] = true;
  expected["labelInfoList"][1]["text"] = "Zone B";
  expected["week"]["ifShow"] = true;
  EXPECT_EQ(CameraOsd(), expected);

  // A NULL record changes nothing.
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKModifyDeviceOsdInfo(nullptr, cb, kCamera, "", 1, nullptr); }), 0);
  EXPECT_EQ(CameraOsd(), expected);
}

TEST_F(OsdExportsPeerTest, CapabilityListsAndBlinkComeFromTheDevice) {
  std::vector<int32_t> maxLength;
  std::vector<std::string> sizes, colors;
  bool alignSupport = false, positionLock = true;
  ASSERT_EQ(fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdCapability(nullptr, cb, kCamera, "", 1); },
                      [&](void* data) {
                        const auto* cap = static_cast<const ZELSDKOsdCapability*>(data);
                        maxLength.assign(cap->labelInfoMaxLength,
                                         cap->labelInfoMaxLength + cap->labelInfoMaxLengthCount);
                        const auto* s = static_cast<const ZELSDKOsdText*>(cap->fontSize->items);
                        for (int32_t i = 0; i < cap->fontSize->count; ++i) sizes.emplace_back(s[i]);
                        const auto* c = static_cast<const ZELSDKOsdText*>(cap->fontColor->items);
                        for (int32_t i = 0; i < cap->fontColor->count; ++i) colors.emplace_back(c[i]);
                        alignSupport = cap->labelInfoAlignSupport;
                        positionLock = cap->positionLock;
                      })
                .code,
            0);
  EXPECT_EQ(maxLength, (std::vector<int32_t>{32, 32, 32, 32}));
  EXPECT_EQ(sizes, (std::vector<std::string>{"small", "medium", "large"}));
  EXPECT_EQ(colors, (std::vector<std::string>{"#FFFFFF", "#000000"}));
  EXPECT_TRUE(alignSupport);
  EXPECT_FALSE(positionLock);

  auto blink = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetFontDisplay(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(blink.code, 0);
  EXPECT_EQ(blink.record, 1);
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKModifyFontDisplay(nullptr, cb, kCamera, "", 1, 0); }), 0);
  blink = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetFontDisplay(nullptr, cb, kCamera, "", 1); });
  EXPECT_EQ(blink.record, 0);
}

TEST_F(OsdExportsPeerTest, WatermarkExportsChangeTheDevicesWatermark) {
  ASSERT_EQ(Code([](ZELSDKCallback cb) {
              return ZELSDKModifyOsdWatermarkBasicInfo(nullptr, cb, kCamera, "", 1, 0, 3, "", 32);
            }),
            0);
  json basic = Watermark()["basic"];
  EXPECT_EQ(basic["maxLabelNumber"], 4);  // 0 left it as it was
  EXPECT_EQ(basic["maxSolidSequence"], 3);
  EXPECT_EQ(basic["color"], "#FFFFFF");
  EXPECT_EQ(basic["fontSize"], "32");

  ASSERT_EQ(Code([](ZELSDKCallback cb) {
              return ZELSDKModifyOsdWatermarkDynamicInfo(nullptr, cb, kCamera, "", 1, "Till 3", 20, -1);
            }),
            0);
  EXPECT_EQ(Watermark()["dynamicLabels"].back(), json({{"content", "Till 3"}, {"horizontalCoordinate", 20}}));

  ASSERT_EQ(Code([](ZELSDKCallback cb) {
              return ZELSDKModifyOsdWatermarkSolidInfo(nullptr, cb, kCamera, "", 1, 2, "Staff", 5, 6, 0);
            }),
            0);
  EXPECT_EQ(Watermark()["solidLabels"]["2"],
            json({{"content", "Staff"}, {"horizontalCoordinate", 5}, {"verticalCoordinate", 6}, {"ifShow", false}}));
  // Beyond the solid sequences the basic settings allow.
  EXPECT_EQ(Code([](ZELSDKCallback cb) {
              return ZELSDKModifyOsdWatermarkSolidInfo(nullptr, cb, kCamera, "", 1, 3, "X", 0, 0, 1);
            }),
            -20107);

  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKClearOsdWatermarkInfo(nullptr, cb, kCamera, "", 1, 0); }), 0);
  EXPECT_TRUE(Watermark()["dynamicLabels"].empty());
  EXPECT_FALSE(Watermark()["solidLabels"].empty());
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKClearOsdWatermarkInfo(nullptr, cb, kCamera, "", 1, 3); }),
            -20107);
}

}  // namespace
}  // namespace vsdk
