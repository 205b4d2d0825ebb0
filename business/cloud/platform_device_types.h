// The device-platform vocabulary, group 5: the device types the cloud's
// device records carry and its device lists filter by, and two more words.
//
// Every value is an immutable text whose bytes are exactly the platform's
// (case, dots, underscores, slashes and blanks included); each set lists its
// values in the platform's order as kAll. Sets that hold the same texts are
// kept apart on purpose: they name different settings. Tables are built
// before main and never change, so any thread may read them without a lock.
#pragma once

#include <array>
#include <string_view>

namespace vbusiness::bizZELDevePlat::vocabulary {

// "NETWORKVIDEODECORDER" is the platform's spelling. The four battery
// doorbell types are four different types.
namespace DeviceTypeValues {
inline constexpr std::string_view kSurveillanceCamera = "SURVEILLANCECAMERA";
inline constexpr std::string_view kNetworkVideoRecorder = "NETWORKVIDEORECORDER";
inline constexpr std::string_view kNetworkVideoDecorder = "NETWORKVIDEODECORDER";
inline constexpr std::string_view kCameraDisplayer = "CAMERADISPLAYER";
inline constexpr std::string_view kDoorbellCamera = "DOORBELLCAMERA";
inline constexpr std::string_view kVideoAccessControlDevice = "VIDEO.ACCESSCONTROLDEVICE";
inline constexpr std::string_view kQuillonSurveillanceCamera = "QUILLON.SURVEILLANCECAMERA";
inline constexpr std::string_view kQuillonNetworkVideoRecorder = "QUILLON.NETWORKVIDEORECORDER";
inline constexpr std::string_view kKorvaSurveillanceCamera = "KORVA.SURVEILLANCECAMERA";
inline constexpr std::string_view kKorvaNetworkVideoRecorder = "KORVA.NETWORKVIDEORECORDER";
inline constexpr std::string_view kAudioDeviceSpeaker = "AUDIODEVICE.SPEAKER";
inline constexpr std::string_view kVideoSolarPower = "VIDEO.SOLARPOWER";
inline constexpr std::string_view kTesterIpCamera = "TESTER.IPCAMERA";
inline constexpr std::string_view kVideoBatteryDoorbellRe = "VIDEO.BATTERYDOORBELLRE";
inline constexpr std::string_view kVideoDoorbellRepeater = "VIDEO.DOORBELLREPEATER";
inline constexpr std::string_view kParkingIntegrationCamera = "PARKINGINTEGRATIONCAMERA";
inline constexpr std::string_view kVideoBatteryDoorbellDotRe = "VIDEO.BATTERYDOORBELL.RE";
inline constexpr std::string_view kVideoBatteryDoorbellDotPpre = "VIDEO.BATTERYDOORBELL.PPRE";
inline constexpr std::string_view kVideoBatteryDoorbell = "VIDEO.BATTERYDOORBELL";
inline constexpr std::string_view kWirelessRouter = "WIRELESSROUTER";
inline constexpr std::string_view kSmartRouter = "SMARTROUTER";
inline constexpr std::string_view kZelRouter = "ZELROUTER";
inline constexpr std::string_view kWexaAllInOneDevice = "WEXA.ALLINONEDEVICE";
inline constexpr std::string_view kWexaUnifyController = "WEXA.UNIFYCONTROLLER";
inline constexpr std::string_view kNvs = "NVS";
inline constexpr std::string_view kIpc = "IPC";
inline constexpr std::string_view kNvr = "NVR";
inline constexpr std::array<std::string_view, 27> kAll = {kSurveillanceCamera,
                                                          kNetworkVideoRecorder,
                                                          kNetworkVideoDecorder,
                                                          kCameraDisplayer,
                                                          kDoorbellCamera,
                                                          kVideoAccessControlDevice,
                                                          kQuillonSurveillanceCamera,
                                                          kQuillonNetworkVideoRecorder,
                                                          kKorvaSurveillanceCamera,
                                                          kKorvaNetworkVideoRecorder,
                                                          kAudioDeviceSpeaker,
                                                          kVideoSolarPower,
                                                          kTesterIpCamera,
                                                          kVideoBatteryDoorbellRe,
                                                          kVideoDoorbellRepeater,
                                                          kParkingIntegrationCamera,
                                                          kVideoBatteryDoorbellDotRe,
                                                          kVideoBatteryDoorbellDotPpre,
                                                          kVideoBatteryDoorbell,
                                                          kWirelessRouter,
                                                          kSmartRouter,
                                                          kZelRouter,
                                                          kWexaAllInOneDevice,
                                                          kWexaUnifyController,
                                                          kNvs,
                                                          kIpc,
                                                          kNvr};
}  // namespace DeviceTypeValues

namespace AdminUserValue {
inline constexpr std::string_view kAdmin = "admin";
}  // namespace AdminUserValue

// The UTF-8 words for day, hour and minute.
namespace TimeUnitLabelValues {
inline constexpr std::string_view kDay = "\xE5\xA4\xA9";                 // 天
inline constexpr std::string_view kHour = "\xE5\xB0\x8F\xE6\x97\xB6";    // 小时
inline constexpr std::string_view kMinute = "\xE5\x88\x86\xE9\x92\x9F";  // 分钟
inline constexpr std::array<std::string_view, 3> kAll = {kDay, kHour, kMinute};
}  // namespace TimeUnitLabelValues

}  // namespace vbusiness::bizZELDevePlat::vocabulary
