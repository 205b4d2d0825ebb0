// What the exports make of values the world never holds, served by the
// simulated platform itself (its answer hook merges them into a real
// answer): saturated numbers, a sampling rate read as decimal kHz, a
// read-only flag of 2, and a flag of the wrong type.
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdio>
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

// Serve and TearDown both put this prefix before path, so the target that sets an answer and the
// one sent at the end name the same path.
constexpr const char* kDeviceConfig = "/vms/open/deviceConfig/v1/";

// Letters, digits and - _ . ~ pass through and each other byte becomes %XX, so '/' turns into %2F
// and '"' into %22. Without this, an '&' or '=' inside the dumped JSON would split the query. The
// loop variable is unsigned because isalnum is undefined for negative values, which a plain char
// can hold for UTF-8 bytes.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

class HostileAnswersPeerTest : public test::SdkSimTest {
 protected:
  // From now on the camera's successful answers of path carry result.
  static void Serve(const std::string& path, const json& result) {
    const std::string target = "/__sim/answer?qrCode=" + percentEncoded(kCamera) +
                               "&path=" + percentEncoded(kDeviceConfig + path) +
                               "&result=" + percentEncoded(result.dump());
    // A failed ASSERT leaves only Serve, not the test that called it. The path is recorded after
    // the check, so TearDown repeats only paths whose answer was accepted.
    ASSERT_EQ(vnet::gateway::test::simControl(ControlPort(), "POST", target)["error_code"], 0);
    served_.push_back(path);
  }
  // Sends the target of each served path again, this time without a result, before the base class
  // tears down. The list is emptied because it is static and would carry its paths into the next
  // test.
  void TearDown() override {
    for (const std::string& path : served_) {
      const std::string target =
          "/__sim/answer?qrCode=" + percentEncoded(kCamera) + "&path=" + percentEncoded(kDeviceConfig + path);
      vnet::gateway::test::simControl(ControlPort(), "POST", target);
    }
    served_.clear();
    test::SdkSimTest::TearDown();
  }

  static std::vector<std::string> served_;
};

std::vector<std::string> HostileAnswersPeerTest::served_;

TEST_F(HostileAnswersPeerTest, HostileNumbersSaturate) {
  // The values mix JSON numbers with numbers written as text, too large in both directions:
  // 99999999999 is beyond the int32 maximum of 2147483647, so INT32_MAX is expected, and its
  // negative gives INT32_MIN.
  Serve("getPtzCapability", {{"preset_number_max", "99999999999"},
                             {"tour_number_max", "-99999999999"},
                             {"speed_tilt_max", 1e20},
                             {"position_tilt_range", {"1e20", "-1e39"}},
                             {"park_time_range", {"5", "99999999999"}},
                             {"elevation_angle_max", 1e20}});
  auto ptz =
      fetch<ZELSDKPtzCapability>([](ZELSDKCallback cb) { return ZELSDKGetPtzCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(ptz.code, 0);
  EXPECT_EQ(ptz.record.preset_number_max, INT32_MAX);
  EXPECT_EQ(ptz.record.tour_number_max, INT32_MIN);
  EXPECT_FLOAT_EQ(ptz.record.speed_tilt_max, 1e20f);
  EXPECT_FLOAT_EQ(ptz.record.position_tilt_range[0], 1e20f);
  // 1e20 fits a float and is kept, while -1e39 lies beyond the float limit of about 3.4e38 and
  // must stop at -FLT_MAX, not become minus infinity. The same 1e20 saturates in
  // elevation_angle_max, which is compared with INT32_MAX.
  EXPECT_EQ(ptz.record.position_tilt_range[1], -FLT_MAX);
  EXPECT_EQ(ptz.record.park_time_range[0], 5);
  EXPECT_EQ(ptz.record.park_time_range[1], INT32_MAX);
  EXPECT_EQ(ptz.record.elevation_angle_max, INT32_MAX);
  // What the platform did not change still comes through.
  EXPECT_STREQ(ptz.record.home_position_mode, "preset");

  // Each rate is multiplied by 1000 to give Hz: "8" becomes 8000, 44.1 becomes 44100 and "22.05"
  // becomes 22050. "3000000" would be 3000000000 Hz, more than an int32 holds, so it saturates.
  Serve("getSpeakerCapability", {{"samplingRate", {"8", 44.1, "3000000", "22.05"}}});
  auto speaker = fetch<ZELSDKSpeakerCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetSpeakerCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(speaker.code, 0);
  // Stops the test on a wrong count, as the comparison below reads exactly four elements.
  ASSERT_EQ(speaker.record.samplingRateCount, 4);
  EXPECT_EQ(std::vector<int32_t>(speaker.record.samplingRate, speaker.record.samplingRate + 4),
            (std::vector<int32_t>{8000, 44100, INT32_MAX, 22050}));
}

TEST_F(HostileAnswersPeerTest, AnyNonZeroReadOnlyIsOneAndAFlagOfTheWrongTypeFails) {
  Serve("getAllPresets", json::array({{{"presetId", "4"}, {"name", "Quay"}, {"readOnly", 2}},
                                      {{"presetId", "5"}, {"name", "Pier"}, {"readOnly", 0}}}));
  std::vector<int> readOnly;
  // The flags are copied out while the reader runs, so the comparison below needs nothing from the
  // list itself.
  const auto presets = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetAllPresets(nullptr, cb, kCamera, "", 1); },
                                 [&](void* data) {
                                   const auto* list = static_cast<const ZELSDKList*>(data);
                                   const auto* items = static_cast<const ZELSDKPresetInfo*>(list->items);
                                   for (int32_t i = 0; i < list->count; ++i) readOnly.push_back(items[i].readOnly);
                                 });
  ASSERT_EQ(presets.code, 0);
  EXPECT_EQ(readOnly, (std::vector<int>{1, 0}));

  Serve("getDeviceOsdInfo", {{"date", {{"ifShow", 1}}}});
  const auto osd =
      fetchWith([](ZELSDKCallback cb) { return ZELSDKGetDeviceOsdInfo(nullptr, cb, kCamera, "", 1); }, [](void*) {});
  EXPECT_GT(osd.code, 0);  // the reader's code for a wrong type, never success
  EXPECT_TRUE(osd.dataNull);
}

}  // namespace
}  // namespace vsdk
