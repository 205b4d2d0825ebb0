#include "business/cloud/device_capability.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/tests/await_completion.h"
#include "business/cloud/tests/capability_rows.h"
#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;
using SpecRow = test::Row<IPCDeviceModuleSpec>;
using FishEyeRow = test::Row<FishEyeCapability>;

const std::vector<SpecRow>& specRows() {
  static const std::vector<SpecRow> rows = {
      {"led", true, [](auto& s) { s.led = true; }},
      {"local_storage", "1", [](auto& s) { s.localStorage = true; }},
      {"ptz", 1, [](auto& s) { s.ptz = true; }},
      {"motor", "1", [](auto& s) { s.motor = true; }},
      {"msg_push", true, [](auto& s) { s.msgPush = true; }},
      {"smart_msg_push_capability", "1", [](auto& s) { s.smartMsgPushCapability = true; }},
      {"linkage_capability", 1, [](auto& s) { s.linkageCapability = true; }},
      {"msg_alarm", "1", [](auto& s) { s.msgAlarm = true; }},
      {"msg_alarm_separate_list",
       {"motion", 7},
       [](auto& s) {
         s.msgAlarmSeparateList = {"motion", "7"};
       }},
      {"msg_alarm_list", {"human"}, [](auto& s) { s.msgAlarmList = {"human"}; }},
      {"manual_msg_alarm_separate", true, [](auto& s) { s.manualMsgAlarmSeparate = true; }},
      {"alarm_in_enable", "1", [](auto& s) { s.alarmInEnable = true; }},
      {"alarm_out_enable", 1, [](auto& s) { s.alarmOutEnable = true; }},
      {"smart_codec", "1", [](auto& s) { s.smartCodec = true; }},
      {"fish_eye", true, [](auto& s) { s.fishEye = true; }},
      {"lens_mask", "1", [](auto& s) { s.lensMask = true; }},
      {"iris_first", 1, [](auto& s) { s.irisFirst = true; }},
      {"playback_scale", "1", [](auto& s) { s.playbackScale = true; }},
      {"multi_sensor", true, [](auto& s) { s.multiSensor = true; }},
      {"target_track", "1", [](auto& s) { s.targetTrack = true; }},
      {"gb28181", 1, [](auto& s) { s.gb28181 = true; }},
      {"lte", "1", [](auto& s) { s.lte = true; }},
      {"relay_support_versions",
       {1, "2.0", true},
       [](auto& s) {
         s.relaySupportVersions = {"1", "2.0", "1"};
       }},
      {"streaming_support_versions", {"1.1"}, [](auto& s) { s.streamingSupportVersions = {"1.1"}; }},
      {"video_codec",
       {"H.264", "H.265"},
       [](auto& s) {
         s.videoCodec = {"H.264", "H.265"};
       }},
      {"audio", {"G711A"}, [](auto& s) { s.audio = {"G711A"}; }},
      {"corridor_mode", true, [](auto& s) { s.corridorMode = true; }},
      {"channel_capability", 2.5, [](auto& s) { s.channelCapability = "2.500000"; }},
  };
  return rows;
}

const std::vector<FishEyeRow>& fishEyeRows() {
  static const std::vector<FishEyeRow> rows = {
      {"set_mode",
       {"360D", "180D"},
       [](auto& f) {
         f.setMode = {"360D", "180D"};
       }},
      {"top_display_mode", {"cylinder"}, [](auto& f) { f.topDisplayMode = {"cylinder"}; }},
      {"wall_display_mode", {"win_plane_wall"}, [](auto& f) { f.wallDisplayMode = {"win_plane_wall"}; }},
      {"invalid_pixel", 12, [](auto& f) { f.invalidPixel = "12"; }},
      {"osd_in_video", true, [](auto& f) { f.osdInVideo = true; }},
      {"video_type", "fisheye", [](auto& f) { f.videoType = "fisheye"; }},
      {"center_calibration", false, [](auto& f) { f.centerCalibration = false; }},
      {"circle_center_x", 960.9, [](auto& f) { f.circleCenterX = 960; }},
      {"circle_center_y", " 540px", [](auto& f) { f.circleCenterY = 540; }},
      {"radius", "-7", [](auto& f) { f.radius = -7; }},
  };
  return rows;
}

