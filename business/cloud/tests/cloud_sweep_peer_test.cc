// Every cloud operation of the region, media, configuration, OSD, alarm and
// device modules once against the simulated platform over TLS with its
// signature checks: each with an answer of success, and with a failure the
// platform gives (a refused parameter, a device it does not know, or a
// signature it does not accept), whose code must reach the completion.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "business/cloud/audio_settings.h"
#include "business/cloud/device_alarm.h"
#include "business/cloud/device_binding.h"
#include "business/cloud/device_capability.h"
#include "business/cloud/device_list.h"
#include "business/cloud/device_management.h"
#include "business/cloud/mask_switch.h"
#include "business/cloud/media.h"
#include "business/cloud/nvr_channels.h"
#include "business/cloud/osd.h"
#include "business/cloud/ptz_capability.h"
#include "business/cloud/ptz_motion.h"
#include "business/cloud/region.h"
#include "business/cloud/sd_card.h"
#include "business/cloud/tests/cloud_api_sim.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using test::CodeWaiter;

constexpr char kCamera[] = "SIMQR000000000001";  // an IPC, online, channel 1
constexpr char kCameraMac[] = "AC:00:00:00:00:01";
constexpr char kOffline[] = "SIMQR000000000002";   // an IPC, offline
constexpr char kRecorder[] = "SIMQR000000000003";  // an NVR, channels 1 and 2
constexpr char kNobody[] = "NOSUCHDEVICE00001";

// good: inputs the platform accepts; else inputs it refuses. bySignature:
// the platform refuses none of the operation's inputs as a whole (it has
// none, or reports bad items inside a success), so the failure is a
// request signed with the wrong secret.
struct SweepOp {
  const char* path;
  std::function<void(bool good, CodeWaiter& waiter)> call;
  bool bySignature = false;
};

const char* who(bool good) { return good ? kCamera : kNobody; }
const char* nvr(bool good) { return good ? kRecorder : kNobody; }

