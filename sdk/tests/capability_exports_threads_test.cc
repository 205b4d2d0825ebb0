/*
 * Scripts one platform answer at a time and checks the C record that the matching capability
 * export builds from it. The fixture's cloud holds the answer for a path, fetch makes the call and
 * hands back the code and a copy of the record, and fetchWith lets a reader look at records that
 * point at lists. An answer must be scripted before the call it is meant for. Much of the input is
 * odd on purpose: wrong types, overlong texts and lists, numbers out of range, absent keys. The
 * sampling-rate conversion is also tested directly.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/capability_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::answer;
using test::fetch;
using test::fetchWith;

// The paths serve twice: as the key under which an answer is scripted, and in the last test as the
// path the request must have gone to.
constexpr char kDeviceCapability[] = "/vms/open/deviceManager/v1/getDeviceCapability";
constexpr char kPtzCapability[] = "/vms/open/deviceConfig/v1/getPtzCapability";
constexpr char kMotorCapability[] = "/vms/open/deviceConfig/v1/getMotorCapability";
constexpr char kFocusCapability[] = "/vms/open/deviceConfig/v1/getFocusCapability";
constexpr char kScaleCapability[] = "/vms/open/deviceConfig/v1/getScaleCapability";
constexpr char kZoomSupport[] = "/vms/open/deviceConfig/v1/getDeviceZoomSupport";
constexpr char kResetSupport[] = "/vms/open/deviceConfig/v1/getPtzDeviceResetSupport";
constexpr char kFishEye[] = "/vms/open/deviceConfig/v1/getFishEyeCapability";
constexpr char kMicrophone[] = "/vms/open/deviceConfig/v1/getMicrophoneCapability";
constexpr char kSpeaker[] = "/vms/open/deviceConfig/v1/getSpeakerCapability";
constexpr char kTalk[] = "/vms/open/deviceConfig/v1/getTalkCapability";

// Numbers the texts from 0, so texts(3, "r") gives r0, r1, r2; an entry's index can be read off
// its text, which shows where a long list was cut. With an empty stem the texts are plain numbers.
// A count of 0 gives an empty array, not null.
json texts(int count, const std::string& stem) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(stem + std::to_string(i));
  return list;
}

class CapabilityExportsTest : public test::FakeCloudTest {};

TEST_F(CapabilityExportsTest, DeviceCapabilityFlagsAreOneOnlyForTheTextOneAndArraysStopAtCapacity) {
  // Each flag of the record, by its key, with a value and what it must give.
  struct Flag {
    const char* key;
    bool ZELSDKDeviceCapability::*field;
  };
  const Flag flags[] = {
      {"led", &ZELSDKDeviceCapability::led},
      {"local_storage", &ZELSDKDeviceCapability::local_storage},
      {"ptz", &ZELSDKDeviceCapability::ptz},
      {"motor", &ZELSDKDeviceCapability::motor},
      {"msg_push", &ZELSDKDeviceCapability::msg_push},
      {"msg_alarm", &ZELSDKDeviceCapability::msg_alarm},
      {"alarm_in_enable", &ZELSDKDeviceCapability::alarm_in_enable},
      {"alarm_out_enable", &ZELSDKDeviceCapability::alarm_out_enable},
      {"smart_codec", &ZELSDKDeviceCapability::smart_codec},
      {"fish_eye", &ZELSDKDeviceCapability::fish_eye},
      {"lens_mask", &ZELSDKDeviceCapability::lens_mask},
      {"iris_first", &ZELSDKDeviceCapability::iris_first},
      {"playback_scale", &ZELSDKDeviceCapability::playback_scale},
      {"multi_sensor", &ZELSDKDeviceCapability::multi_sensor},
      {"target_track", &ZELSDKDeviceCapability::target_track},
      {"gb28181", &ZELSDKDeviceCapability::gb28181},
      {"lte", &ZELSDKDeviceCapability::lte},
  };
  // One flag set at a time: exactly its own field turns 1.
  for (const Flag& flag : flags) {
    cloud_.service().Script(kDeviceCapability, answer({{"capability", {{flag.key, "1"}}}}));
    auto got = fetch<ZELSDKDeviceCapability>(
        [](ZELSDKCallback cb) { return ZELSDKGetDeviceCapability(nullptr, cb, "Q1", "", 1); });
    ASSERT_EQ(got.code, 0) << flag.key;
    for (const Flag& other : flags) {
      // Compares addresses, not keys: both loops take references into the same array, so the two
      // are equal just for the row that was set. Were either loop to copy its element, no row
      // would match. The 17 rows make 289 checks, and two fields swapped in the conversion would
      // show up here.
      EXPECT_EQ(got.record.*other.field, &other == &flag) << flag.key << " set " << other.key;
    }
  }

  const std::string twenty(20, 'v');
  // Gives nine versions: 1.0 to 1.7 with slot 3 replaced by the 20-character text, then one more
  // that has no slot to go to.
  json versions = texts(8, "1.");
  versions[3] = twenty;
  versions.push_back("ninth");
  cloud_.service().Script(kDeviceCapability, answer({{"capability",
                                                      {{"led", "true"},
                                                       {"local_storage", "01"},
                                                       {"ptz", true},
                                                       {"motor", 1},
                                                       {"relay_support_versions", versions},
                                                       {"streaming_support_versions", json::array()},
                                                       {"video_codec", {"H.264", "H.265", "MJPEG"}},
                                                       {"audio", {"G711"}}}}}));
  auto got = fetch<ZELSDKDeviceCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetDeviceCapability(nullptr, cb, "Q1", "AA", 0); });
  ASSERT_EQ(got.code, 0);
  const ZELSDKDeviceCapability& c = got.record;
  EXPECT_FALSE(c.led);            // "true"
  EXPECT_FALSE(c.local_storage);  // "01"
  EXPECT_TRUE(c.ptz);             // JSON true reads as "1"
  EXPECT_TRUE(c.motor);
  EXPECT_FALSE(c.msg_push);  // absent
  // The count is of entries stored, not of entries sent: the ninth is dropped and the count stays
  // at 8.
  EXPECT_EQ(c.relayVersionCount, 8);
  EXPECT_STREQ(c.relay_support_versions[0], "1.0");
  EXPECT_STREQ(c.relay_support_versions[7], "1.7");
  // An overlong entry is cut to its first 15 characters and keeps its terminator, without losing
  // its place in the list.
  EXPECT_EQ(std::string(c.relay_support_versions[3]), twenty.substr(0, 15));
  EXPECT_EQ(c.streamingVersionCount, 0);
  EXPECT_EQ(c.streaming_support_versions[0][0], '\0');
  EXPECT_EQ(c.videoCodecCount, 2);
  EXPECT_STREQ(c.video_codec[0], "H.264");
  EXPECT_STREQ(c.video_codec[1], "H.265");
  EXPECT_EQ(c.audioCount, 1);
  EXPECT_STREQ(c.audio[0], "G711");
  EXPECT_EQ(c.audio[1][0], '\0');
}

// One answer mixes plain values with a different difficulty from field to field, so a failing line
// points at one conversion rule.
TEST_F(CapabilityExportsTest, PtzCapabilityConvertsRealsIntegersAndListsAndSaturatesHostileNumbers) {
  json result = {
      {"position_pan_range", {"-180", "180", "90"}},
      {"position_tilt_range", {"1e20", "-1e39"}},  // a float's range, and beyond it
      {"position_zoom_range", {1.5}},
      {"speed_pan_max", "12.5deg"},
      {"speed_tilt_max", 1e20},
      {"speed_zoom_max", "x"},
      {"eflip_mode", {"off", "on", "auto"}},
      {"reverse_mode", texts(13, "r")},
      {"home_position_mode", std::string(200, 'h')},
      {"absolute_move_supported", "1"},
      {"relative_move_supported", "0"},
      {"preset_supported", "1"},
      {"preset_number_max", "99999999999"},
      {"tour_number_max", "-99999999999"},
      {"tour_spots_number_max", " 42abc"},
      {"tour_recurring_times_range", {"1", "x", "9"}},
      {"park_time_range", {"5", "99999999999"}},
      {"elevation_angle_max", 1e20},
      {"picture_number", "3"},
      {"overlap_width_percent", "0.25"},
      {"app_zoom_multiple_range", texts(14, "")},
      {"zoom_limit_multiple_list", {"2", "4"}},
      {"dynamic_zoom_multiple_range", {"1-4"}},
      {"dynamic_zoom_multiple_type", {"7"}},
      {"ptz_lock_supported", "1"},
  };
  cloud_.service().Script(kPtzCapability, answer(result));
  auto got =
      fetch<ZELSDKPtzCapability>([](ZELSDKCallback cb) { return ZELSDKGetPtzCapability(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(got.code, 0);
  const ZELSDKPtzCapability& p = got.record;
  EXPECT_FLOAT_EQ(p.position_pan_range[0], -180.0f);
  EXPECT_FLOAT_EQ(p.position_pan_range[1], 180.0f);
  EXPECT_FLOAT_EQ(p.position_tilt_range[0], 1e20f);
  // The float maximum is about 3.4e38, so -1e39 is clamped to the lowest finite float and does not
  // become minus infinity, while 1e20 above passes as it is.
  EXPECT_EQ(p.position_tilt_range[1], -FLT_MAX);
  EXPECT_FLOAT_EQ(p.position_zoom_range[0], 1.5f);
  EXPECT_EQ(p.position_zoom_range[1], 0.0f);
  // Reading stops at the first character that is not part of the number: 12.5deg gives 12.5, and
  // x, with no number at its start, gives 0.
  EXPECT_FLOAT_EQ(p.speed_pan_max, 12.5f);
  EXPECT_FLOAT_EQ(p.speed_tilt_max, 1e20f);
  EXPECT_EQ(p.speed_zoom_max, 0.0f);
  EXPECT_STREQ(p.eflip_mode[0], "off");
  EXPECT_STREQ(p.eflip_mode[1], "on");
  EXPECT_STREQ(p.reverse_mode[11], "r11");
  // Of the 200 characters sent, 127 remain, followed by the terminator.
  EXPECT_EQ(std::strlen(p.home_position_mode), 127u);
  EXPECT_TRUE(p.absolute_move_supported);
  EXPECT_FALSE(p.relative_move_supported);
  EXPECT_TRUE(p.preset_supported);
  // 99999999999 is beyond 2147483647, so it is held at the limit. Plain truncation to 32 bits
  // would give 1215752191, which looks like a real setting. The negative number below stops at
  // INT32_MIN in the same way.
  EXPECT_EQ(p.preset_number_max, INT32_MAX);
  EXPECT_EQ(p.tour_number_max, INT32_MIN);
  EXPECT_EQ(p.tour_spots_number_max, 42);
  EXPECT_EQ(p.tour_recurring_times_range[0], 1);
  // An entry that cannot be read keeps its place as 0. Were it skipped, the 9 behind it would move
  // into this slot.
  EXPECT_EQ(p.tour_recurring_times_range[1], 0);
  EXPECT_EQ(p.park_time_range[0], 5);
  EXPECT_EQ(p.park_time_range[1], INT32_MAX);
  EXPECT_EQ(p.elevation_angle_max, INT32_MAX);  // 1e20 reads as the text "100000000000000000000.000000"
  EXPECT_EQ(p.picture_number, 3);
  EXPECT_FLOAT_EQ(p.overlap_width_percent, 0.25f);
  EXPECT_FLOAT_EQ(p.app_zoom_multiple_range[11], 11.0f);
  EXPECT_EQ(p.zoom_limit_multiple_list[1], 4);
  EXPECT_EQ(p.zoom_limit_multiple_list[2], 0);
  EXPECT_STREQ(p.dynamic_zoom_multiple_range[0], "1-4");
  EXPECT_EQ(p.dynamic_zoom_multiple_type[0], 7);
  EXPECT_TRUE(p.ptz_lock_supported);  // the record's last field
}

TEST_F(CapabilityExportsTest, MotorCapabilityFollowsTheSameRules) {
  cloud_.service().Script(kMotorCapability, answer({{"x_coord_min", "-100"},
                                                    {"x_coord_max", "100"},
                                                    {"y_max_speed", "99999999999"},
                                                    {"simultaneous", "1"},
                                                    {"panorama", "yes"},
                                                    {"picture_number", "6"},
                                                    {"overlap_width_percent", "12.5"},
                                                    {"distortion_correction_k2", "-0.5"}}));
  auto got = fetch<ZELSDKMotorCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetMotorCapability(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(got.code, 0);
  EXPECT_EQ(got.record.x_coord_min, -100);
  EXPECT_EQ(got.record.x_coord_max, 100);
  EXPECT_EQ(got.record.y_max_speed, INT32_MAX);
  EXPECT_TRUE(got.record.simultaneous);
  EXPECT_FALSE(got.record.panorama);
  EXPECT_EQ(got.record.picture_number, 6);
  EXPECT_FLOAT_EQ(got.record.overlap_width_percent, 12.5f);
  EXPECT_FLOAT_EQ(got.record.distortion_correction_k2, -0.5f);
}

TEST_F(CapabilityExportsTest, FocusRangeAndScaleListCarryTheirCounts) {
  struct Case {
    json range;
    std::vector<int32_t> expected;
  };
  // The unreadable middle entry stays as 0, so the count is 3 and 9 keeps its place. An empty
  // range has to give a count of 0 and a null pointer.
  const Case cases[] = {{{"1", "x", "9"}, {1, 0, 9}}, {json::array(), {}}};
  for (const Case& c : cases) {
    cloud_.service().Script(kFocusCapability, answer({{"focusSupported", "1"}, {"focusLimitedRange", c.range}}));
    bool supported = false, rangeNull = false;
    std::vector<int32_t> values;
    auto outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetFocusCapability(nullptr, cb, "Q1", "", 1); },
                             [&](void* data) {
                               const auto* focus = static_cast<const ZELSDKFocusCapability*>(data);
                               supported = focus->focusSupported;
                               rangeNull = focus->focusLimitedRange == nullptr;
                               // With a null pointer and a count of 0 both ends are null; adding 0
                               // to a null pointer is allowed in C++, so the empty case needs no
                               // branch.
                               values.assign(focus->focusLimitedRange, focus->focusLimitedRange + focus->count);
                             });
    ASSERT_EQ(outcome.code, 0);
    EXPECT_TRUE(supported);
    EXPECT_EQ(values, c.expected);
    EXPECT_EQ(rangeNull, c.expected.empty());
  }

  struct ScaleCase {
    json list;
    std::vector<std::string> scales;
  };
  const ScaleCase scaleCases[] = {
      {json::array(), {}},
      {{{{"scale", "1/2"}, {"changePts", "1"}}, {{"scale", "2"}, {"changePts", "0"}}}, {"1/2", "2"}},
  };
  for (const ScaleCase& c : scaleCases) {
    cloud_.service().Script(kScaleCapability, answer(c.list));
    // Starts at -1, a count no list has, so a reader that never ran cannot pass for an empty list.
    int32_t count = -1;
    bool itemsNull = false;
    std::vector<std::string> scales, pts;
    auto outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetScaleCapability(nullptr, cb, "Q1", "", 1); },
                             [&](void* data) {
                               const auto* list = static_cast<const ZELSDKList*>(data);
                               count = list->count;
                               itemsNull = list->items == nullptr;
                               const auto* items = static_cast<const ZELSDKScaleInfo*>(list->items);
                               for (int32_t i = 0; i < list->count; ++i) {
                                 scales.push_back(items[i].scale);
                                 pts.push_back(items[i].changePts);
                               }
                             });
    ASSERT_EQ(outcome.code, 0);
    EXPECT_FALSE(outcome.dataNull);  // an empty list is still a list
    EXPECT_EQ(count, static_cast<int32_t>(c.scales.size()));
    EXPECT_EQ(itemsNull, c.scales.empty());
    EXPECT_EQ(scales, c.scales);
    if (!c.scales.empty()) {
      EXPECT_EQ(pts, (std::vector<std::string>{"1", "0"}));
    }
  }
}

// These two exports are stricter than the device capability flags, where the text 1, the number 1
// and JSON true are all accepted: here a text or a number fails the whole call.
TEST_F(CapabilityExportsTest, SupportFlagsMustBeJsonBooleans) {
  struct Case {
    const char* path;
    const char* key;
    int32_t (*call)(ZELSDKInstance*, ZELSDKCallback, const char*, const char*, int);
  };
  const Case exports[] = {{kZoomSupport, "zoomSupport", ZELSDKGetPtzZoomSupport},
                          {kResetSupport, "positionResetSupport", ZELSDKGetPtzResetSupport}};
  for (const Case& e : exports) {
    for (const bool value : {true, false}) {
      cloud_.service().Script(e.path, answer({{e.key, value}}));
      auto got = fetch<uint8_t>([&](ZELSDKCallback cb) { return e.call(nullptr, cb, "Q1", "", 1); });
      EXPECT_EQ(got.code, 0) << e.key;
      EXPECT_FALSE(got.dataNull) << e.key;  // false is a byte 0, not NULL data
      EXPECT_EQ(got.record, value ? 1 : 0) << e.key;
    }
    // A value of the wrong type must not be read as false: the caller gets code 302 and no byte,
    // so a malformed answer can be told from a device without the feature.
    for (const json& wrong : {json("true"), json(1)}) {
      cloud_.service().Script(e.path, answer({{e.key, wrong}}));
      auto got = fetch<uint8_t>([&](ZELSDKCallback cb) { return e.call(nullptr, cb, "Q1", "", 1); });
      EXPECT_EQ(got.code, 302) << e.key << " " << wrong;
      EXPECT_TRUE(got.dataNull);
    }
  }
}

// A mode name is matched exactly, letter case included, and gives a fixed byte; the byte 0 means
// both an unknown name and an unused slot.
TEST_F(CapabilityExportsTest, FishEyeModesComeFromTheTableAndUnknownNamesGiveZero) {
  struct Case {
    json top;
    std::vector<uint8_t> expected;  // all five entries
  };
  // In the first case Latitude with a capital is unknown and leaves 0 between 1 and 8, so later
  // modes keep their slots. In the second, six names are sent and latitude, the sixth, is cut off.
  // In the third, latitude gives 9, while the empty text and 360d with a small d give 0.
  const Case cases[] = {
      {{"360D", "Latitude", "win_plane_wall"}, {1, 0, 8, 0, 0}},
      {{"180D", "cylinder", "longitude", "calib", "win_plane_top_quad", "latitude"}, {2, 3, 4, 5, 6}},
      {{"win_plane_top", "latitude", "", "360d"}, {7, 9, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kFishEye, answer({{"top_display_mode", c.top}, {"wall_display_mode", {"calib"}}}));
    auto got = fetch<ZELSDKFishEyeCapability>(
        [](ZELSDKCallback cb) { return ZELSDKGetFishEyeCapability(nullptr, cb, "Q1", "", 1); });
    ASSERT_EQ(got.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(got.record.top_display_mode, got.record.top_display_mode + 5), c.expected) << c.top;
    EXPECT_EQ(got.record.wall_display_mode[0], 5);
    EXPECT_EQ(got.record.wall_display_mode[1], 0);
  }

  struct Calibration {
    json value;  // null: the key is absent
    bool expected;
  };
  // This flag follows the opposite rule from the other flags: it is off for a zero, as text or as
  // number, and on for the remaining rows, even for the text false, for 00 and when the key is
  // absent.
  const Calibration calibrations[] = {{"0", false}, {0, false}, {"false", true}, {"00", true}, {nullptr, true}};
  for (const Calibration& c : calibrations) {
    json result = {{"set_mode", {"ceiling", "wall", "desk"}},
                   {"osd_in_video", "1"},
                   {"radius", "512"},
                   {"invalid_pixel", "12"},
                   {"video_type", "fisheye"}};
    // Adding the key with a JSON null would be a different input from leaving it out, so the null
    // row skips this step.
    if (!c.value.is_null()) result["center_calibration"] = c.value;
    cloud_.service().Script(kFishEye, answer(result));
    auto got = fetch<ZELSDKFishEyeCapability>(
        [](ZELSDKCallback cb) { return ZELSDKGetFishEyeCapability(nullptr, cb, "Q1", "", 1); });
    ASSERT_EQ(got.code, 0);
    EXPECT_EQ(got.record.center_calibration, c.expected) << c.value;
    EXPECT_STREQ(got.record.set_mode[0], "ceiling");
    EXPECT_STREQ(got.record.set_mode[1], "wall");
    EXPECT_TRUE(got.record.osd_in_video);
    EXPECT_EQ(got.record.radius, 512);
    EXPECT_STREQ(got.record.invalid_pixel, "12");
    EXPECT_STREQ(got.record.video_type, "fisheye");
  }
}

// Calls the conversion directly, without a cloud: it reads the number at the start of the text,
// multiplies it by 1000, rounds to the nearest hertz and clamps to 32 bits.
TEST(SamplingRateTest, KilohertzTextsBecomeRoundedSaturatedHertz) {
  struct Case {
    const char* text;
    int32_t hz;
  };
  // Rounding: 0.0005 is 0.5 Hz and becomes 1, 0.0004 is 0.4 Hz and becomes 0. Upper edge:
  // 2147483.647 is exactly INT32_MAX hertz, and 2147484 would be 2147484000, just over it.
  // Exponents count, so 1e1 is 10 kHz, and 1e400, too large even for a double, is clamped rather
  // than refused. Hexadecimal and inf are not taken as numbers: 0x10 stops after its first 0.
  const Case cases[] = {
      {"8", 8000},
      {"16", 16000},
      {"44.1", 44100},
      {"22.05", 22050},
      {" +48", 48000},
      {"44.100000", 44100},
      {"0.0005", 1},
      {"0.0004", 0},
      {"-8", -8000},
      {"1e1", 10000},
      {"8kHz", 8000},
      {"", 0},
      {"x", 0},
      {".", 0},
      {"inf", 0},
      {"0x10", 0},
      {"2147483", 2147483000},
      {"2147483.647", INT32_MAX},
      {"2147484", INT32_MAX},
      {"3000000", INT32_MAX},
      {"-3000000", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"1e400", INT32_MAX},
      {"1e-400", 0},
      {"1e99999999999", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(samplingRateHz(c.text), c.hz) << '"' << c.text << '"';
}

TEST_F(CapabilityExportsTest, AudioCapabilitiesDeliverRatesInHertzUpToFive) {
  cloud_.service().Script(kMicrophone, answer({{"aec", "1"},
                                               {"vad", "0"},
                                               {"mute", "1"},
                                               {"volume", "1"},
                                               {"noiseCancelling", "on"},
                                               {"echoCancelling", "1"},
                                               {"samplingRate", {"8", "16"}}}));
  auto mic = fetch<ZELSDKMicrophoneCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneCapability(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(mic.code, 0);
  EXPECT_TRUE(mic.record.aec);
  EXPECT_FALSE(mic.record.vad);
  EXPECT_TRUE(mic.record.mute);
  EXPECT_TRUE(mic.record.volume);
  EXPECT_FALSE(mic.record.noiseCancelling);  // a capability flag is "1", not "on"
  EXPECT_TRUE(mic.record.echoCancelling);
  EXPECT_EQ(mic.record.samplingRateCount, 2);
  EXPECT_EQ(mic.record.samplingRate[0], 8000);
  EXPECT_EQ(mic.record.samplingRate[1], 16000);
  EXPECT_EQ(mic.record.samplingRate[2], 0);

  // Of six rates five fit, so 96 is dropped. The second is a JSON number, 44.1, which goes through
  // the same conversion and gives 44100; 3000000 kHz would be 3000000000 Hz and is clamped.
  cloud_.service().Script(kSpeaker, answer({{"mute", "1"},
                                            {"outputDeviceType", "1"},
                                            {"outputDeviceList", texts(6, "out")},
                                            {"samplingRate", {"8", 44.1, "3000000", "16", "48", "96"}}}));
  auto speaker = fetch<ZELSDKSpeakerCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetSpeakerCapability(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(speaker.code, 0);
  EXPECT_TRUE(speaker.record.mute);
  EXPECT_FALSE(speaker.record.volume);
  EXPECT_TRUE(speaker.record.outputDeviceType);
  EXPECT_STREQ(speaker.record.outputDeviceList[4], "out4");
  EXPECT_EQ(speaker.record.samplingRateCount, 5);
  EXPECT_EQ(std::vector<int32_t>(speaker.record.samplingRate, speaker.record.samplingRate + 5),
            (std::vector<int32_t>{8000, 44100, INT32_MAX, 16000, 48000}));

  // The nested objects go by the keys microphoneCapability and speakerCapability and follow the
  // same rules as the separate exports, down to 22.05 giving 22050.
  cloud_.service().Script(kTalk, answer({{"talkSupport", "1"},
                                         {"microphoneCapability", {{"aec", "1"}, {"samplingRate", {"16"}}}},
                                         {"speakerCapability", {{"volume", "1"}, {"samplingRate", {"8", "22.05"}}}}}));
  auto talk =
      fetch<ZELSDKTalkCapability>([](ZELSDKCallback cb) { return ZELSDKGetTalkCapability(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(talk.code, 0);
  EXPECT_TRUE(talk.record.talkSupport);
  EXPECT_TRUE(talk.record.microphone.aec);
  EXPECT_EQ(talk.record.microphone.samplingRateCount, 1);
  EXPECT_EQ(talk.record.microphone.samplingRate[0], 16000);
  EXPECT_TRUE(talk.record.speaker.volume);
  EXPECT_EQ(talk.record.speaker.samplingRateCount, 2);
  EXPECT_EQ(talk.record.speaker.samplingRate[1], 22050);
}

TEST_F(CapabilityExportsTest, EveryExportSendsItsChannelAndFailuresArriveWithNullData) {
  struct Case {
    const char* path;
    int32_t (*call)(ZELSDKInstance*, ZELSDKCallback, const char*, const char*, int);
  };
  // The eleven exports share one signature, so the table pairs each with the path it must call; an
  // export wired to another's path fails in this loop.
  const Case cases[] = {
      {kDeviceCapability, ZELSDKGetDeviceCapability},
      {kPtzCapability, ZELSDKGetPtzCapability},
      {kMotorCapability, ZELSDKGetMotorCapability},
      {kFocusCapability, ZELSDKGetFocusCapability},
      {kScaleCapability, ZELSDKGetScaleCapability},
      {kZoomSupport, ZELSDKGetPtzZoomSupport},
      {kResetSupport, ZELSDKGetPtzResetSupport},
      {kFishEye, ZELSDKGetFishEyeCapability},
      {kMicrophone, ZELSDKGetMicrophoneCapability},
      {kSpeaker, ZELSDKGetSpeakerCapability},
      {kTalk, ZELSDKGetTalkCapability},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Comes first in the loop, because the path and body checks below read the request this call
    // has sent.
    EXPECT_EQ(FailureCode(c.path, R"({"error_code":-20571,"msg":"device offline"})",
                          [&](ZELSDKCallback cb) { return c.call(nullptr, cb, "Q7", "AA:BB", 3); }),
              -20571);
    EXPECT_EQ(test::lastPath(cloud_), c.path);
    const json body = test::lastBody(cloud_);
    EXPECT_EQ(body["qrCode"], "Q7") << c.path;
    // Channel 3 differs from the 0 and 1 used elsewhere, so a constant in place of the argument
    // would show. It must be sent as a JSON number.
    EXPECT_EQ(body["channelId"], 3) << c.path;
    // A callback without a function is refused at once with -1, since there is nobody to report
    // to. It stands last so that it cannot disturb the request read above.
    EXPECT_EQ(c.call(nullptr, ZELSDKCallback{nullptr, nullptr}, "Q7", "", 1), -1) << c.path;
  }
}

}  // namespace
}  // namespace vsdk
