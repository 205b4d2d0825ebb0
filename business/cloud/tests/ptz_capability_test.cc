#include "business/cloud/ptz_capability.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/tests/await_completion.h"
#include "business/cloud/tests/capability_rows.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;
using test::Row;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;
using PtzRow = Row<PtzCapability>;
using MotorRow = Row<MotorCapability>;

// One row per field, in read order, each value distinct and of a JSON type
// that exercises the row's rule.
const std::vector<PtzRow>& ptzRows() {
  static const std::vector<PtzRow> rows = {
      {"position_pan_range",
       {0, 355.5},
       [](auto& c) {
         c.positionPanRange = {0.f, 355.5f};
       }},
      {"position_tilt_range",
       {"-170", "170", "5"},
       [](auto& c) {
         c.positionTiltRange = {-170.f, 170.f, 5.f};
       }},
      {"position_zoom_range",
       {"1", "30.25"},
       [](auto& c) {
         c.positionZoomRange = {1.f, 30.25f};
       }},
      {"speed_pan_max", "12.5", [](auto& c) { c.speedPanMax = 12.5f; }},
      {"speed_tilt_max", 7.75, [](auto& c) { c.speedTiltMax = 7.75f; }},
      {"speed_zoom_max", "3e1", [](auto& c) { c.speedZoomMax = 30.f; }},
      {"eflip_mode",
       {"off", "on"},
       [](auto& c) {
         c.eflipMode = {"off", "on"};
       }},
      {"reverse_mode",
       {"auto", true},
       [](auto& c) {
         c.reverseMode = {"auto", "1"};
       }},
      {"home_position_mode", "preset", [](auto& c) { c.homePositionMode = "preset"; }},
      {"absolute_move_supported", true, [](auto& c) { c.absoluteMoveSupported = true; }},
      {"relative_move_supported", "1", [](auto& c) { c.relativeMoveSupported = true; }},
      {"continuous_move_supported", 1, [](auto& c) { c.continuousMoveSupported = true; }},
      {"scan_supported", "1", [](auto& c) { c.scanSupported = true; }},
      {"scan_support_type_list",
       {"auto_scan", "frame_scan"},
       [](auto& c) {
         c.scanSupportTypeList = {"auto_scan", "frame_scan"};
       }},
      {"preset_supported", true, [](auto& c) { c.presetSupported = true; }},
      {"preset_number_max", 255.9, [](auto& c) { c.presetNumberMax = 255; }},
      {"tour_supported", "1", [](auto& c) { c.tourSupported = true; }},
      {"tour_number_max", 8, [](auto& c) { c.tourNumberMax = 8; }},
      {"tour_spots_number_max", 32, [](auto& c) { c.tourSpotsNumberMax = 32; }},
      {"tour_recurring_times_range",
       {"1", "10"},
       [](auto& c) {
         c.tourRecurringTimesRange = {1, 10};
       }},
      {"tour_recurring_duration_range",
       {60, 3600},
       [](auto& c) {
         c.tourRecurringDurationRange = {60, 3600};
       }},
      {"tour_stay_time_range",
       {"5", "120"},
       [](auto& c) {
         c.tourStayTimeRange = {5, 120};
       }},
      {"pattern_supported", true, [](auto& c) { c.patternSupported = true; }},
      {"pattern_number_max", "4", [](auto& c) { c.patternNumberMax = 4; }},
      {"pattern_spots_number_max", "64 spots", [](auto& c) { c.patternSpotsNumberMax = 64; }},
      {"park_supported", 1, [](auto& c) { c.parkSupported = true; }},
      {"park_support_mode_list",
       {"preset", "scan"},
       [](auto& c) {
         c.parkSupportModeList = {"preset", "scan"};
       }},
      {"park_time_range",
       {"15", "720"},
       [](auto& c) {
         c.parkTimeRange = {15, 720};
       }},
      {"plan_supported", "1", [](auto& c) { c.planSupported = true; }},
      {"plan_support_type_list",
       {"tour", "pattern"},
       [](auto& c) {
         c.planSupportTypeList = {"tour", "pattern"};
       }},
      {"plan_resume_time_range",
       {"0", "30"},
       [](auto& c) {
         c.planResumeTimeRange = {0, 30};
       }},
      {"plan_number_of_oneday_max", " 6", [](auto& c) { c.planNumberOfOnedayMax = 6; }},
      {"poweroff_save_supported", true, [](auto& c) { c.poweroffSaveSupported = true; }},
      {"poweroff_save_time_range",
       {"10", "60"},
       [](auto& c) {
         c.poweroffSaveTimeRange = {10, 60};
       }},
      {"elevation_angle_max", -15, [](auto& c) { c.elevationAngleMax = -15; }},
      {"limit_supported", "1", [](auto& c) { c.limitSupported = true; }},
      {"calibrate_supported", true, [](auto& c) { c.calibrateSupported = true; }},
      {"scan_tour_supported", 1, [](auto& c) { c.scanTourSupported = true; }},
      {"multipoint_tour_supported", "1", [](auto& c) { c.multipointTourSupported = true; }},
      {"panorama_supported", true, [](auto& c) { c.panoramaSupported = true; }},
      {"picture_number", "9", [](auto& c) { c.pictureNumber = 9; }},
      {"overlap_width_percent", "0.125", [](auto& c) { c.overlapWidthPercent = 0.125f; }},
      {"panorama_x_coord_start", "-90", [](auto& c) { c.panoramaXCoordStart = -90; }},
      {"panorama_x_coord_end", 270, [](auto& c) { c.panoramaXCoordEnd = 270; }},
      {"distortion_correction_k1", "-0.5", [](auto& c) { c.distortionCorrectionK1 = -0.5f; }},
      {"distortion_correction_k2", 0.0625, [](auto& c) { c.distortionCorrectionK2 = 0.0625f; }},
      {"zoom_multiple_range",
       {"1", "22.5"},
       [](auto& c) {
         c.zoomMultipleRange = {1.f, 22.5f};
       }},
      {"extend_zoom_method", {"digital"}, [](auto& c) { c.extendZoomMethod = {"digital"}; }},
      {"beyond_move_range",
       {"-2.5", "2.5"},
       [](auto& c) {
         c.beyondMoveRange = {-2.5f, 2.5f};
       }},
      {"position3D_unsupported", "1", [](auto& c) { c.position3DUnsupported = true; }},
      {"pan_tilt_rotate_sync_unsupported", true, [](auto& c) { c.panTiltRotateSyncUnsupported = true; }},
      {"quick_tour_unsupported", 1, [](auto& c) { c.quickTourUnsupported = true; }},
      {"quick_park_unsupported", "1", [](auto& c) { c.quickParkUnsupported = true; }},
      {"preset_image_freeze_unsupported", true, [](auto& c) { c.presetImageFreezeUnsupported = true; }},
      {"app_zoom_multiple_range",
       {"1", "44"},
       [](auto& c) {
         c.appZoomMultipleRange = {1.f, 44.f};
       }},
      {"zoom_limit_supported", "1", [](auto& c) { c.zoomLimitSupported = true; }},
      {"zoom_limit_multiple_list",
       {"2", "4", "8"},
       [](auto& c) {
         c.zoomLimitMultipleList = {2, 4, 8};
       }},
      {"angle_relative_move_supported", true, [](auto& c) { c.angleRelativeMoveSupported = true; }},
      {"dynamic_zoom_multiple_range",
       {"1", "4"},
       [](auto& c) {
         c.dynamicZoomMultipleRange = {"1", "4"};
       }},
      {"dynamic_zoom_multiple_type",
       {"3", "6"},
       [](auto& c) {
         c.dynamicZoomMultipleType = {3, 6};
       }},
      {"ptz_lock_supported", "1", [](auto& c) { c.ptzLockSupported = true; }},
  };
  return rows;
}

