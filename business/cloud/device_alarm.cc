#include "business/cloud/device_alarm.h"

#include <utility>

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::deviceAlarm {
namespace {

constexpr char kSetEnableByAlarmTypePath[] = "/wexa/open/alarm/v1/setEnableByAlarmType";
constexpr char kSetAlarmInputEnablePath[] = "/wexa/open/alarm/v1/setAlarmInputEnable";
constexpr char kSetAlarmOutputEnablePath[] = "/wexa/open/alarm/v1/setAlarmOutputEnable";
constexpr char kTriggerManualAlarmPath[] = "/wexa/open/alarm/v1/triggerManualAlarm";

Json channelList(const std::vector<device::VideoDeviceID>& devices) {
  Json list = Json::array();
  for (const device::VideoDeviceID& id : devices) list.push_back(device::videoDeviceJson(id));
  return list;
}

int32_t postSwitch(const char* path, const std::vector<device::VideoDeviceID>& devices, bool enable,
                   AlarmSwitchCompletion completion) {
  Json body;
  body["devInfoList"] = channelList(devices);
  body["enable"] = enable ? "on" : "off";
  return postReading(
      kDeviceAlarmTag, path, body, readAlarmFailListAnswer,
      [](const AlarmFailListWire& w) { return std::tie(w.failList); }, std::move(completion));
}

}  // namespace

void readVideoDeviceAlarmFailInfo(const Json& value, VideoDeviceAlarmFailInfo& info) {
  readText(value, "qrCode", info.qrCode);
  readText(value, "mac", info.mac);
  readNum(value, "channelId", info.channelId);
  readNumOnly(value, "alarmType", info.alarmType);
  readNum(value, "errorCode", info.errorCode);
}

void readAlarmFailListAnswer(const Json& body, AlarmFailListWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readList(body, "failList", wire.failList, device::readVideoDeviceFailInfo);
}

void readAlarmTypeFailListAnswer(const Json& body, AlarmTypeFailListWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readList(body, "failList", wire.failList, readVideoDeviceAlarmFailInfo);
}

int32_t setEnableByAlarmType(const std::vector<device::VideoDeviceID>& devices, const std::vector<int32_t>& alarmTypes,
                             bool enable, AlarmTypeCompletion completion) {
  Json body;
  body["devInfoList"] = channelList(devices);
  Json types = Json::array();
  for (int32_t type : alarmTypes) types.push_back(type);
  body["alarmTypeList"] = std::move(types);
  body["enable"] = enable ? 1 : 0;
  return postReading(
      kDeviceAlarmTag, kSetEnableByAlarmTypePath, body, readAlarmTypeFailListAnswer,
      [](const AlarmTypeFailListWire& wire) { return std::tie(wire.failList); }, std::move(completion));
}

int32_t setAlarmInputEnable(const std::vector<device::VideoDeviceID>& devices, bool enable,
                            AlarmSwitchCompletion completion) {
  return postSwitch(kSetAlarmInputEnablePath, devices, enable, std::move(completion));
}

int32_t setAlarmOutputEnable(const std::vector<device::VideoDeviceID>& devices, bool enable,
                             AlarmSwitchCompletion completion) {
  return postSwitch(kSetAlarmOutputEnablePath, devices, enable, std::move(completion));
}

int32_t triggerManualAlarm(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t action,
                           CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["action"] = action != 0 ? "1" : "0";
  return postCodeOnly(kDeviceAlarmTag, kTriggerManualAlarmPath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::deviceAlarm
