// The capability operations of the cloud API for one camera channel: its
// general capability set, its fish-eye lens, its focus and the playback
// scales it accepts. The platform writes every flag and number of these
// answers as text; capability_text.h has the rules that turn them back.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/capability_text.h"
#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct IPCDeviceModuleSpec {
  bool led = false;
  bool localStorage = false;
  bool ptz = false;
  bool motor = false;
  bool msgPush = false;
  bool smartMsgPushCapability = false;
  bool linkageCapability = false;
  bool msgAlarm = false;
  bool manualMsgAlarmSeparate = false;
  bool alarmInEnable = false;
  bool alarmOutEnable = false;
  bool smartCodec = false;
  bool fishEye = false;
  bool lensMask = false;
  bool irisFirst = false;
  bool playbackScale = false;
  bool multiSensor = false;
  bool targetTrack = false;
  bool gb28181 = false;
  bool lte = false;
  bool corridorMode = false;
  std::string channelCapability;
  std::vector<std::string> msgAlarmSeparateList;
  std::vector<std::string> msgAlarmList;
  std::vector<std::string> relaySupportVersions;
  std::vector<std::string> streamingSupportVersions;
  std::vector<std::string> videoCodec;
  std::vector<std::string> audio;

  friend bool operator==(const IPCDeviceModuleSpec&, const IPCDeviceModuleSpec&) = default;
};

struct FishEyeCapability {
  std::vector<std::string> setMode;  // the device's mode names, unchanged
  std::vector<std::string> topDisplayMode;
  std::vector<std::string> wallDisplayMode;
  std::string invalidPixel;
  bool osdInVideo = false;
  std::string videoType;
  bool centerCalibration = true;  // false only when the platform says "0"
  int32_t circleCenterX = 0;
  int32_t circleCenterY = 0;
  int32_t radius = 0;

  friend bool operator==(const FishEyeCapability&, const FishEyeCapability&) = default;
};

// One playback scale; the library gives neither text a meaning.
struct ScaleInfo {
  std::string scale;
  std::string changePts;

  friend bool operator==(const ScaleInfo&, const ScaleInfo&) = default;
};

using DeviceCapabilityCompletion = std::function<void(int32_t code, const IPCDeviceModuleSpec& moduleSpec)>;
using FishEyeCapabilityCompletion = std::function<void(int32_t code, const FishEyeCapability& capability)>;
using FocusCapabilityCompletion =
    std::function<void(int32_t code, bool focusSupported, const std::vector<int32_t>& focusLimitedRange)>;
using ScaleCapabilityCompletion = std::function<void(int32_t code, const std::vector<ScaleInfo>& scales)>;

// Sends "channelId" only when above 0; the other three always send it.
int32_t getDeviceCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            DeviceCapabilityCompletion completion);
int32_t getFishEyeCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             FishEyeCapabilityCompletion completion);
int32_t getFocusCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           FocusCapabilityCompletion completion);
int32_t getScaleCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           ScaleCapabilityCompletion completion);

// Wire records: one text (or list of texts) per key, in read order.
// clang-format off
#define ZEL_DEVICE_CAPABILITY_ROWS(X)                             \
  X(led,                        Flag,     led)                    \
  X(local_storage,              Flag,     localStorage)           \
  X(ptz,                        Flag,     ptz)                    \
  X(motor,                      Flag,     motor)                  \
  X(msg_push,                   Flag,     msgPush)                \
  X(smart_msg_push_capability,  Flag,     smartMsgPushCapability) \
  X(linkage_capability,         Flag,     linkageCapability)      \
  X(msg_alarm,                  Flag,     msgAlarm)               \
  X(msg_alarm_separate_list,    TextList, msgAlarmSeparateList)   \
  X(msg_alarm_list,             TextList, msgAlarmList)           \
  X(manual_msg_alarm_separate,  Flag,     manualMsgAlarmSeparate) \
  X(alarm_in_enable,            Flag,     alarmInEnable)          \
  X(alarm_out_enable,           Flag,     alarmOutEnable)         \
  X(smart_codec,                Flag,     smartCodec)             \
  X(fish_eye,                   Flag,     fishEye)                \
  X(lens_mask,                  Flag,     lensMask)               \
  X(iris_first,                 Flag,     irisFirst)              \
  X(playback_scale,             Flag,     playbackScale)          \
  X(multi_sensor,               Flag,     multiSensor)            \
  X(target_track,               Flag,     targetTrack)            \
  X(gb28181,                    Flag,     gb28181)                \
  X(lte,                        Flag,     lte)                    \
  X(relay_support_versions,     TextList, relaySupportVersions)   \
  X(streaming_support_versions, TextList, streamingSupportVersions) \
  X(video_codec,                TextList, videoCodec)             \
  X(audio,                      TextList, audio)                  \
  X(corridor_mode,              Flag,     corridorMode)           \
  X(channel_capability,         Text,     channelCapability)

#define ZEL_FISH_EYE_CAPABILITY_ROWS(X)              \
  X(set_mode,           TextList, setMode)           \
  X(top_display_mode,   TextList, topDisplayMode)    \
  X(wall_display_mode,  TextList, wallDisplayMode)   \
  X(invalid_pixel,      Text,     invalidPixel)      \
  X(osd_in_video,       Flag,     osdInVideo)        \
  X(video_type,         Text,     videoType)         \
  X(center_calibration, NotZero,  centerCalibration) \
  X(circle_center_x,    Integer,  circleCenterX)     \
  X(circle_center_y,    Integer,  circleCenterY)     \
  X(radius,             Integer,  radius)
// clang-format on

struct DeviceCapabilityWire {
  ZEL_DEVICE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};

struct FishEyeCapabilityWire {
  ZEL_FISH_EYE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};

struct FocusCapabilityWire {
  std::string focusSupported;
  std::vector<std::string> focusLimitedRange;
};

// Envelopes of whole answers: the capability set is the "capability" object
// inside "result"; the others are "result" itself.
struct DeviceCapabilityAnswerWire {
  DeviceCapabilityWire capability;
};
struct FishEyeCapabilityAnswerWire {
  FishEyeCapabilityWire result;
};
struct FocusCapabilityAnswerWire {
  FocusCapabilityWire result;
};
struct ScaleCapabilityAnswerWire {
  std::vector<ScaleInfo> result;
};

void readDeviceCapabilityWire(const Json& value, DeviceCapabilityWire& wire);
void readFishEyeCapabilityWire(const Json& value, FishEyeCapabilityWire& wire);
void readScaleInfo(const Json& value, ScaleInfo& info);
void readDeviceCapabilityAnswer(const Json& body, DeviceCapabilityAnswerWire& wire);
void readFishEyeCapabilityAnswer(const Json& body, FishEyeCapabilityAnswerWire& wire);
void readFocusCapabilityAnswer(const Json& body, FocusCapabilityAnswerWire& wire);
void readScaleCapabilityAnswer(const Json& body, ScaleCapabilityAnswerWire& wire);

IPCDeviceModuleSpec toDeviceModuleSpec(const DeviceCapabilityWire& wire);
FishEyeCapability toFishEyeCapability(const FishEyeCapabilityWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
