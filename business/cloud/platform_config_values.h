// The device-platform vocabulary, group 1: names of camera picture settings
// and their modes, the scene-mode suffixes and the packed-pair table.
//
// Every value is an immutable text whose bytes are exactly the platform's
// (case, dots, underscores, slashes and blanks included); each set lists its
// values in the platform's order as kAll. Sets that hold the same texts are
// kept apart on purpose: they name different settings. Tables are built
// before main and never change, so any thread may read them without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vbusiness::bizZELDevePlat::vocabulary {

namespace AudioImageValues {
inline constexpr std::string_view kAudio = "audio";
inline constexpr std::string_view kImage = "image";
inline constexpr std::array<std::string_view, 2> kAll = {kAudio, kImage};
}  // namespace AudioImageValues

namespace MultiLensTypeValues {
inline constexpr std::string_view kPanoramaCloseup = "panorama_closeup";
inline constexpr std::string_view kPanoramaStitching = "panorama_stitching";
inline constexpr std::string_view kZoomDual = "zoom_dual";
inline constexpr std::string_view kPanoramaStitchCloseup = "panorama_stitch_closeup";
inline constexpr std::string_view kEntryLevelDual = "entry_level_dual";
inline constexpr std::array<std::string_view, 5> kAll = {kPanoramaCloseup, kPanoramaStitching, kZoomDual,
                                                         kPanoramaStitchCloseup, kEntryLevelDual};
}  // namespace MultiLensTypeValues

namespace DayNightModeValues {
inline constexpr std::string_view kCommon = "common";
inline constexpr std::string_view kDay = "day";
inline constexpr std::string_view kNight = "night";
inline constexpr std::string_view kAutoday = "autoday";
inline constexpr std::string_view kAutonight = "autonight";
inline constexpr std::string_view kShedday = "shedday";
inline constexpr std::string_view kShednight = "shednight";
inline constexpr std::array<std::string_view, 7> kAll = {kCommon,    kDay,     kNight,    kAutoday,
                                                         kAutonight, kShedday, kShednight};
}  // namespace DayNightModeValues

namespace NightVisionModeValues {
inline constexpr std::string_view kInfNightVision = "inf_night_vision";
inline constexpr std::string_view kMdNightVision = "md_night_vision";
inline constexpr std::string_view kWtlNightVision = "wtl_night_vision";
inline constexpr std::string_view kLsrNightVision = "lsr_night_vision";
inline constexpr std::array<std::string_view, 4> kAll = {kInfNightVision, kMdNightVision, kWtlNightVision,
                                                         kLsrNightVision};
}  // namespace NightVisionModeValues

namespace ScheduleSwitchValues {
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::string_view kSchedule = "schedule";
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kOn = "on";
inline constexpr std::array<std::string_view, 4> kAll = {kAuto, kSchedule, kOff, kOn};
}  // namespace ScheduleSwitchValues

namespace SwitchModeValues {
inline constexpr std::string_view kCommon = "common";
inline constexpr std::string_view kAutoSwitch = "auto_switch";
inline constexpr std::string_view kScheduleSwitch = "schedule_switch";
inline constexpr std::array<std::string_view, 3> kAll = {kCommon, kAutoSwitch, kScheduleSwitch};
}  // namespace SwitchModeValues

namespace WtlModeValues {
inline constexpr std::string_view kAutoWtl = "auto_wtl";
inline constexpr std::string_view kAutoWtlAe = "auto_wtl_ae";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::array<std::string_view, 3> kAll = {kAutoWtl, kAutoWtlAe, kManual};
}  // namespace WtlModeValues

namespace BacklightModeValues {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kRegions = "regions";
inline constexpr std::string_view kWideDynamic = "wide_dynamic";
inline constexpr std::array<std::string_view, 3> kAll = {kOff, kRegions, kWideDynamic};
}  // namespace BacklightModeValues

namespace RegionModeValues {
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::array<std::string_view, 2> kAll = {kAuto, kManual};
}  // namespace RegionModeValues

namespace RegionPositionValues {
inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kTop = "top";
inline constexpr std::string_view kBottom = "bottom";
inline constexpr std::string_view kLeft = "left";
inline constexpr std::string_view kRight = "right";
inline constexpr std::string_view kMiddle = "middle";
inline constexpr std::string_view kCustom = "custom";
inline constexpr std::array<std::string_view, 7> kAll = {kDefault, kTop, kBottom, kLeft, kRight, kMiddle, kCustom};
}  // namespace RegionPositionValues

namespace ShutterSpeedValues {
inline constexpr std::string_view k1Over25 = "1/25";
inline constexpr std::string_view k1Over50 = "1/50";
inline constexpr std::string_view k1Over100 = "1/100";
inline constexpr std::string_view k1Over125 = "1/125";
inline constexpr std::string_view k1Over150 = "1/150";
inline constexpr std::string_view k1Over250 = "1/250";
inline constexpr std::string_view k1Over500 = "1/500";
inline constexpr std::array<std::string_view, 7> kAll = {k1Over25,  k1Over50,  k1Over100, k1Over125,
                                                         k1Over150, k1Over250, k1Over500};
}  // namespace ShutterSpeedValues

namespace WhiteBalanceModeValues {
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kDayLight = "day_light";
inline constexpr std::string_view kNature = "nature";
inline constexpr std::string_view kIncandescent = "incandescent";
inline constexpr std::string_view kWarm = "warm";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::array<std::string_view, 7> kAll = {kAuto,         kLocked, kDayLight, kNature,
                                                         kIncandescent, kWarm,   kManual};
}  // namespace WhiteBalanceModeValues

namespace DescendingLevelValues {
inline constexpr std::string_view kHigh = "high";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kLow = "low";
inline constexpr std::array<std::string_view, 3> kAll = {kHigh, kMedium, kLow};
}  // namespace DescendingLevelValues

namespace InfraredModeValues {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kAutoIr = "auto_ir";
inline constexpr std::string_view kAutoIrAe = "auto_ir_ae";
inline constexpr std::array<std::string_view, 5> kAll = {kOff, kAuto, kManual, kAutoIr, kAutoIrAe};
}  // namespace InfraredModeValues

namespace ImageFlipValues {
inline constexpr std::string_view kLeftAndRight = "left_and_right";
inline constexpr std::string_view kUpAndDown = "up_and_down";
inline constexpr std::string_view kCenter = "center";
inline constexpr std::string_view kOff = "off";
inline constexpr std::array<std::string_view, 4> kAll = {kLeftAndRight, kUpAndDown, kCenter, kOff};
}  // namespace ImageFlipValues

namespace ImageRotateValues {
inline constexpr std::string_view kClockwise90 = "clockwise_90";
inline constexpr std::string_view kAnticlockwise90 = "anticlockwise_90";
inline constexpr std::string_view kAnticlockwise180 = "anticlockwise_180";
inline constexpr std::string_view kOff = "off";
inline constexpr std::array<std::string_view, 4> kAll = {kClockwise90, kAnticlockwise90, kAnticlockwise180, kOff};
}  // namespace ImageRotateValues

// Scene-mode name -> four-character code; "normal" has the empty code (an
// entry, not a missing one).
extern const std::map<std::string, std::string, std::less<>> kSceneModeSuffixTable;

// (1 << 16) + n -> n, for n = 0, 1, 2, 4, 5, 8, 10, 15, 20, 25 and 30.
extern const std::map<int32_t, int32_t> kPackedPairTable;

}  // namespace vbusiness::bizZELDevePlat::vocabulary
