// The device operations end to end over loopback TLS against the simulated
// platform, which checks each request's signature and canonical body and
// answers from its world: what a bind, rename, move, delete, preset or
// setting changes, a later request reads. Each test runs in a fresh world.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "business/cloud/audio_settings.h"
#include "business/cloud/cloud_request.h"
#include "business/cloud/device_binding.h"
#include "business/cloud/device_capability.h"
#include "business/cloud/device_list.h"
#include "business/cloud/device_management.h"
#include "business/cloud/nvr_channels.h"
#include "business/cloud/ptz_capability.h"
#include "business/cloud/ptz_motion.h"
#include "business/cloud/tests/await_completion.h"
#include "business/cloud/tests/cloud_api_sim.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;

constexpr char kGate[] = "SIMQR000000000001";      // an IPC with PTZ, presets, microphone and speaker
constexpr char kBackDoor[] = "SIMQR000000000002";  // offline
constexpr char kRecorder[] = "SIMQR000000000003";  // an NVR with two channels

class DeviceOpsTest : public test::CloudApiSimTest {
 protected:
  static std::vector<Device> Devices() {
    auto [code, total, devices] = await<int32_t, std::vector<Device>>(
        [](auto done) { return getDeviceListInDeviceApplication(0, 50, 0, {}, done); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(static_cast<size_t>(total), devices.size());
    return devices;
  }

  static const Device* Find(const std::vector<Device>& devices, const std::string& qrCode) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.qrCode == qrCode; });
    return it == devices.end() ? nullptr : &*it;
  }

  static std::vector<ChannelDevice> Channels(const std::string& qrCode) {
    auto [code, num, connected, channels] = await<int32_t, int32_t, std::vector<ChannelDevice>>(
        [&](auto done) { return getChannelDeviceList(qrCode, "", done); });
    EXPECT_EQ(code, 0);
    return channels;
  }
};

TEST_F(DeviceOpsTest, BindRenameMoveAndDeleteAreSeenByLaterLists) {
  // The QR text carries the device code after a three-character prefix.
  EXPECT_EQ(std::get<0>(await<>(
                [](auto done) { return deviceAdd::bindDeviceByQrCode("VX_AA-BB-CC-DD-EE-FF", "admin", "pw", done); })),
            0);
  const std::vector<Device> afterBind = Devices();
  const Device* bound = Find(afterBind, "AA-BB-CC-DD-EE-FF");
  ASSERT_NE(bound, nullptr);
  const std::string boundMac = bound->mac;

  const auto [bindCode, statuses] = await<std::vector<deviceAdd::DeviceBindStatusInfo>>([&](auto done) {
    return deviceAdd::getBindInfo({boundMac, "AC:FF:FF:FF:FF:FF"}, done);
  });
  EXPECT_EQ(bindCode, 0);
  EXPECT_EQ(statuses, (std::vector<deviceAdd::DeviceBindStatusInfo>{{boundMac, true}, {"AC:FF:FF:FF:FF:FF", false}}));

  EXPECT_EQ(std::get<0>(await<>(
                [](auto done) { return modifyDeviceName("AA-BB-CC-DD-EE-FF", "", 0, "", "Loading dock", done); })),
            0);
  // A move of the new camera and the back door; an item the platform does not
  // know comes back in the fail list.
  const auto [moveCode, notMoved] = await<std::vector<DeviceFailInfo>>([](auto done) {
    return deviceAdd::moveDeviceListToRegion(
        "simregion0002",
        {{"VX_AA-BB-CC-DD-EE-FF", "", -1, ""}, {kBackDoor, "", -1, ""}, {"NOSUCHDEVICE00001", "", -1, ""}}, done);
  });
  EXPECT_EQ(moveCode, 0);
  ASSERT_EQ(notMoved.size(), 1u);
  EXPECT_EQ(notMoved[0].qrCode, "NOSUCHDEVICE00001");
  EXPECT_EQ(notMoved[0].error_code, -20501);

  const std::vector<Device> afterMove = Devices();
  ASSERT_NE(Find(afterMove, "AA-BB-CC-DD-EE-FF"), nullptr);
  EXPECT_EQ(Find(afterMove, "AA-BB-CC-DD-EE-FF")->deviceName, "Loading dock");
  EXPECT_EQ(Find(afterMove, "AA-BB-CC-DD-EE-FF")->regionName, "Warehouse");
  EXPECT_EQ(Find(afterMove, kBackDoor)->regionId, "simregion0002");

  // Rebooting an offline device fails for it alone.
  const auto [rebootCode, notRebooted] = await<std::vector<DeviceFailInfo>>([](auto done) {
    return rebootDeviceList({{kGate, "", -1, ""}, {kBackDoor, "", -1, ""}}, done);
  });
  EXPECT_EQ(rebootCode, 0);
  ASSERT_EQ(notRebooted.size(), 1u);
  EXPECT_EQ(notRebooted[0].error_code, -20571);

  // Deleting one channel of the NVR, then the bound camera itself.
  ASSERT_EQ(Channels(kRecorder).size(), 2u);
  const auto [deleteChannelCode, channelFails] = await<std::vector<DeviceFailInfo>>([](auto done) {
    return deleteDeviceList({{kRecorder, "", 2, ""}}, 0, done);
  });
  EXPECT_EQ(deleteChannelCode, 0);
  EXPECT_TRUE(channelFails.empty());
  const std::vector<ChannelDevice> channels = Channels(kRecorder);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].channel, 1);

  const auto [deleteCode, deviceFails] = await<std::vector<DeviceFailInfo>>([](auto done) {
    return deleteDeviceList({{"AA-BB-CC-DD-EE-FF", "", -1, ""}}, 1, done);
  });
  EXPECT_EQ(deleteCode, 0);
  EXPECT_TRUE(deviceFails.empty());
  const std::vector<Device> afterDelete = Devices();
  EXPECT_EQ(Find(afterDelete, "AA-BB-CC-DD-EE-FF"), nullptr);
  EXPECT_EQ(afterDelete.size(), afterBind.size() - 1);
  ExpectAllAccepted(12);
  EXPECT_EQ(Requests()[4]["body"], R"({"devList":[{"qrCode":"AA-BB-CC-DD-EE-FF"},{"qrCode":"SIMQR000000000002"},)"
                                   R"({"qrCode":"NOSUCHDEVICE00001"}],"regionId":"simregion0002"})");
}