const std::vector<MotorRow>& motorRows() {
  static const std::vector<MotorRow> rows = {
      {"x_coord_min", "-180", [](auto& c) { c.xCoordMin = -180; }},
      {"x_coord_max", 180, [](auto& c) { c.xCoordMax = 180; }},
      {"y_coord_min", "-45", [](auto& c) { c.yCoordMin = -45; }},
      {"y_coord_max", "90.7", [](auto& c) { c.yCoordMax = 90; }},
      {"x_max_speed", "60", [](auto& c) { c.xMaxSpeed = 60; }},
      {"y_max_speed", 30, [](auto& c) { c.yMaxSpeed = 30; }},
      {"simultaneous", "1", [](auto& c) { c.simultaneous = true; }},
      {"preset", true, [](auto& c) { c.preset = true; }},
      {"calibrate", 1, [](auto& c) { c.calibrate = true; }},
      {"scan_tour", "1", [](auto& c) { c.scanTour = true; }},
      {"multipoint_tour", true, [](auto& c) { c.multipointTour = true; }},
      {"panorama", "1", [](auto& c) { c.panorama = true; }},
      {"picture_number", "12", [](auto& c) { c.pictureNumber = 12; }},
      {"overlap_width_percent", 0.375, [](auto& c) { c.overlapWidthPercent = 0.375f; }},
      {"panorama_x_coord_start", "-170", [](auto& c) { c.panoramaXCoordStart = -170; }},
      {"panorama_x_coord_end", "170", [](auto& c) { c.panoramaXCoordEnd = 170; }},
      {"distortion_correction_k1", "0.25", [](auto& c) { c.distortionCorrectionK1 = 0.25f; }},
      {"distortion_correction_k2", "-0.75", [](auto& c) { c.distortionCorrectionK2 = -0.75f; }},
  };
  return rows;
}

