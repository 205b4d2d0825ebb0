// The capability exports against the simulated platform, whose answers
// carry every flag and number as text, as the platform writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"
#include "sdk/tests/sdk_sim.h"

namespace vsdk {
namespace {

using test::fetch;
using test::fetchWith;
using test::kCamera;
using test::kOffline;
using test::kRecorder;
using test::kUnknown;

class CapabilityExportsPeerTest : public test::SdkSimTest {};

// One camera is asked for five capabilities in turn. The fixed-size records are fetched as copies,
// while focus and scale go through fetchWith, because those records point at lists of varying
// length.
TEST_F(CapabilityExportsPeerTest, APtzCamerasCapabilitiesComeThroughTheTextRules) {
  auto device = fetch<ZELSDKDeviceCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetDeviceCapability(nullptr, cb, kCamera, "", 1); });
  // ASSERT rather than EXPECT: after a failed call the record holds no answer, so the field checks
  // below would only add noise.
  ASSERT_EQ(device.code, 0);
  EXPECT_TRUE(device.record.ptz);
  EXPECT_TRUE(device.record.led);
  EXPECT_FALSE(device.record.motor);
  EXPECT_TRUE(device.record.lens_mask);
  // The count says how many slots are filled, so a count of 2 makes index 1 the last valid entry.
  EXPECT_EQ(device.record.relayVersionCount, 2);
  EXPECT_STREQ(device.record.relay_support_versions[1], "2");
  EXPECT_EQ(device.record.videoCodecCount, 2);
  EXPECT_STREQ(device.record.video_codec[1], "H.265");
  EXPECT_EQ(device.record.audioCount, 2);
  EXPECT_STREQ(device.record.audio[0], "G711A");

