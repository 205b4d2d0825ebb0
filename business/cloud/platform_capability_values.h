// The device-platform vocabulary, group 3: names of device features,
// capabilities and device settings, and the crossing directions.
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

namespace TimeSettingModeValues {
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kNtp = "ntp";
inline constexpr std::array<std::string_view, 2> kAll = {kManual, kNtp};
}  // namespace TimeSettingModeValues

namespace OnOffValues {
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kOff = "off";
inline constexpr std::array<std::string_view, 2> kAll = {kOn, kOff};
}  // namespace OnOffValues

namespace TbCodeValues {
inline constexpr std::string_view kNtnb = "ntnb";
inline constexpr std::string_view kNtb = "ntb";
inline constexpr std::string_view kTnb = "tnb";
inline constexpr std::string_view kTb = "tb";
inline constexpr std::array<std::string_view, 4> kAll = {kNtnb, kNtb, kTnb, kTb};
}  // namespace TbCodeValues

namespace AscendingLevelValues {
inline constexpr std::string_view kLow = "low";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kHigh = "high";
inline constexpr std::array<std::string_view, 3> kAll = {kLow, kMedium, kHigh};
}  // namespace AscendingLevelValues

namespace NumericTextValues {
inline constexpr std::string_view kFifty = "50";
inline constexpr std::string_view kOne = "1";
inline constexpr std::string_view kFive = "5";
inline constexpr std::string_view kZero = "0";
inline constexpr std::string_view kOneAgain = "1";
inline constexpr std::array<std::string_view, 5> kAll = {kFifty, kOne, kFive, kZero, kOneAgain};
}  // namespace NumericTextValues

namespace OffValue {
inline constexpr std::string_view kOff = "off";
inline constexpr std::array<std::string_view, 1> kAll = {kOff};
}  // namespace OffValue

// "AtoB" 0, "BtoA" 1, "both" 2.
extern const std::map<std::string, int32_t, std::less<>> kCrossingDirectionTable;

namespace DeviceFunctionValues {
inline constexpr std::string_view kPreview = "preview";
inline constexpr std::string_view kPlayback = "playback";
inline constexpr std::string_view kMotor = "motor";
inline constexpr std::string_view kMsg = "msg";
inline constexpr std::string_view kVoice = "voice";
inline constexpr std::string_view kCloudStorage = "cloud_storage";
inline constexpr std::string_view kLockStatus = "lock_status";
inline constexpr std::string_view kLog = "log";
inline constexpr std::array<std::string_view, 8> kAll = {kPreview, kPlayback,     kMotor,      kMsg,
                                                         kVoice,   kCloudStorage, kLockStatus, kLog};
}  // namespace DeviceFunctionValues

namespace LinkTypeValues {
inline constexpr std::string_view kEthernet = "ethernet";
inline constexpr std::string_view kWifi = "wifi";
inline constexpr std::array<std::string_view, 2> kAll = {kEthernet, kWifi};
}  // namespace LinkTypeValues

namespace MotionTamperValues {
inline constexpr std::string_view kMotion = "motion";
inline constexpr std::string_view kTamper = "tamper";
inline constexpr std::array<std::string_view, 2> kAll = {kMotion, kTamper};
}  // namespace MotionTamperValues

namespace TextImageVideoValues {
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::array<std::string_view, 3> kAll = {kText, kImage, kVideo};
}  // namespace TextImageVideoValues

namespace ConnectionTypeValues {
inline constexpr std::string_view kLocal = "local";
inline constexpr std::string_view kP2p = "p2p";
inline constexpr std::string_view kRelay = "relay";
inline constexpr std::string_view kLocalRtspNetAdapt = "local_rtsp_net_adapt";
inline constexpr std::array<std::string_view, 4> kAll = {kLocal, kP2p, kRelay, kLocalRtspNetAdapt};
}  // namespace ConnectionTypeValues