PtzCapability ptzOf(const Json& result) {
  PtzCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(result, wire, readPtzCapabilityWire), 0);
  return toPtzCapability(wire);
}

MotorCapability motorOf(const Json& result) {
  MotorCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(result, wire, readMotorCapabilityWire), 0);
  return toMotorCapability(wire);
}

std::string answerOf(const Json& result) { return Json{{"error_code", 0}, {"result", result}}.dump(); }

TEST(PtzCapabilityRequests, EveryBodyCarriesTheChannel) {
  const std::vector<BodyCase> cases = {
      {"ptz, channel 0", [](Completed& d) { getPtzCapability("Q", "M", 0, marker(d)); },
       "/vms/open/deviceConfig/v1/getPtzCapability", R"({"channelId":0,"mac":"M","qrCode":"Q"})"},
      {"motor, no identity", [](Completed& d) { getMotorCapability("", "", -1, marker(d)); },
       "/vms/open/deviceConfig/v1/getMotorCapability", R"({"channelId":-1})"},
      {"reset support", [](Completed& d) { getPtzDeviceResetSupport("Q", "", 2, marker(d)); },
       "/vms/open/deviceConfig/v1/getPtzDeviceResetSupport", R"({"channelId":2,"qrCode":"Q"})"},
      {"zoom support", [](Completed& d) { getDeviceZoomSupport("", "M", 1, marker(d)); },
       "/vms/open/deviceConfig/v1/getDeviceZoomSupport", R"({"channelId":1,"mac":"M"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(PtzCapabilityAnswers, EachOfTheSixtyOneRowsFillsItsOwnField) {
  test::expectEachRowMapsAlone(ptzRows(), 61, ptzOf);
  // The whole answer through the operation as well.
  FakeCloud cloud;
  cloud.service().Script(answerOf(test::allRows(ptzRows())));
  const auto [code, capability] = await<PtzCapability>([](auto done) { return getPtzCapability("Q", "", 1, done); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(capability == test::expectedOf(ptzRows(), 61));
  EXPECT_EQ(capability.tourNumberMax, 8);
  EXPECT_EQ(capability.tourSpotsNumberMax, 32);
}

TEST(PtzCapabilityAnswers, MotorRowsFillTheirOwnFields) {
  test::expectEachRowMapsAlone(motorRows(), 18, motorOf);
  FakeCloud cloud;
  cloud.service().Script(answerOf(test::allRows(motorRows())));
  const auto [code, capability] =
      await<MotorCapability>([](auto done) { return getMotorCapability("Q", "", 1, done); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(capability == test::expectedOf(motorRows(), 18));
}

TEST(PtzCapabilityAnswers, ANullInARangeStopsTheReadAfterTheRowsBeforeIt) {
  Json result = test::allRows(ptzRows());
  result["tour_stay_time_range"] = Json::array({"5", nullptr});
  // On the reader: rows 1 to 21 are read, row 22 and every later row keep
  // their defaults.
  zeltest::LogCapture log;
  PtzCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(result, wire, readPtzCapabilityWire), 302);
  EXPECT_TRUE(toPtzCapability(wire) == test::expectedOf(ptzRows(), 21));
  EXPECT_TRUE(wire.tour_stay_time_range.empty());
  EXPECT_EQ(
      log.Count("E/SafeJson: fromJson : 302, what: [json.exception.type_error.302] type must be string, but is null"),
      1);

  // The operation delivers the reader's code with the default record.
  FakeCloud cloud;
  cloud.service().Script(answerOf(result));
  const auto [code, capability] = await<PtzCapability>([](auto done) { return getPtzCapability("Q", "", 1, done); });
  EXPECT_EQ(code, 302);
  EXPECT_TRUE(capability == PtzCapability{});
}

TEST(PtzCapabilityAnswers, CodesAndShapesOfTheWholeAnswer) {
  const Json full = test::allRows(ptzRows());
  const struct {
    std::string answer;
    int32_t code;
    bool valuesRead;
  } cases[] = {
      {answerOf(full), 0, true},
      {Json{{"error_code", 7}, {"result", full}}.dump(), 7, true},
      {Json{{"error_code", -20571}, {"result", full}}.dump(), -20571, false},
      {R"({"error_code":0})", 0, false},
      {R"({"error_code":0,"result":null})", 0, false},
      {R"({"error_code":0,"result":"not an object"})", 0, false},
      {R"({"error_code":0,"result":{"position_pan_range":"0,360","speed_pan_max":"5"}})", 302, false},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(c.answer);
    const auto [code, capability] = await<PtzCapability>([](auto done) { return getPtzCapability("Q", "", 1, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(capability == (c.valuesRead ? test::expectedOf(ptzRows(), 61) : PtzCapability{}));
  }
}

TEST(PtzCapabilityAnswers, TextRulesOfFlagsAndNumbers) {
  const struct {
    Json result;
    std::function<bool(const PtzCapability&)> holds;
  } cases[] = {
      {{{"preset_supported", "true"}}, [](auto& c) { return !c.presetSupported; }},
      {{{"preset_supported", 1.0}}, [](auto& c) { return !c.presetSupported; }},
      {{{"preset_supported", "01"}}, [](auto& c) { return !c.presetSupported; }},
      {{{"speed_pan_max", "abc"}}, [](auto& c) { return c.speedPanMax == 0.f; }},
      {{{"preset_number_max", "8 presets"}}, [](auto& c) { return c.presetNumberMax == 8; }},
      {{{"position_pan_range", Json::array()}}, [](auto& c) { return c.positionPanRange.empty(); }},
      // Out of range: saturated, never undefined.
      {{{"preset_number_max", "99999999999"}},
       [](auto& c) { return c.presetNumberMax == std::numeric_limits<int32_t>::max(); }},
      {{{"tour_stay_time_range", {"-99999999999", "7"}}},
       [](auto& c) {
         return c.tourStayTimeRange == std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 7};
       }},
      {{{"speed_pan_max", "1e60"}}, [](auto& c) { return c.speedPanMax == std::numeric_limits<float>::max(); }},
      {{{"speed_tilt_max", -1e300}}, [](auto& c) { return c.speedTiltMax == std::numeric_limits<float>::lowest(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.dump());
    EXPECT_TRUE(c.holds(ptzOf(c.result)));
  }
}

TEST(PtzCapabilityAnswers, SupportFlagsMustBeJsonBooleans) {
  const struct {
    const char* answer;  // %s stands for the operation's key
    int32_t code;
    bool flag;
  } cases[] = {
      {R"({"error_code":0,"result":{"%s":true}})", 0, true},
      {R"({"error_code":0,"result":{"%s":false}})", 0, false},
      {R"({"error_code":3,"result":{"%s":true}})", 3, true},
      {R"({"error_code":0,"result":{"%s":null}})", 0, false},
      {R"({"error_code":0})", 0, false},
      {R"({"error_code":0,"result":{"%s":"true"}})", 302, false},
      {R"({"error_code":0,"result":{"%s":1}})", 302, false},
      {R"({"error_code":-20001,"result":{"%s":true}})", -20001, false},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    for (const char* key : {"positionResetSupport", "zoomSupport"}) {
      std::string answer = c.answer;
      if (const size_t at = answer.find("%s"); at != std::string::npos) answer.replace(at, 2, key);
      SCOPED_TRACE(answer);
      cloud.service().Script(answer);
      const bool reset = std::string(key) == "positionResetSupport";
      const auto [code, flag] = await<bool>([reset](auto done) {
        return reset ? getPtzDeviceResetSupport("Q", "", 1, done) : getDeviceZoomSupport("Q", "", 1, done);
      });
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(flag, c.flag);
      // Each operation reads its own key only.
      cloud.service().Script(answer);
      const auto other = await<bool>([reset](auto done) {
        return reset ? getDeviceZoomSupport("Q", "", 1, done) : getPtzDeviceResetSupport("Q", "", 1, done);
      });
      EXPECT_FALSE(std::get<1>(other));
    }
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