TEST_F(DeviceOpsTest, CapabilitiesAreTheWorldsAnswers) {
  const auto [moduleSpecCode, moduleSpec] =
      await<IPCDeviceModuleSpec>([](auto done) { return getDeviceCapability(kGate, "", 0, done); });
  EXPECT_EQ(moduleSpecCode, 0);
  EXPECT_TRUE(moduleSpec.ptz && moduleSpec.led && moduleSpec.corridorMode);
  EXPECT_FALSE(moduleSpec.fishEye);
  EXPECT_EQ(moduleSpec.videoCodec, (std::vector<std::string>{"H.264", "H.265"}));
  EXPECT_EQ(moduleSpec.channelCapability, "1");

  const auto [fishCode, fishEye] =
      await<FishEyeCapability>([](auto done) { return getFishEyeCapability(kGate, "", 1, done); });
  EXPECT_EQ(fishCode, 0);
  EXPECT_EQ(fishEye.setMode, (std::vector<std::string>{"top", "wall"}));
  EXPECT_TRUE(fishEye.osdInVideo && fishEye.centerCalibration);

  const auto [focusCode, focusable, range] =
      await<bool, std::vector<int32_t>>([](auto done) { return getFocusCapability(kGate, "", 1, done); });
  EXPECT_EQ(focusCode, 0);
  EXPECT_TRUE(focusable);
  EXPECT_EQ(range, (std::vector<int32_t>{1, 35}));

  const auto [scaleCode, scales] =
      await<std::vector<ScaleInfo>>([](auto done) { return getScaleCapability(kGate, "", 1, done); });
  EXPECT_EQ(scaleCode, 0);
  EXPECT_EQ(scales, (std::vector<ScaleInfo>{{"1", "0"}, {"2", "1"}, {"4", "1"}}));

  const auto [ptzCode, ptz] = await<PtzCapability>([](auto done) { return getPtzCapability(kGate, "", 1, done); });
  EXPECT_EQ(ptzCode, 0);
  EXPECT_EQ(ptz.positionPanRange, (std::vector<float>{0.f, 355.5f}));
  EXPECT_EQ(ptz.speedZoomMax, 7.5f);
  EXPECT_EQ(ptz.presetNumberMax, 256);
  EXPECT_EQ(ptz.tourNumberMax, 8);
  EXPECT_EQ(ptz.tourSpotsNumberMax, 32);
  EXPECT_EQ(ptz.tourStayTimeRange, (std::vector<int32_t>{5, 120}));
  EXPECT_TRUE(ptz.presetSupported && ptz.quickTourUnsupported);
  EXPECT_FALSE(ptz.patternSupported);
  EXPECT_EQ(ptz.dynamicZoomMultipleRange, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ptz.distortionCorrectionK2, 0.0625f);

  const auto [motorCode, motor] =
      await<MotorCapability>([](auto done) { return getMotorCapability(kGate, "", 1, done); });
  EXPECT_EQ(motorCode, 0);
  EXPECT_EQ(motor.xCoordMin, -180);
  EXPECT_EQ(motor.panoramaXCoordEnd, 270);
  EXPECT_TRUE(motor.simultaneous && !motor.scanTour);

  EXPECT_EQ(await<bool>([](auto done) { return getPtzDeviceResetSupport(kGate, "", 1, done); }),
            std::make_tuple(0, true));
  EXPECT_EQ(await<bool>([](auto done) { return getDeviceZoomSupport(kRecorder, "", 0, done); }),
            std::make_tuple(0, false));
  // The offline camera: the platform's code with the defaults.
  const auto [offlineCode, none] =
      await<PtzCapability>([](auto done) { return getPtzCapability(kBackDoor, "", 1, done); });
  EXPECT_EQ(offlineCode, -20571);
  EXPECT_TRUE(none == PtzCapability{});
  ExpectAllAccepted(9);
  EXPECT_EQ(Requests()[0]["body"], R"({"qrCode":"SIMQR000000000001"})");
}

