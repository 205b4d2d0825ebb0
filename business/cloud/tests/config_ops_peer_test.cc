// The configuration operations end to end over loopback TLS against the
// simulated platform: what a set changes, a later get reads back, and an
// OSD read and written back leaves the device's OSD as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "business/cloud/device_alarm.h"
#include "business/cloud/mask_switch.h"
#include "business/cloud/osd.h"
#include "business/cloud/sd_card.h"
#include "business/cloud/tests/cloud_api_sim.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using test::CodeWaiter;
using zeltest::Completed;

constexpr char kCamera[] = "SIMQR000000000001";    // an IPC, channel 1
constexpr char kRecorder[] = "SIMQR000000000003";  // an NVR, channels 1 and 2
constexpr char kOffline[] = "SIMQR000000000002";

class ConfigOpsTest : public test::CloudApiSimTest {};

struct OsdRead {
  int32_t code = 99;
  osd::OSDTimeInfo date, week;
  osd::OSDFontInfo font;
  std::vector<osd::OSDLabelInfo> labels;
};

OsdRead readOsd(const char* qrCode, int32_t channelId) {
  Completed done;
  OsdRead got;
  osd::getDeviceOsdInfo(qrCode, "", channelId,
                        [&](int32_t code, const osd::OSDTimeInfo& date, const osd::OSDTimeInfo& week,
                            const osd::OSDFontInfo& font, const std::vector<osd::OSDLabelInfo>& labels) {
                          got = {code, date, week, font, labels};
                          done.Mark();
                        });
  EXPECT_TRUE(done.Wait());
  return got;
}

TEST_F(ConfigOpsTest, AnOsdReadAndWrittenBackLeavesTheDevicesOsdUnchanged) {
  const nlohmann::json before = DeviceRecord("simdev0001")["channelSettings"]["1"]["osd"];
  ASSERT_TRUE(before.is_object());
  const OsdRead read = readOsd(kCamera, 1);
  ASSERT_EQ(read.code, 0);
  EXPECT_EQ(read.date.horizontalCoordinate, 16);
  EXPECT_EQ(read.date.ifShow, osd::kShown);
  EXPECT_EQ(read.week.horizontalCoordinate, 320);
  EXPECT_EQ(read.week.ifShow, osd::kHidden);
  EXPECT_EQ(read.font.color, "#FFCC00");
  ASSERT_EQ(read.labels.size(), 2u);
  EXPECT_EQ(read.labels[0].ifLinkToDev, osd::kShown);
  EXPECT_EQ(read.labels[1].ifShow, osd::kHidden);
  EXPECT_EQ(read.labels[1].alignType, "right");

  CodeWaiter written;
  osd::modifyDeviceOsdInfo(kCamera, "", 1, read.date, read.week, read.font, read.labels, written.Completion());
  ASSERT_EQ(written.Wait(), 0);
  EXPECT_EQ(DeviceRecord("simdev0001")["channelSettings"]["1"]["osd"], before);
  // Every member went out, so nothing was left to the device's old state.
  const auto sent = nlohmann::json::parse(Requests().back()["body"].get<std::string>());
  EXPECT_EQ(sent["date"], before["date"]);
  EXPECT_EQ(sent["week"], before["week"]);
  EXPECT_EQ(sent["font"], before["font"]);
  EXPECT_EQ(sent["labelInfoList"], before["labelInfoList"]);
}

