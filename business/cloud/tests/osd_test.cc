#include "business/cloud/osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::osd {
namespace {

using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

#define OSD_PATH(name) "/vms/open/deviceConfig/v1/" name

TEST(OsdRequests, OsdInfoBodiesLeaveOutWhatIsNotGiven) {
  const OSDLabelInfo nothing{-1, -1, kNotGiven, "", "", kNotGiven, ""};
  const OSDLabelInfo full{3, 0, kShown, "Gate", "L1", kHidden, "left"};
  const OSDLabelInfo hiddenByOddValue{-5, 4, 7, "", "", 0, ""};
  const std::vector<BodyCase> cases = {
      {"get, no identity texts", [](Completed& d) { getDeviceOsdInfo("", "", 1, marker(d)); },
       OSD_PATH("getDeviceOsdInfo"), R"({"channelId":1})"},
      {"the example: date not given, week shown, no font, no labels",
       [](Completed& d) {
         modifyDeviceOsdInfo("Q", "M", 1, {-1, -1, kNotGiven}, {10, 20, kShown}, {}, {}, marker(d));
       },
       OSD_PATH("modifyDeviceOsdInfo"),
       R"({"channelId":1,"date":null,"font":null,"labelInfoList":[],"mac":"M","qrCode":"Q","week":{"horizontalCoordinate":10,"ifShow":true,"verticalCoordinate":20}})"},
      {"labels in order, an empty one as null, odd states as false, negatives left out",
       [&](Completed& d) {
         modifyDeviceOsdInfo("", "", 2, {0, -5, kHidden}, {-1, 0, 7}, {"", "", "red", ""},
                             {full, nothing, hiddenByOddValue}, marker(d));
       },
       OSD_PATH("modifyDeviceOsdInfo"),
       R"({"channelId":2,"date":{"horizontalCoordinate":0,"ifShow":false},"font":{"color":"red"},)"
       R"("labelInfoList":[{"alignType":"left","horizontalCoordinate":3,"ifLinkToDev":false,"ifShow":true,)"
       R"("labelName":"L1","text":"Gate","verticalCoordinate":0},null,)"
       R"({"ifLinkToDev":false,"ifShow":false,"verticalCoordinate":4}],"week":{"ifShow":false,"verticalCoordinate":0}})"},
      {"full font",
       [](Completed& d) {
         modifyDeviceOsdInfo("Q", "", 1, {}, {}, {"c", "d", "e", "f"}, {}, marker(d));
       },
       OSD_PATH("modifyDeviceOsdInfo"),
       R"({"channelId":1,"date":{"horizontalCoordinate":0,"verticalCoordinate":0},)"
       R"("font":{"color":"e","colorType":"c","display":"d","size":"f"},"labelInfoList":[],"qrCode":"Q",)"
       R"("week":{"horizontalCoordinate":0,"verticalCoordinate":0}})"},
      {"blink off", [](Completed& d) { modifyFontDisplay("Q", "M", 1, false, marker(d)); },
       OSD_PATH("modifyFontDisplay"), R"({"channelId":1,"ifBlink":false,"mac":"M","qrCode":"Q"})"},
      {"capability", [](Completed& d) { getDeviceOsdCapability("Q", "M", 0, marker(d)); },
       OSD_PATH("getDeviceOsdCapability"), R"({"channelId":0,"mac":"M","qrCode":"Q"})"},
      {"blink state", [](Completed& d) { getFontDisplay("", "M", 1, marker(d)); }, OSD_PATH("getFontDisplay"),
       R"({"channelId":1,"mac":"M"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(OsdRequests, WatermarkBodiesFollowTheirOwnRules) {
  const std::vector<BodyCase> cases = {
      {"basic, nothing given",
       [](Completed& d) { modifyDeviceOsdWatermarkBasicInfo("Q", "M", 1, 0, 0, "", -1, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkBasicInfo"), R"({"channelId":1,"mac":"M","qrCode":"Q"})"},
      {"basic, fontSize 0 as text",
       [](Completed& d) { modifyDeviceOsdWatermarkBasicInfo("", "", 1, -3, 0, "", 0, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkBasicInfo"), R"({"channelId":1,"fontSize":"0"})"},
      {"basic, everything",
       [](Completed& d) { modifyDeviceOsdWatermarkBasicInfo("", "", 1, 4, 2, "#FFFFFF", 24, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkBasicInfo"),
       R"({"channelId":1,"color":"#FFFFFF","fontSize":"24","maxLabelNumber":4,"maxSolidSequence":2})"},
      {"basic, negative fontSize other than -1",
       [](Completed& d) { modifyDeviceOsdWatermarkBasicInfo("", "", 1, 0, 0, "", -7, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkBasicInfo"), R"({"channelId":1,"fontSize":"-7"})"},
      {"dynamic, -5 sent and -1 left out",
       [](Completed& d) { addDeviceOsdWatermarkDynamicLabelInfo("Q", "", 1, "Shop", -5, -1, marker(d)); },
       OSD_PATH("addDeviceOsdWatermarkDynamicLabelInfo"),
       R"({"channelId":1,"content":"Shop","horizontalCoordinate":-5,"qrCode":"Q"})"},
      {"dynamic, no content",
       [](Completed& d) { addDeviceOsdWatermarkDynamicLabelInfo("", "", 1, "", -1, 0, marker(d)); },
       OSD_PATH("addDeviceOsdWatermarkDynamicLabelInfo"), R"({"channelId":1,"verticalCoordinate":0})"},
      {"solid, shown",
       [](Completed& d) { modifyDeviceOsdWatermarkSolidLabelInfo("", "", 1, 0, "A", -5, 9, kShown, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkSolidLabelInfo"),
       R"({"channelId":1,"content":"A","horizontalCoordinate":-5,"ifShow":true,"sequence":0,"verticalCoordinate":9})"},
      {"solid, odd state hides",
       [](Completed& d) { modifyDeviceOsdWatermarkSolidLabelInfo("", "", 1, -1, "", -1, -1, 5, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkSolidLabelInfo"), R"({"channelId":1,"ifShow":false})"},
      {"solid, nothing given",
       [](Completed& d) { modifyDeviceOsdWatermarkSolidLabelInfo("", "", 1, -1, "", -1, -1, kNotGiven, marker(d)); },
       OSD_PATH("modifyDeviceOsdWatermarkSolidLabelInfo"), R"({"channelId":1})"},
      {"clear, type 0 sent", [](Completed& d) { clearDeviceOsdWatermarkInfo("Q", "M", 1, 0, marker(d)); },
       OSD_PATH("clearDeviceOsdWatermarkInfo"), R"({"channelId":1,"mac":"M","qrCode":"Q","type":0})"},
  };
  zeltest::expectBodies(cases);
}

struct OsdInfo {
  int32_t code = 99;
  OSDTimeInfo date{-9, -9, -9};
  OSDTimeInfo week{-9, -9, -9};
  OSDFontInfo font{"x", "x", "x", "x"};
  std::vector<OSDLabelInfo> labels;
};

OsdInfo osdInfoFor(const std::string& answer) {
  FakeCloud cloud;
  cloud.service().Script(answer);
  Completed done;
  OsdInfo got;
  getDeviceOsdInfo("Q", "M", 1,
                   [&](int32_t code, const OSDTimeInfo& date, const OSDTimeInfo& week, const OSDFontInfo& font,
                       const std::vector<OSDLabelInfo>& labels) {
                     got = {code, date, week, font, labels};
                     done.Mark();
                   });
  EXPECT_TRUE(done.Wait());
  return got;
}

void expectTime(const OSDTimeInfo& info, int32_t h, int32_t v, int32_t ifShow) {
  EXPECT_EQ(info.horizontalCoordinate, h);
  EXPECT_EQ(info.verticalCoordinate, v);
  EXPECT_EQ(info.ifShow, ifShow);
}

TEST(OsdAnswers, OsdInfoIsReadAndConvertedToShownOrHidden) {
  const OsdInfo got = osdInfoFor(R"({"error_code":0,"result":{
      "date":{"horizontalCoordinate":5,"verticalCoordinate":6.8,"ifShow":true},
      "week":{"ifShow":false,"verticalCoordinate":true},
      "font":{"colorType":"custom","display":true,"color":"#FF0000","size":24},
      "labelInfoList":[{"horizontalCoordinate":1,"verticalCoordinate":2,"ifShow":true,"text":12,
                        "labelName":"L1","ifLinkToDev":true,"alignType":"left"},3,{"ifShow":null}]}})");
  ASSERT_EQ(got.code, 0);
  expectTime(got.date, 5, 6, kShown);
  expectTime(got.week, 0, 1, kHidden);
  EXPECT_EQ(got.font.colorType, "custom");
  EXPECT_EQ(got.font.display, "1");
  EXPECT_EQ(got.font.color, "#FF0000");
  EXPECT_EQ(got.font.size, "24");
  ASSERT_EQ(got.labels.size(), 3u);
  const OSDLabelInfo& first = got.labels[0];
  EXPECT_EQ(first.horizontalCoordinate, 1);
  EXPECT_EQ(first.verticalCoordinate, 2);
  EXPECT_EQ(first.ifShow, kShown);
  EXPECT_EQ(first.text, "12");
  EXPECT_EQ(first.labelName, "L1");
  EXPECT_EQ(first.ifLinkToDev, kShown);
  EXPECT_EQ(first.alignType, "left");
  // Not an object, and an object with nothing: read members only, so 0, never
  // "not given".
  for (size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    const OSDLabelInfo& label = got.labels[i];
    EXPECT_EQ(label.horizontalCoordinate, 0);
    EXPECT_EQ(label.ifShow, kHidden);
    EXPECT_EQ(label.ifLinkToDev, kHidden);
    EXPECT_EQ(label.text, "");
    EXPECT_EQ(label.labelName, "");
    EXPECT_EQ(label.alignType, "");
  }
}

TEST(OsdAnswers, FailuresDeliverItemsAsNotGiven) {
  struct Case {
    const char* answer;
    int32_t code;
  };
  const Case cases[] = {
      // A read that stopped would otherwise hand back hidden items, which a
      // caller writing the record back would hide on the device.
      {R"({"error_code":0,"result":{"date":{"horizontalCoordinate":5,"ifShow":1},"week":{"ifShow":true}}})", 302},
      {R"({"error_code":0,"result":{"date":{"ifShow":true},"labelInfoList":{"text":"a"}}})", 302},
      {R"({"error_code":0,"result":{"labelInfoList":[{"text":"a"},{"text":["b"]}]}})", 302},
      {R"({"error_code":-20501,"result":{"date":{"ifShow":true}}})", -20501},
      {"<html></html>", -10100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const OsdInfo got = osdInfoFor(c.answer);
    EXPECT_EQ(got.code, c.code);
    expectTime(got.date, 0, 0, kNotGiven);
    expectTime(got.week, 0, 0, kNotGiven);
    EXPECT_EQ(got.font.colorType, "");
    EXPECT_EQ(got.font.size, "");
    EXPECT_TRUE(got.labels.empty());
  }

  // Members the answer leaves out read as 0: hidden, at position 0.
  const OsdInfo bare = osdInfoFor(R"({"error_code":0})");
  EXPECT_EQ(bare.code, 0);
  expectTime(bare.date, 0, 0, kHidden);
  expectTime(bare.week, 0, 0, kHidden);
  EXPECT_EQ(bare.font.display, "");
  EXPECT_TRUE(bare.labels.empty());
}

TEST(OsdAnswers, CapabilityIsReadInItsMemberOrder) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"result":{
      "labelInfoNum":4.5,"labelInfoMaxLength":[32,16],"positionLock":true,"dateSupport":true,"weekSupport":false,
      "displayMode":["a"],"fontSize":[12,"16"],"fontColor":["red","blue"],"linkChnToDevSupport":true,
      "zoomSupport":true,"zoomDisplayRange":["1","2"],"azimuthSupport":true,"azimuthDisplayRange":["n"],
      "presetSupport":true,"presetDisplayRange":["p"],"limitSizeTo64Support":true,"labelInfoAlignSupport":true,
      "batteryLevelSupport":true}})"));
  Completed done;
  OsdCapability got;
  getDeviceOsdCapability("Q", "M", 1, [&](int32_t code, const OsdCapability& capability) {
    EXPECT_EQ(code, 0);
    got = capability;
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(got.labelInfoNum, 4);
  EXPECT_EQ(got.labelInfoMaxLength, (std::vector<int32_t>{32, 16}));
  EXPECT_TRUE(got.positionLock);
  EXPECT_TRUE(got.dateSupport);
  EXPECT_FALSE(got.weekSupport);
  EXPECT_EQ(got.displayMode, (std::vector<std::string>{"a"}));
  EXPECT_EQ(got.fontSize, (std::vector<std::string>{"12", "16"}));
  EXPECT_EQ(got.fontColor, (std::vector<std::string>{"red", "blue"}));
  EXPECT_TRUE(got.linkChnToDevSupport);
  EXPECT_TRUE(got.zoomSupport);
  EXPECT_EQ(got.zoomDisplayRange, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(got.azimuthSupport);
  EXPECT_EQ(got.azimuthDisplayRange, (std::vector<std::string>{"n"}));
  EXPECT_TRUE(got.presetSupport);
  EXPECT_EQ(got.presetDisplayRange, (std::vector<std::string>{"p"}));
  EXPECT_TRUE(got.limitSizeTo64Support);
  EXPECT_TRUE(got.labelInfoAlignSupport);
  EXPECT_TRUE(got.batteryLevelSupport);

  // The reader stops at the first bad member: what came before is kept,
  // what comes after keeps its default; through the operation, all defaults.
  const Json stopped = Json::parse(R"({"labelInfoNum":3,"labelInfoMaxLength":[32,"16"],"positionLock":true})");
  OsdCapability partial;
  EXPECT_EQ(SafeJson::fromJson(stopped, partial, readOsdCapability), 302);
  EXPECT_EQ(partial.labelInfoNum, 3);
  EXPECT_TRUE(partial.labelInfoMaxLength.empty());
  EXPECT_FALSE(partial.positionLock);

  cloud.service().Script(std::string(R"({"error_code":0,"result":{"labelInfoNum":3,"dateSupport":1}})"));
  Completed refused;
  getDeviceOsdCapability("Q", "M", 1, [&](int32_t code, const OsdCapability& capability) {
    EXPECT_EQ(code, 302);
    EXPECT_EQ(capability.labelInfoNum, 0);
    refused.Mark();
  });
  ASSERT_TRUE(refused.Wait());
}

TEST(OsdAnswers, BlinkIsAStrictBoolean) {
  struct Case {
    const char* answer;
    int32_t code;
    bool ifBlink;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"ifBlink":true}})", 0, true},
      {R"({"error_code":0,"result":{"ifBlink":1}})", 302, false},
      {R"({"error_code":0,"result":{}})", 0, false},
      {R"({"error_code":-20501,"result":{"ifBlink":true}})", -20501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeCloud cloud;
    cloud.service().Script(std::string(c.answer));
    Completed done;
    getFontDisplay("Q", "M", 1, [&](int32_t code, bool ifBlink) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(ifBlink, c.ifBlink);
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
  }
}

TEST(OsdAnswers, WritersShareOneCodeOnlyClosureUnderTheModuleTag) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20107,"msg":"illegal parameter"})"));
  zeltest::LogCapture log;
  Completed done;
  clearDeviceOsdWatermarkInfo("Q", "M", 1, 2, [&](int32_t code) {
    EXPECT_EQ(code, -20107);
    done.Mark();
  });
  modifyFontDisplay("Q", "M", 1, true, [&](int32_t code) {
    EXPECT_EQ(code, -20107);
    done.Mark();
  });
  ASSERT_TRUE(done.Wait(2));
  EXPECT_EQ(log.Count("E/ZELDevePlatOSDComm: parse error_code:-20107"), 2);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::osd