namespace VideoCodecNameValues {
inline constexpr std::string_view kLowerH264 = "h264";
inline constexpr std::string_view kLowerH265 = "h265";
inline constexpr std::string_view kH264 = "H264";
inline constexpr std::string_view kH265 = "H265";
inline constexpr std::string_view kHDot264 = "H.264";
inline constexpr std::string_view kHDot265 = "H.265";
inline constexpr std::array<std::string_view, 6> kAll = {kLowerH264, kLowerH265, kH264, kH265, kHDot264, kHDot265};
}  // namespace VideoCodecNameValues

namespace AddDelValues {
inline constexpr std::string_view kAdd = "add";
inline constexpr std::string_view kDel = "del";
inline constexpr std::array<std::string_view, 2> kAll = {kAdd, kDel};
}  // namespace AddDelValues

namespace AudioDeviceValues {
inline constexpr std::string_view kSpeaker = "speaker";
inline constexpr std::string_view kMicrophone = "microphone";
inline constexpr std::array<std::string_view, 2> kAll = {kSpeaker, kMicrophone};
}  // namespace AudioDeviceValues

namespace TimingMotionValues {
inline constexpr std::string_view kTiming = "timing";
inline constexpr std::string_view kMotion = "motion";
inline constexpr std::array<std::string_view, 2> kAll = {kTiming, kMotion};
}  // namespace TimingMotionValues

namespace StorageMediaValues {
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kPicture = "picture";
inline constexpr std::string_view kVideoRange = "video_range";
inline constexpr std::string_view kPictureRange = "picture_range";
inline constexpr std::string_view kCondenseVideo = "condense_video";
inline constexpr std::string_view kThumbnail = "thumbnail";
inline constexpr std::array<std::string_view, 6> kAll = {kVideo,        kPicture,       kVideoRange,
                                                         kPictureRange, kCondenseVideo, kThumbnail};
}  // namespace StorageMediaValues

namespace ImageSettingValues {
inline constexpr std::string_view kExpose = "expose";
inline constexpr std::string_view kClearLicence = "clear_licence";
inline constexpr std::string_view kSupplementLamp = "supplement_lamp";
inline constexpr std::string_view kSmartWhiteLamp = "smart_white_lamp";
inline constexpr std::string_view kImageSceneMode = "image_scene_mode";
inline constexpr std::string_view kFocus = "focus";
inline constexpr std::string_view kHighLightCompensation = "high_light_compensation";
inline constexpr std::string_view kDehaze = "dehaze";
inline constexpr std::array<std::string_view, 8> kAll = {
    kExpose, kClearLicence, kSupplementLamp, kSmartWhiteLamp, kImageSceneMode, kFocus, kHighLightCompensation, kDehaze};
}  // namespace ImageSettingValues

namespace SoundLightValues {
inline constexpr std::string_view kSound = "sound";
inline constexpr std::string_view kLight = "light";
inline constexpr std::array<std::string_view, 2> kAll = {kSound, kLight};
}  // namespace SoundLightValues

namespace EnhanceModeValues {
inline constexpr std::string_view kTraditionalEnhance = "traditional_enhance";
inline constexpr std::string_view kFaceEnhance = "face_enhance";
inline constexpr std::string_view kPeopleGallery = "people_gallery";
inline constexpr std::string_view kPeopleEnhance = "people_enhance";
inline constexpr std::array<std::string_view, 4> kAll = {kTraditionalEnhance, kFaceEnhance, kPeopleGallery,
                                                         kPeopleEnhance};
}  // namespace EnhanceModeValues

namespace LampTypeValues {
inline constexpr std::string_view kInfraredLamp = "infrared_lamp";
inline constexpr std::string_view kWhiteLamp = "white_lamp";
inline constexpr std::array<std::string_view, 2> kAll = {kInfraredLamp, kWhiteLamp};
}  // namespace LampTypeValues

namespace NightVisionChoiceValues {
inline constexpr std::string_view kInfNightVision = "inf_night_vision";
inline constexpr std::string_view kMdNightVision = "md_night_vision";
inline constexpr std::string_view kWtlNightVision = "wtl_night_vision";
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::array<std::string_view, 4> kAll = {kInfNightVision, kMdNightVision, kWtlNightVision, kAuto};
}  // namespace NightVisionChoiceValues