TEST_F(ConfigOpsTest, SetsAreReadBackByGets) {
  CodeWaiter mask;
  deviceConfig::setMaskInfo(kRecorder, "", 2, true, mask.Completion());
  ASSERT_EQ(mask.Wait(), 0);
  Completed maskRead;
  deviceConfig::getMaskInfo(kRecorder, "", 2, [&](int32_t code, bool enabled) {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(enabled);
    maskRead.Mark();
  });
  ASSERT_TRUE(maskRead.Wait());

  // Rotation alone: the flip stays as it was.
  CodeWaiter flipped, rotated;
  deviceConfig::setSwitchType(kRecorder, "", 1, deviceConfig::kFlipUpsideDown, deviceConfig::kRotateUnchanged,
                              flipped.Completion());
  ASSERT_EQ(flipped.Wait(), 0);
  deviceConfig::setSwitchType(kRecorder, "", 1, deviceConfig::kFlipUnchanged, deviceConfig::kRotate90Clockwise,
                              rotated.Completion());
  ASSERT_EQ(rotated.Wait(), 0);
  Completed switchRead;
  deviceConfig::getSwitchType(kRecorder, "", 1,
                              [&](int32_t code, deviceConfig::ScreenFlipType flip, deviceConfig::ScreenRotateType r) {
                                EXPECT_EQ(code, 0);
                                EXPECT_EQ(flip, deviceConfig::kFlipUpsideDown);
                                EXPECT_EQ(r, deviceConfig::kRotate90Clockwise);
                                switchRead.Mark();
                              });
  ASSERT_TRUE(switchRead.Wait());

  CodeWaiter formatted, loop, blink;
  device::formatDeviceSdCard(kRecorder, "", 1, 1, formatted.Completion());
  ASSERT_EQ(formatted.Wait(), 0);
  device::modifyDeviceRecordLoopInfo(kRecorder, "", 1, true, loop.Completion());
  ASSERT_EQ(loop.Wait(), 0);
  osd::modifyFontDisplay(kRecorder, "", 2, true, blink.Completion());
  ASSERT_EQ(blink.Wait(), 0);
  Completed cards, loopRead, blinkRead;
  device::getDeviceSdCardInfo(kRecorder, "", 1, [&](int32_t code, const std::vector<device::CardInfo>& list) {
    EXPECT_EQ(code, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, "formatted");
    EXPECT_EQ(list[0].freeSpace, list[0].totalSpace);
    cards.Mark();
  });
  device::getDeviceRecordLoopInfo(kRecorder, "", 1, [&](int32_t code, bool ifLoop) {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ifLoop);
    loopRead.Mark();
  });
  osd::getFontDisplay(kRecorder, "", 2, [&](int32_t code, bool ifBlink) {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ifBlink);
    blinkRead.Mark();
  });
  ASSERT_TRUE(cards.Wait() && loopRead.Wait() && blinkRead.Wait());

  // An OSD change reaches only what it names.
  CodeWaiter osdWritten;
  osd::modifyDeviceOsdInfo(kRecorder, "", 1, {-1, -1, osd::kNotGiven}, {10, 20, osd::kShown}, {}, {},
                           osdWritten.Completion());
  ASSERT_EQ(osdWritten.Wait(), 0);
  const OsdRead osdNow = readOsd(kRecorder, 1);
  ASSERT_EQ(osdNow.code, 0);
  EXPECT_EQ(osdNow.week.horizontalCoordinate, 10);
  EXPECT_EQ(osdNow.week.verticalCoordinate, 20);
  EXPECT_EQ(osdNow.week.ifShow, osd::kShown);
  EXPECT_EQ(osdNow.date.ifShow, osd::kShown);  // the platform's default, untouched
}

TEST_F(ConfigOpsTest, AlarmSwitchesReportTheChannelsThatFailed) {
  Completed types;
  deviceAlarm::setEnableByAlarmType(
      {{kRecorder, "", 1}, {"NOSUCHDEVICE00001", "", 1}}, {deviceAlarm::kHumanShape, 99}, true,
      [&](int32_t code, const std::vector<deviceAlarm::VideoDeviceAlarmFailInfo>& failed) {
        EXPECT_EQ(code, 0);
        ASSERT_EQ(failed.size(), 2u);
        EXPECT_EQ(failed[0].qrCode, kRecorder);
        EXPECT_EQ(failed[0].alarmType, 99);
        EXPECT_EQ(failed[0].errorCode, -20107);
        EXPECT_EQ(failed[1].qrCode, "NOSUCHDEVICE00001");
        EXPECT_EQ(failed[1].channelId, 1);
        EXPECT_EQ(failed[1].errorCode, -20501);
        types.Mark();
      });
  ASSERT_TRUE(types.Wait());
  Completed output;
  deviceAlarm::setAlarmOutputEnable({{kRecorder, "", 2}, {kOffline, "", 1}}, true,
                                    [&](int32_t code, const std::vector<device::VideoDeviceFailInfo>& failed) {
                                      EXPECT_EQ(code, 0);
                                      ASSERT_EQ(failed.size(), 1u);
                                      EXPECT_EQ(failed[0].qrCode, kOffline);
                                      EXPECT_EQ(failed[0].errorCode, -20571);
                                      output.Mark();
                                    });
  ASSERT_TRUE(output.Wait());
  CodeWaiter manual;
  deviceAlarm::triggerManualAlarm(kRecorder, "", 2, 1, manual.Completion());
  ASSERT_EQ(manual.Wait(), 0);
  const nlohmann::json settings = DeviceRecord("simdev0003")["channelSettings"];
  EXPECT_EQ(settings["1"]["alarmTypes"]["20"], true);
  EXPECT_EQ(settings["2"]["alarmOutput"], "on");
  EXPECT_EQ(settings["2"]["manualAlarm"], true);
}

TEST_F(ConfigOpsTest, PlatformRefusalsComeWithTheDefaults) {
  Completed offline;
  device::getDeviceSdCardInfo(kOffline, "", 1, [&](int32_t code, const std::vector<device::CardInfo>& list) {
    EXPECT_EQ(code, -20571);
    EXPECT_TRUE(list.empty());
    offline.Mark();
  });
  ASSERT_TRUE(offline.Wait());
  // The camera's second card is read-only.
  CodeWaiter readOnly;
  device::formatDeviceSdCard(kCamera, "", 1, 2, readOnly.Completion());
  EXPECT_EQ(readOnly.Wait(), -20107);
  const OsdRead missing = readOsd("NOSUCHDEVICE00001", 1);
  EXPECT_EQ(missing.code, -20501);
  EXPECT_EQ(missing.date.ifShow, osd::kNotGiven);
  CodeWaiter solid;
  // The camera has two solid labels, 0 and 1.
  osd::modifyDeviceOsdWatermarkSolidLabelInfo(kCamera, "", 1, 5, "X", -1, -1, osd::kShown, solid.Completion());
  EXPECT_EQ(solid.Wait(), -20107);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