TEST_F(DeviceOpsTest, PresetsSetAreReadBack) {
  using Presets = std::vector<PresetInfo>;
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return motionCtrl(kGate, "", 1, 3, 5, done); })), 0);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return motionCtrl(kGate, "", 1, 0, 0, done); })), 0);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return resetPtzDevicePosition(kGate, "", 1, done); })), 0);
  EXPECT_EQ(await<Presets>([](auto done) { return getAllPresets(kGate, "", 1, done); }),
            std::make_tuple(0, Presets{{"1", "Gate", 0}, {"2", "Street", 1}}));

  // Adding (no id, override "0"), then renaming the new preset.
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return operatePreset(kGate, "", 1, "", false, "", done); })), 0);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return operatePreset(kGate, "", 1, "3", true, "Dock", done); })), 0);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return executePreset(kGate, "", 1, "3", done); })), 0);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return deletePreset(kGate, "", 1, "1", done); })), 0);
  // The platform refuses what the device cannot do.
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return deletePreset(kGate, "", 1, "2", done); })), -20107);
  EXPECT_EQ(await<Presets>([](auto done) { return getAllPresets(kGate, "", 1, done); }),
            std::make_tuple(0, Presets{{"2", "Street", 1}, {"3", "Dock", 0}}));
  ExpectAllAccepted(10);
  EXPECT_EQ(Requests()[0]["body"], R"({"channelId":1,"direction":3,"qrCode":"SIMQR000000000001","speed":5})");
  EXPECT_EQ(Requests()[4]["body"], R"({"channelId":1,"override":"0","qrCode":"SIMQR000000000001"})");
}

TEST_F(DeviceOpsTest, AudioSettingsSetAreReadBack) {
  const auto [micCapCode, micCapability] =
      await<MicrophoneCapability>([](auto done) { return getMicrophoneCapability(kGate, "", 1, done); });
  EXPECT_EQ(micCapCode, 0);
  // The gate camera's own entry (aec) over the platform's defaults.
  EXPECT_TRUE(micCapability.mute && micCapability.noiseCancelling && micCapability.aec && !micCapability.vad);
  EXPECT_EQ(micCapability.samplingRate, (std::vector<std::string>{"8", "16"}));

  EXPECT_EQ(await<MicrophoneConfig>([](auto done) { return getMicrophoneConfig(kGate, "", 1, done); }),
            std::make_tuple(0, MicrophoneConfig{false, true, false, "60", "G711A", "8", "mic"}));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return setMicrophoneConfig(kGate, "", 1, "on", 35, "", "on", done); })),
            0);
  EXPECT_EQ(await<MicrophoneConfig>([](auto done) { return getMicrophoneConfig(kGate, "", 1, done); }),
            std::make_tuple(0, MicrophoneConfig{true, true, true, "35", "G711A", "8", "mic"}));

  const auto [spkCapCode, spkCapability] =
      await<SpeakerCapability>([](auto done) { return getSpeakerCapability(kGate, "", 1, done); });
  EXPECT_EQ(spkCapCode, 0);
  EXPECT_EQ(spkCapability.outputDeviceList, (std::vector<std::string>{"speaker", "lineout"}));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return setSpeakerConfig(kGate, "", 1, "", 20, "lineout", done); })), 0);
  EXPECT_EQ(await<SpeakerConfig>([](auto done) { return getSpeakerConfig(kGate, "", 1, done); }),
            std::make_tuple(0, SpeakerConfig{false, "20", "lineout"}));

  const auto [talkCode, talk] = await<TalkCapability>([](auto done) { return getTalkCapability(kGate, "", 1, done); });
  EXPECT_EQ(talkCode, 0);
  EXPECT_TRUE(talk.talkSupport);
  EXPECT_EQ(talk.microphoneCapability, micCapability);
  EXPECT_EQ(talk.speakerCapability, spkCapability);
  // The NVR has neither.
  EXPECT_EQ(await<MicrophoneConfig>([](auto done) { return getMicrophoneConfig(kRecorder, "", 1, done); }),
            std::make_tuple(-20107, MicrophoneConfig{}));
  ExpectAllAccepted(9);
  EXPECT_EQ(Requests()[2]["body"],
            R"({"channelId":1,"echoCancelling":"on","mute":"on","qrCode":"SIMQR000000000001","volume":"35"})");
}