namespace SmoothDirectValues {
inline constexpr std::string_view kSmooth = "smooth";
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::array<std::string_view, 2> kAll = {kSmooth, kDirect};
}  // namespace SmoothDirectValues

namespace StreamTypeValues {
inline constexpr std::string_view kThirdStream = "third_stream";
inline constexpr std::string_view kForthStream = "forth_stream";
inline constexpr std::string_view kJpegStream = "jpeg_stream";
inline constexpr std::string_view kIveStream = "ive_stream";
inline constexpr std::string_view kSingleStream = "single_stream";
inline constexpr std::array<std::string_view, 5> kAll = {kThirdStream, kForthStream, kJpegStream, kIveStream,
                                                         kSingleStream};
}  // namespace StreamTypeValues

namespace ChannelInfoValues {
inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kChnInfo = "chn_info";
inline constexpr std::array<std::string_view, 2> kAll = {kNone, kChnInfo};
}  // namespace ChannelInfoValues

namespace LampTypeValues2 {
inline constexpr std::string_view kInfraredLamp = "infrared_lamp";
inline constexpr std::string_view kWhiteLamp = "white_lamp";
inline constexpr std::array<std::string_view, 2> kAll = {kInfraredLamp, kWhiteLamp};
}  // namespace LampTypeValues2

namespace NightVisionChoiceValues2 {
inline constexpr std::string_view kInfNightVision = "inf_night_vision";
inline constexpr std::string_view kMdNightVision = "md_night_vision";
inline constexpr std::string_view kWtlNightVision = "wtl_night_vision";
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::array<std::string_view, 4> kAll = {kInfNightVision, kMdNightVision, kWtlNightVision, kAuto};
}  // namespace NightVisionChoiceValues2

namespace SmoothDirectValues2 {
inline constexpr std::string_view kSmooth = "smooth";
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::array<std::string_view, 2> kAll = {kSmooth, kDirect};
}  // namespace SmoothDirectValues2

namespace NoYesValues {
inline constexpr std::string_view kNo = "no";
inline constexpr std::string_view kYes = "yes";
inline constexpr std::array<std::string_view, 2> kAll = {kNo, kYes};
}  // namespace NoYesValues

namespace OffOnValues {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kOn = "on";
inline constexpr std::array<std::string_view, 2> kAll = {kOff, kOn};
}  // namespace OffOnValues

namespace PowerTimeValues {
inline constexpr std::string_view kPower = "power";
inline constexpr std::string_view kTime = "time";
inline constexpr std::array<std::string_view, 2> kAll = {kPower, kTime};
}  // namespace PowerTimeValues

namespace EnvNtcValue {
inline constexpr std::string_view kEnvNtc = "env_ntc";
inline constexpr std::array<std::string_view, 1> kAll = {kEnvNtc};
}  // namespace EnvNtcValue

namespace OneTwoValues {
inline constexpr std::string_view kOne = "1";
inline constexpr std::string_view kTwo = "2";
inline constexpr std::array<std::string_view, 2> kAll = {kOne, kTwo};
}  // namespace OneTwoValues

namespace ProvisionMethodValues {
inline constexpr std::string_view kSmartconfig = "smartconfig";
inline constexpr std::string_view kSoftap = "softap";
inline constexpr std::string_view kSoundWave = "sound_wave";
inline constexpr std::string_view kQrCode = "qr_code";
inline constexpr std::array<std::string_view, 4> kAll = {kSmartconfig, kSoftap, kSoundWave, kQrCode};
}  // namespace ProvisionMethodValues

namespace ConfigurabilityValues {
inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kFixed = "fixed";
inline constexpr std::string_view kConfigurable = "configurable";
inline constexpr std::array<std::string_view, 3> kAll = {kNone, kFixed, kConfigurable};
}  // namespace ConfigurabilityValues

namespace AutoManualValues {
inline constexpr std::string_view kAuto = "auto";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::array<std::string_view, 2> kAll = {kAuto, kManual};
}  // namespace AutoManualValues

}  // namespace vbusiness::bizZELDevePlat::vocabulary