IPCDeviceModuleSpec specOf(const Json& capability) {
  DeviceCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(capability, wire, readDeviceCapabilityWire), 0);
  return toDeviceModuleSpec(wire);
}

FishEyeCapability fishEyeOf(const Json& result) {
  FishEyeCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(result, wire, readFishEyeCapabilityWire), 0);
  return toFishEyeCapability(wire);
}

TEST(DeviceCapabilityRequests, OnlyTheCapabilitySetLeavesChannelZeroOut) {
  const std::vector<BodyCase> cases = {
      {"capability, channel 0", [](Completed& d) { getDeviceCapability("Q", "M", 0, marker(d)); },
       "/vms/open/deviceManager/v1/getDeviceCapability", R"({"mac":"M","qrCode":"Q"})"},
      {"capability, channel 2", [](Completed& d) { getDeviceCapability("", "M", 2, marker(d)); },
       "/vms/open/deviceManager/v1/getDeviceCapability", R"({"channelId":2,"mac":"M"})"},
      {"capability, nothing to send", [](Completed& d) { getDeviceCapability("", "", -1, marker(d)); },
       "/vms/open/deviceManager/v1/getDeviceCapability", "null"},
      {"fish eye", [](Completed& d) { getFishEyeCapability("", "M", -2, marker(d)); },
       "/vms/open/deviceConfig/v1/getFishEyeCapability", R"({"channelId":-2,"mac":"M"})"},
      {"focus, channel 0", [](Completed& d) { getFocusCapability("Q", "", 0, marker(d)); },
       "/vms/open/deviceConfig/v1/getFocusCapability", R"({"channelId":0,"qrCode":"Q"})"},
      {"scale", [](Completed& d) { getScaleCapability("Q", "M", 1, marker(d)); },
       "/vms/open/deviceConfig/v1/getScaleCapability", R"({"channelId":1,"mac":"M","qrCode":"Q"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(DeviceCapabilityAnswers, EachRowFillsItsOwnField) {
  test::expectEachRowMapsAlone(specRows(), 28, specOf);
  test::expectEachRowMapsAlone(fishEyeRows(), 10, fishEyeOf);
}

TEST(DeviceCapabilityAnswers, TheCapabilitySetIsTheCapabilityObjectInsideResult) {
  const Json capability = test::allRows(specRows());
  const IPCDeviceModuleSpec full = test::expectedOf(specRows(), 28);
  Json separateListAsText = capability;
  separateListAsText["msg_alarm_separate_list"] = "motion";
  const struct {
    std::string answer;
    int32_t code;
    IPCDeviceModuleSpec moduleSpec;
  } cases[] = {
      {Json{{"error_code", 0}, {"result", {{"capability", capability}}}}.dump(), 0, full},
      {Json{{"error_code", 4}, {"result", {{"capability", capability}}}}.dump(), 4, full},
      {Json{{"error_code", 0}, {"result", capability}}.dump(), 0, {}},  // not nested: no capability
      {R"({"error_code":0,"result":{}})", 0, {}},
      {R"({"error_code":0,"result":{"capability":"led"}})", 0, {}},
      {Json{{"error_code", 0}, {"result", {{"capability", separateListAsText}}}}.dump(), 302, {}},
      {Json{{"error_code", -20501}, {"result", {{"capability", capability}}}}.dump(), -20501, {}},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(c.answer);
    const auto [code, moduleSpec] =
        await<IPCDeviceModuleSpec>([](auto done) { return getDeviceCapability("Q", "", 1, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(moduleSpec == c.moduleSpec);
  }
  // On the reader, the flags before the refused list were read.
  DeviceCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(separateListAsText, wire, readDeviceCapabilityWire), 302);
  EXPECT_TRUE(toDeviceModuleSpec(wire) == test::expectedOf(specRows(), 8));
}

TEST(DeviceCapabilityAnswers, FlagAndNumberTexts) {
  for (const Json& led : {Json(true), Json(1), Json("1")}) EXPECT_TRUE(specOf({{"led", led}}).led) << led;
  for (const Json& led : {Json(1.0), Json("true"), Json("on"), Json("01"), Json(nullptr), Json(false)}) {
    EXPECT_FALSE(specOf({{"led", led}}).led) << led;
  }
  EXPECT_TRUE(fishEyeOf(Json::object()).centerCalibration);
  for (const Json& zero : {Json("0"), Json(0), Json(false)}) {
    EXPECT_FALSE(fishEyeOf({{"center_calibration", zero}}).centerCalibration) << zero;
  }
  EXPECT_TRUE(fishEyeOf({{"center_calibration", "00"}}).centerCalibration);
  for (const Json& x : {Json("960.5"), Json(960.9), Json(" 960px")}) {
    EXPECT_EQ(fishEyeOf({{"circle_center_x", x}}).circleCenterX, 960) << x;
  }
  EXPECT_EQ(fishEyeOf({{"circle_center_x", "x12"}}).circleCenterX, 0);
}

TEST(DeviceCapabilityAnswers, FishEyeFocusAndScaleDefaultsAndLists) {
  FakeCloud cloud;
  // A negative code and a missing result both keep centerCalibration true.
  const std::pair<const char*, int32_t> fishEyeCases[] = {
      {R"({"error_code":-20001,"result":{"center_calibration":"0"}})", -20001}, {R"({"error_code":0})", 0}};
  for (const auto& [answer, expectedCode] : fishEyeCases) {
    cloud.service().Script(std::string(answer));
    const auto [code, fishEye] =
        await<FishEyeCapability>([](auto done) { return getFishEyeCapability("Q", "", 1, done); });
    EXPECT_EQ(code, expectedCode);
    EXPECT_TRUE(fishEye == FishEyeCapability{});
    EXPECT_TRUE(fishEye.centerCalibration);
  }

  using Range = std::vector<int32_t>;
  const struct {
    const char* answer;
    int32_t code;
    bool supported;
    Range range;
  } focusCases[] = {
      {R"({"error_code":0,"result":{"focusSupported":1,"focusLimitedRange":["1","35",7.9]}})", 0, true, {1, 35, 7}},
      {R"({"error_code":0,"result":{"focusSupported":"true","focusLimitedRange":[]}})", 0, false, {}},
      {R"({"error_code":0,"result":{"focusSupported":"1","focusLimitedRange":"1-35"}})", 302, false, {}},
      {R"({"error_code":-20571,"result":{"focusSupported":"1"}})", -20571, false, {}},
  };
  for (const auto& c : focusCases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [code, supported, range] =
        await<bool, Range>([](auto done) { return getFocusCapability("Q", "", 1, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(supported, c.supported);
    EXPECT_EQ(range, c.range);
  }

  using Scales = std::vector<ScaleInfo>;
  const struct {
    const char* answer;
    int32_t code;
    Scales scales;
  } scaleCases[] = {
      {R"({"error_code":0,"result":[{"scale":"2","changePts":1},"x",{"scale":0.5}]})",
       0,
       {{"2", "1"}, {"", ""}, {"0.500000", ""}}},
      {R"({"error_code":0})", 0, {}},
      {R"({"error_code":0,"result":{"scale":"2"}})", 302, {}},
      {R"({"error_code":0,"result":[{"scale":"2"},{"scale":[]}]})", 302, {}},
  };
  for (const auto& c : scaleCases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [code, scales] = await<Scales>([](auto done) { return getScaleCapability("Q", "", 1, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(scales, c.scales);
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
