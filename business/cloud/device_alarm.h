// The alarm switches of the cloud API: detection of chosen alarm types, the
// alarm input and the alarm output, each switched for a list of channels at
// once, and the manual start or end of one channel's alarm output.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). The list operations deliver
// the channels the platform could not switch, from the answer's top-level
// "failList".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::deviceAlarm {

// Alarm-type codes of the platform as the demonstration program offers
// them; builders pass any code on unchecked and in the caller's order. A
// numbering of its own, apart from the event numbers of the constants.
enum AlarmType : int32_t {
  kMotionDetection = 2,
  kVideoTampering = 3,
  kLineCrossing = 4,
  kRegionIntrusion = 5,
  kRegionEntering = 6,
  kRegionExiting = 7,
  kLoitering = 8,
  kPeopleGathering = 9,
  kRapidMovement = 10,
  kParking = 11,
  kObjectLeftBehind = 12,
  kObjectRemoval = 13,
  kExternalSensor = 18,
  kHumanShape = 20,
  kVehicle = 22,
  kObjectLeftOrRemoved = 23,
  kElectricBicycle = 29,
  kPostSupervision = 40,
};

// One channel for which switching an alarm type failed.
struct VideoDeviceAlarmFailInfo {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;
  int32_t errorCode = 0;  // the platform's code for this channel
  int32_t alarmType = 0;
};

using AlarmTypeCompletion = std::function<void(int32_t code, const std::vector<VideoDeviceAlarmFailInfo>& failed)>;
using AlarmSwitchCompletion = std::function<void(int32_t code, const std::vector<device::VideoDeviceFailInfo>& failed)>;
using CodeCompletion = std::function<void(int32_t code)>;

// "enable" goes out as the integer 1 or 0.
int32_t setEnableByAlarmType(const std::vector<device::VideoDeviceID>& devices, const std::vector<int32_t>& alarmTypes,
                             bool enable, AlarmTypeCompletion completion);
// "enable" goes out as the text "on" or "off".
int32_t setAlarmInputEnable(const std::vector<device::VideoDeviceID>& devices, bool enable,
                            AlarmSwitchCompletion completion);
int32_t setAlarmOutputEnable(const std::vector<device::VideoDeviceID>& devices, bool enable,
                             AlarmSwitchCompletion completion);
// Any action other than 0 starts the output ("action":"1"); 0 ends it.
int32_t triggerManualAlarm(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t action,
                           CodeCompletion completion);

// Wire records and the readers of whole answer bodies, exposed so that the
// readers can be driven directly.
struct AlarmFailListWire {
  int32_t error_code = 0;
  std::vector<device::VideoDeviceFailInfo> failList;
};

struct AlarmTypeFailListWire {
  int32_t error_code = 0;
  std::vector<VideoDeviceAlarmFailInfo> failList;
};

// Reads alarmType (a number, booleans refused) before errorCode.
void readVideoDeviceAlarmFailInfo(const Json& value, VideoDeviceAlarmFailInfo& info);
void readAlarmFailListAnswer(const Json& body, AlarmFailListWire& wire);
void readAlarmTypeFailListAnswer(const Json& body, AlarmTypeFailListWire& wire);

}  // namespace vbusiness::bizZELDevePlat::deviceAlarm