TEST_F(DeviceOpsTest, FoundCamerasAreAddedAndChannelsUnbound) {
  using Ipcs = std::vector<NotAddedIpcInfo>;
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return discoverIpcByNvr(kRecorder, "", done); })), 0);
  // The search runs: the first fetch is unfinished, the next one complete.
  const auto [firstCode, firstFinished, first] =
      await<bool, Ipcs>([](auto done) { return getNotAddedIpcInfoByNvr(kRecorder, "", done); });
  EXPECT_EQ(firstCode, 0);
  EXPECT_FALSE(firstFinished);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "Front Door 1");
  EXPECT_EQ(first[0].port, "80");
  const auto [code, finished, found] =
      await<bool, Ipcs>([](auto done) { return getNotAddedIpcInfoByNvr(kRecorder, "", done); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(finished);
  ASSERT_EQ(found.size(), 2u);

  // Both found cameras are handed back; the second, not yet activated,
  // fails without an activation password, then goes in with one.
  std::vector<AddIpcInfo> add;
  for (const NotAddedIpcInfo& ipc : found) {
    add.push_back(
        {ipc.uuid, ipc.name, ipc.ip, ipc.port, ipc.connectProtocol, ipc.activateStatus, "admin", "sim-camera-login"});
  }
  const auto [addCode, notAdded] =
      await<std::vector<AddIpcResult>>([&](auto done) { return addIpcListToNvr(kRecorder, "", "", add, done); });
  EXPECT_EQ(addCode, 0);
  ASSERT_EQ(notAdded.size(), 1u);
  EXPECT_EQ(notAdded[0].uuid, "sim-ipc-0002");
  EXPECT_EQ(notAdded[0].errorCode, -20107);
  const auto [retryCode, stillNotAdded] = await<std::vector<AddIpcResult>>(
      [&](auto done) { return addIpcListToNvr(kRecorder, "", "sim-activation", {add[1]}, done); });
  EXPECT_EQ(retryCode, 0);
  EXPECT_TRUE(stillNotAdded.empty());

  const std::vector<ChannelDevice> channels = Channels(kRecorder);
  ASSERT_EQ(channels.size(), 4u);
  EXPECT_EQ(channels[2].deviceName, "Front Door 1");
  EXPECT_EQ(channels[2].channel, 3);

  EXPECT_EQ(await<std::string>([](auto done) { return getNvrChannelQrCode(kRecorder, "", 3, done); }),
            std::make_tuple(0, std::string("SIMQR000000000003-CH03")));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return unbindNvrChannel(kRecorder, "", 3, done); })), 0);
  EXPECT_EQ(Channels(kRecorder).size(), 3u);
  EXPECT_EQ(std::get<0>(await<std::string>([](auto done) { return getNvrChannelQrCode(kRecorder, "", 3, done); })),
            -20107);
  ExpectAllAccepted(10);
  const std::string sentBack = Requests()[3]["body"];
  EXPECT_NE(sentBack.find(R"("port":"80")"), std::string::npos) << sentBack;
  EXPECT_EQ(sentBack.find("activatePassword"), std::string::npos) << sentBack;
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