  auto ptz =
      fetch<ZELSDKPtzCapability>([](ZELSDKCallback cb) { return ZELSDKGetPtzCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(ptz.code, 0);
  const ZELSDKPtzCapability& p = ptz.record;
  EXPECT_FLOAT_EQ(p.position_pan_range[1], 355.5f);
  EXPECT_FLOAT_EQ(p.position_tilt_range[0], -15.0f);
  EXPECT_FLOAT_EQ(p.speed_zoom_max, 7.5f);
  EXPECT_EQ(p.preset_number_max, 256);
  EXPECT_EQ(p.tour_stay_time_range[1], 120);
  EXPECT_FALSE(p.pattern_supported);
  EXPECT_STREQ(p.home_position_mode, "preset");
  EXPECT_STREQ(p.eflip_mode[1], "auto");
  // Comparing the first character with the terminator checks that slot 1 is an empty text, which a
  // reader going by content alone relies on.
  EXPECT_EQ(p.reverse_mode[1][0], '\0');
  EXPECT_EQ(p.panorama_x_coord_start, -90);
  EXPECT_FLOAT_EQ(p.overlap_width_percent, 0.125f);
  EXPECT_FLOAT_EQ(p.distortion_correction_k1, -0.5f);
  EXPECT_FLOAT_EQ(p.zoom_multiple_range[1], 22.5f);
  EXPECT_FLOAT_EQ(p.app_zoom_multiple_range[1], 44.0f);
  EXPECT_EQ(p.app_zoom_multiple_range[2], 0.0f);
  EXPECT_TRUE(p.quick_tour_unsupported);
  EXPECT_EQ(p.dynamic_zoom_multiple_type[1], 4);
  EXPECT_FALSE(p.ptz_lock_supported);

  auto motor = fetch<ZELSDKMotorCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetMotorCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(motor.code, 0);
  EXPECT_EQ(motor.record.x_coord_min, -180);
  EXPECT_EQ(motor.record.y_max_speed, 30);
  EXPECT_TRUE(motor.record.simultaneous);
  EXPECT_FALSE(motor.record.scan_tour);
  EXPECT_FLOAT_EQ(motor.record.distortion_correction_k2, 0.0625f);

  // The values are copied into a vector inside the reader, so the checks after the call do not
  // depend on how long the record's own list stays alive.
  std::vector<int32_t> focus;
  bool focusSupported = false;
  ASSERT_EQ(fetchWith([](ZELSDKCallback cb) { return ZELSDKGetFocusCapability(nullptr, cb, kCamera, "", 1); },
                      [&](void* data) {
                        const auto* f = static_cast<const ZELSDKFocusCapability*>(data);
                        focusSupported = f->focusSupported;
                        focus.assign(f->focusLimitedRange, f->focusLimitedRange + f->count);
                      })
                .code,
            0);
  EXPECT_TRUE(focusSupported);
  EXPECT_EQ(focus, (std::vector<int32_t>{1, 35}));

  std::vector<std::string> scales;
  ASSERT_EQ(fetchWith([](ZELSDKCallback cb) { return ZELSDKGetScaleCapability(nullptr, cb, kCamera, "", 1); },
                      [&](void* data) {
                        const auto* list = static_cast<const ZELSDKList*>(data);
                        // The list carries its items without saying their type, so the cast has to
                        // name the record this export delivers; a wrong type here would step
                        // through the memory with the wrong stride.
                        const auto* items = static_cast<const ZELSDKScaleInfo*>(list->items);
                        for (int32_t i = 0; i < list->count; ++i) scales.push_back(items[i].scale);
                      })
                .code,
            0);
  // Scales stay text, unlike the focus range, which arrives as integers.
  EXPECT_EQ(scales, (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(CapabilityExportsPeerTest, SupportFlagsAreBytesAndADeviceWithoutPtzIsRefused) {
  struct Case {
    const char* qrCode;
    uint8_t expected;
  };
  // Both kinds of device answer with code 0; what differs is the byte, 1 for the camera and 0 for
  // the recorder.
  for (const Case& c : {Case{kCamera, 1}, Case{kRecorder, 0}}) {
    auto zoom =
        fetch<uint8_t>([&](ZELSDKCallback cb) { return ZELSDKGetPtzZoomSupport(nullptr, cb, c.qrCode, "", 1); });
    auto reset =
        fetch<uint8_t>([&](ZELSDKCallback cb) { return ZELSDKGetPtzResetSupport(nullptr, cb, c.qrCode, "", 1); });
    EXPECT_EQ(zoom.code, 0);
    // Needed because the recorder's answer is 0: without this check, a missing record could pass
    // for a plain no.
    EXPECT_FALSE(zoom.dataNull);
    EXPECT_EQ(zoom.record, c.expected) << c.qrCode;
    EXPECT_EQ(reset.code, 0);
    EXPECT_EQ(reset.record, c.expected) << c.qrCode;
  }
  auto refused = fetch<ZELSDKPtzCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetPtzCapability(nullptr, cb, kRecorder, "", 1); });
  // The same recorder that answered the support questions with code 0 fails when asked for the PTZ
  // record itself, and the failure comes without data.
  EXPECT_EQ(refused.code, -20107);
  EXPECT_TRUE(refused.dataNull);
}

TEST_F(CapabilityExportsPeerTest, FishEyeModesAndAudioRatesAreConverted) {
  auto fishEye = fetch<ZELSDKFishEyeCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetFishEyeCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(fishEye.code, 0);
  EXPECT_STREQ(fishEye.record.set_mode[0], "top");
  // All five slots are compared, so the zeros after the two modes are checked too. The byte 1
  // stands for 360D and 4 for longitude.
  EXPECT_EQ(std::vector<uint8_t>(fishEye.record.top_display_mode, fishEye.record.top_display_mode + 5),
            (std::vector<uint8_t>{1, 4, 0, 0, 0}));
  EXPECT_EQ(fishEye.record.wall_display_mode[0], 2);
  EXPECT_TRUE(fishEye.record.osd_in_video);
  EXPECT_TRUE(fishEye.record.center_calibration);
  EXPECT_STREQ(fishEye.record.video_type, "fisheye");

  auto mic = fetch<ZELSDKMicrophoneCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(mic.code, 0);
  EXPECT_TRUE(mic.record.mute);
  // The camera's microphone cancels its echo, so two-way talk is offered.
  EXPECT_TRUE(mic.record.aec);
  EXPECT_FALSE(mic.record.vad);
  EXPECT_EQ(mic.record.samplingRateCount, 2);
  // Delivered in hertz; the platform's rates are texts in kilohertz, so 8 becomes 8000 and 16
  // becomes 16000.
  EXPECT_EQ(mic.record.samplingRate[0], 8000);
  EXPECT_EQ(mic.record.samplingRate[1], 16000);

  auto speaker = fetch<ZELSDKSpeakerCapability>(
      [](ZELSDKCallback cb) { return ZELSDKGetSpeakerCapability(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(speaker.code, 0);
  EXPECT_STREQ(speaker.record.outputDeviceList[1], "lineout");
  EXPECT_TRUE(speaker.record.outputDeviceType);
  EXPECT_EQ(speaker.record.samplingRateCount, 1);
  EXPECT_EQ(speaker.record.samplingRate[0], 8000);

  struct Talk {
    const char* qrCode;
    bool supported;
  };
  // The recorder gets talkSupport false but code 0, and its nested microphone and speaker records
  // are still filled in, so a caller must read the flag and not infer it from the rates.
  for (const Talk& t : {Talk{kCamera, true}, Talk{kRecorder, false}}) {
    auto talk = fetch<ZELSDKTalkCapability>(
        [&](ZELSDKCallback cb) { return ZELSDKGetTalkCapability(nullptr, cb, t.qrCode, "", 1); });
    ASSERT_EQ(talk.code, 0) << t.qrCode;
    EXPECT_EQ(talk.record.talkSupport, t.supported) << t.qrCode;
    EXPECT_EQ(talk.record.microphone.samplingRate[1], 16000);
    EXPECT_EQ(talk.record.speaker.samplingRateCount, 1);
  }
}

TEST_F(CapabilityExportsPeerTest, AnOfflineOrUnknownDeviceGivesThePlatformsCode) {
  struct Case {
    const char* qrCode;
    int32_t code;
  };
  // The two codes differ, so a caller can tell a device that is offline from one the platform does
  // not know; both pass through unchanged and without data.
  for (const Case& c : {Case{kOffline, -20571}, Case{kUnknown, -20501}}) {
    auto got = fetch<ZELSDKDeviceCapability>(
        [&](ZELSDKCallback cb) { return ZELSDKGetDeviceCapability(nullptr, cb, c.qrCode, "", 1); });
    EXPECT_EQ(got.code, c.code) << c.qrCode;
    EXPECT_TRUE(got.dataNull);
  }
}

}  // namespace
}  // namespace vsdk