std::vector<SweepOp> sweep() {
  using namespace region;
  using namespace device;
  const std::string config = "/vms/open/deviceConfig/v1/";
  const std::string manager = "/vms/open/deviceManager/v1/";
  return {
      // Media search.
      {"/vms/open/webServer/v1/searchYear",
       [](bool g, CodeWaiter& w) {
         media::searchYear({{kCamera, "", 1}}, g ? "2024" : "24", w.Completion());
       }},
      {"/vms/open/webServer/v2/searchVideo",
       [](bool g, CodeWaiter& w) { media::searchVideo(who(g), "", 1, "20240305", 0, 99, w.Completion()); }},
      {"/vms/open/webServer/v2/searchHumanDetectionVideo",
       [](bool g, CodeWaiter& w) { media::searchHumanDetectionVideo(who(g), "", 1, "20240305", w.Completion()); }},
      {"/vms/open/webServer/v1/requestStreamUrl",
       [](bool g, CodeWaiter& w) {
         media::requestStreamUrl(g ? kCamera : kOffline, "", media::kWindowsSdkClientType, "video", 1, 1,
                                 w.Completion());
       }},
      // Device lists.
      {"/wexa/open/deviceManager/v1/getDeviceListInProjectApplication",
       [](bool g, CodeWaiter& w) { getDeviceListInProjectApplication(0, g ? 20 : 0, {}, {}, {}, w.Completion()); }},
      {"/wexa/open/deviceManager/v1/getDeviceListInDeviceApplication",
       [](bool g, CodeWaiter& w) { getDeviceListInDeviceApplication(0, g ? 20 : 0, 1, {}, w.Completion()); }},
      {"/wexa/open/deviceManager/v1/getChannelDeviceList",
       [](bool g, CodeWaiter& w) { getChannelDeviceList(nvr(g), "", w.Completion()); }},
      {"/wexa/open/deviceManager/v1/getApplicationOverview",
       [](bool, CodeWaiter& w) { getApplicationOverview(w.Completion()); }, true},
      // SD card and loop recording.
      {"/vms/open/deviceConfig/v1/getDeviceSdCardInfo",
       [](bool g, CodeWaiter& w) { getDeviceSdCardInfo(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/formatDeviceSdCard",
       [](bool g, CodeWaiter& w) { formatDeviceSdCard(who(g), "", 1, 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getDeviceRecordLoopInfo",
       [](bool g, CodeWaiter& w) { getDeviceRecordLoopInfo(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/modifyDeviceRecordLoopInfo",
       [](bool g, CodeWaiter& w) { modifyDeviceRecordLoopInfo(who(g), "", 1, false, w.Completion()); }},
      // Mask and picture switch.
      {"/vms/open/deviceConfig/v1/getMaskInfo",
       [](bool g, CodeWaiter& w) { deviceConfig::getMaskInfo(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/setMaskInfo",
       [](bool g, CodeWaiter& w) { deviceConfig::setMaskInfo(who(g), "", 1, true, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getSwitchType",
       [](bool g, CodeWaiter& w) { deviceConfig::getSwitchType(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/setSwitchType",
       [](bool g, CodeWaiter& w) {
         deviceConfig::setSwitchType(who(g), "", 1, deviceConfig::kFlipCentre, deviceConfig::kRotateUnchanged,
                                     w.Completion());
       }},
      // OSD and watermark.
      {"/vms/open/deviceConfig/v1/getDeviceOsdCapability",
       [](bool g, CodeWaiter& w) { osd::getDeviceOsdCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getDeviceOsdInfo",
       [](bool g, CodeWaiter& w) { osd::getDeviceOsdInfo(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/modifyDeviceOsdInfo",
       [](bool g, CodeWaiter& w) {
         osd::modifyDeviceOsdInfo(who(g), "", 1, {-1, -1, osd::kNotGiven}, {10, 20, osd::kShown}, {}, {},
                                  w.Completion());
       }},
      {"/vms/open/deviceConfig/v1/getFontDisplay",
       [](bool g, CodeWaiter& w) { osd::getFontDisplay(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/modifyFontDisplay",
       [](bool g, CodeWaiter& w) { osd::modifyFontDisplay(who(g), "", 1, false, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/modifyDeviceOsdWatermarkBasicInfo",
       [](bool g, CodeWaiter& w) {
         osd::modifyDeviceOsdWatermarkBasicInfo(who(g), "", 1, 4, 2, "#FFFFFF", 24, w.Completion());
       }},
      {"/vms/open/deviceConfig/v1/addDeviceOsdWatermarkDynamicLabelInfo",
       [](bool g, CodeWaiter& w) {
         osd::addDeviceOsdWatermarkDynamicLabelInfo(who(g), "", 1, "Shop", 10, -1, w.Completion());
       }},
      {"/vms/open/deviceConfig/v1/modifyDeviceOsdWatermarkSolidLabelInfo",
       [](bool g, CodeWaiter& w) {
         osd::modifyDeviceOsdWatermarkSolidLabelInfo(who(g), "", 1, 1, "B", 0, 0, osd::kShown, w.Completion());
       }},
      {"/vms/open/deviceConfig/v1/clearDeviceOsdWatermarkInfo",
       [](bool g, CodeWaiter& w) { osd::clearDeviceOsdWatermarkInfo(who(g), "", 1, 2, w.Completion()); }},
      // Alarms: the list operations refuse an empty list of channels.
      {"/wexa/open/alarm/v1/setEnableByAlarmType",
       [](bool g, CodeWaiter& w) {
         deviceAlarm::setEnableByAlarmType(
             g ? std::vector<VideoDeviceID>{{kCamera, "", 1}} : std::vector<VideoDeviceID>{},
             {deviceAlarm::kMotionDetection}, true, w.Completion());
       }},
      {"/wexa/open/alarm/v1/setAlarmInputEnable",
       [](bool g, CodeWaiter& w) {
         deviceAlarm::setAlarmInputEnable(
             g ? std::vector<VideoDeviceID>{{kCamera, "", 1}} : std::vector<VideoDeviceID>{}, true, w.Completion());
       }},
      {"/wexa/open/alarm/v1/setAlarmOutputEnable",
       [](bool g, CodeWaiter& w) {
         deviceAlarm::setAlarmOutputEnable(
             g ? std::vector<VideoDeviceID>{{kCamera, "", 1}} : std::vector<VideoDeviceID>{}, false, w.Completion());
       }},
      {"/wexa/open/alarm/v1/triggerManualAlarm",
       [](bool g, CodeWaiter& w) { deviceAlarm::triggerManualAlarm(who(g), "", 1, 1, w.Completion()); }},
      // Capabilities.
      {"/vms/open/deviceManager/v1/getDeviceCapability",
       [](bool g, CodeWaiter& w) { getDeviceCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getFishEyeCapability",
       [](bool g, CodeWaiter& w) { getFishEyeCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getFocusCapability",
       [](bool g, CodeWaiter& w) { getFocusCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getScaleCapability",
       [](bool g, CodeWaiter& w) { getScaleCapability(who(g), "", 1, w.Completion()); }},
      // PTZ.
      {"/vms/open/deviceConfig/v1/getPtzCapability",
       [](bool g, CodeWaiter& w) { getPtzCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getMotorCapability",
       [](bool g, CodeWaiter& w) { getMotorCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getPtzDeviceResetSupport",
       [](bool g, CodeWaiter& w) { getPtzDeviceResetSupport(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getDeviceZoomSupport",
       [](bool g, CodeWaiter& w) { getDeviceZoomSupport(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/motionCtrl",
       [](bool g, CodeWaiter& w) { motionCtrl(who(g), "", 1, 1, 5, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/resetPtzDevicePosition",
       [](bool g, CodeWaiter& w) { resetPtzDevicePosition(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/operatePreset",
       [](bool g, CodeWaiter& w) { operatePreset(who(g), "", 1, "", false, "Door", w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getAllPresets",
       [](bool g, CodeWaiter& w) { getAllPresets(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/executePreset",
       [](bool g, CodeWaiter& w) { executePreset(who(g), "", 1, "1", w.Completion()); }},
      {"/vms/open/deviceConfig/v1/deletePreset",
       [](bool g, CodeWaiter& w) { deletePreset(who(g), "", 1, "1", w.Completion()); }},
      // Audio settings.
      {"/vms/open/deviceConfig/v1/getMicrophoneCapability",
       [](bool g, CodeWaiter& w) { getMicrophoneCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getMicrophoneConfig",
       [](bool g, CodeWaiter& w) { getMicrophoneConfig(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/setMicrophoneConfig",
       [](bool g, CodeWaiter& w) { setMicrophoneConfig(who(g), "", 1, "off", 60, "on", "on", w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getSpeakerCapability",
       [](bool g, CodeWaiter& w) { getSpeakerCapability(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getSpeakerConfig",
       [](bool g, CodeWaiter& w) { getSpeakerConfig(who(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceConfig/v1/setSpeakerConfig",
       [](bool g, CodeWaiter& w) { setSpeakerConfig(who(g), "", 1, "off", 50, "speaker", w.Completion()); }},
      {"/vms/open/deviceConfig/v1/getTalkCapability",
       [](bool g, CodeWaiter& w) { getTalkCapability(who(g), "", 1, w.Completion()); }},
      // NVR channels.
      {"/vms/open/deviceManager/v1/discoverIpcByNvr",
       [](bool g, CodeWaiter& w) { discoverIpcByNvr(nvr(g), "", w.Completion()); }},
      {"/vms/open/deviceManager/v1/getNotAddedIpcInfoByNvr",
       [](bool g, CodeWaiter& w) { getNotAddedIpcInfoByNvr(nvr(g), "", w.Completion()); }},
      {"/vms/open/deviceManager/v1/addIpcListToNvr",
       [](bool g, CodeWaiter& w) {
         addIpcListToNvr(nvr(g), "", "", {{"uuid-1", "Yard", "192.168.20.13", "80", "private", 1, "admin", "pw"}},
                         w.Completion());
       }},
      {"/vms/open/deviceManager/v1/getNvrChannelQrCode",
       [](bool g, CodeWaiter& w) { getNvrChannelQrCode(nvr(g), "", 1, w.Completion()); }},
      {"/vms/open/deviceManager/v1/unbindNvrChannel",
       [](bool g, CodeWaiter& w) { unbindNvrChannel(nvr(g), "", 2, w.Completion()); }},
      // Binding and moving.
      {"/wexa/open/deviceManager/v1/bindDeviceByQrCode",
       [](bool g, CodeWaiter& w) {
         deviceAdd::bindDeviceByQrCode(g ? "ZELSIMQR000000000009" : "ZELSIMQR000000000001", "admin", "pw",
                                       w.Completion());
       }},
      {"/vms/open/deviceConfig/v1/getBindInfo",
       [](bool, CodeWaiter& w) { deviceAdd::getBindInfo({kCameraMac}, w.Completion()); }, true},
      {"/wexa/open/deviceManager/v1/moveDeviceListToRegion",
       [](bool g, CodeWaiter& w) {
         deviceAdd::moveDeviceListToRegion(g ? "simregion0002" : "nosuchregion",
                                           {{"ZEL" + std::string(kCamera), "", -1, ""}}, w.Completion());
       }},
      // Device management. The batch operations answer an unknown device in
      // their fail lists, with success.
      {"/wexa/open/deviceManager/v1/modifyDeviceName",
       [](bool g, CodeWaiter& w) { modifyDeviceName(who(g), "", 0, "", "Front gate 2", w.Completion()); }},
      {"/wexa/open/deviceManager/v1/rebootDeviceList",
       [](bool, CodeWaiter& w) {
         rebootDeviceList({{kCamera, "", -1, ""}}, w.Completion());
       },
       true},
      {"/wexa/open/deviceManager/v1/deleteDeviceList",
       [](bool, CodeWaiter& w) {
         deleteDeviceList({{kOffline, "", -1, ""}}, 0, w.Completion());
       },
       true},
      // Regions last: deleting them changes what the others name.
      {"/wexa/open/resource/v1/addRegion",
       [](bool g, CodeWaiter& w) { addRegion(g ? "Sweep" : "", 0, "simregion0001", w.Completion()); }},
      {"/wexa/open/resource/v1/editRegion",
       [](bool g, CodeWaiter& w) { editRegion("Renamed", g ? "simregion0001" : "nosuchregion", w.Completion()); }},
      {"/wexa/open/resource/v1/switchRegionOrder",
       [](bool g, CodeWaiter& w) {
         switchRegionOrder(g ? "simregion0001" : "nosuchregion", "simregion0002", w.Completion());
       }},
      {"/wexa/open/resource/v1/getRegionAncestor",
       [](bool g, CodeWaiter& w) { getRegionAncestor(g ? "simregion0003" : "nosuchregion", w.Completion()); }},
      {"/wexa/open/resource/v1/batchGetRegionAncestor",
       [](bool g, CodeWaiter& w) { batchGetRegionAncestor({g ? "simregion0003" : "nosuchregion"}, w.Completion()); }},
      {"/wexa/open/resource/v1/getPagedRootRegions",
       [](bool g, CodeWaiter& w) { getPagedRootRegions(0, g ? 20 : 0, 1, w.Completion()); }},
      {"/wexa/open/resource/v1/getPagedRegionChildren",
       [](bool g, CodeWaiter& w) {
         getPagedRegionChildren(g ? "simregion0002" : "nosuchregion", 0, 20, 1, w.Completion());
       }},
      {"/wexa/open/resource/v1/getRegionByNameLike",
       [](bool g, CodeWaiter& w) { getRegionByNameLike("a", g ? 0 : -1, 20, 0, w.Completion()); }},
      {"/wexa/open/resource/v1/deleteRegion",
       [](bool g, CodeWaiter& w) { deleteRegion(g ? "simregion0003" : "nosuchregion", w.Completion()); }},
      {"/wexa/open/resource/v1/deleteAllRegion", [](bool, CodeWaiter& w) { deleteAllRegion(w.Completion()); }, true},
  };
}

class CloudSweepTest : public test::CloudApiSimTest {};

TEST_F(CloudSweepTest, EveryOperationSucceedsAndFailsAsThePlatformAnswers) {
  const std::vector<SweepOp> ops = sweep();
  std::set<std::string> paths;
  for (const SweepOp& op : ops) paths.insert(op.path);
  ASSERT_EQ(ops.size(), 71u);
  ASSERT_EQ(paths.size(), 71u);

  const auto started = std::chrono::steady_clock::now();
  std::vector<int32_t> delivered;
  for (const SweepOp& op : ops) {
    for (bool good : {true, false}) {
      SetKeys(good || !op.bySignature ? test::kSimSecretKey : "not-the-secret");
      CodeWaiter waiter;
      op.call(good, waiter);
      delivered.push_back(waiter.Wait());
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

  // One request per call, in order; each code the completion received is
  // the one the platform answered.
  const nlohmann::json log = Requests();
  ASSERT_EQ(log.size(), delivered.size());
  for (size_t i = 0; i < log.size(); ++i) {
    const SweepOp& op = ops[i / 2];
    const bool good = i % 2 == 0;
    SCOPED_TRACE(std::string(op.path) + (good ? " (success)" : " (failure)"));
    EXPECT_EQ(log[i]["target"], op.path);
    const nlohmann::json& answer = log[i]["answer"];
    ASSERT_TRUE(answer.is_object());
    if (good) {
      EXPECT_TRUE(log[i]["refused"].is_null()) << log[i]["refused"];
      EXPECT_EQ(answer["error_code"], 0) << answer;
      EXPECT_EQ(delivered[i], 0);
    } else {
      EXPECT_LT(delivered[i], 0);
      EXPECT_EQ(answer["error_code"], delivered[i]) << answer;
    }
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
