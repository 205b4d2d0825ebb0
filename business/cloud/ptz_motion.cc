#include "business/cloud/ptz_motion.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kMotionCtrlPath[] = "/vms/open/deviceConfig/v1/motionCtrl";
constexpr char kResetPtzPositionPath[] = "/vms/open/deviceConfig/v1/resetPtzDevicePosition";
constexpr char kGetAllPresetsPath[] = "/vms/open/deviceConfig/v1/getAllPresets";
constexpr char kDeletePresetPath[] = "/vms/open/deviceConfig/v1/deletePreset";
constexpr char kExecutePresetPath[] = "/vms/open/deviceConfig/v1/executePreset";
constexpr char kOperatePresetPath[] = "/vms/open/deviceConfig/v1/operatePreset";

}  // namespace

void readPresetInfo(const Json& value, PresetInfo& preset) {
  readText(value, "presetId", preset.presetId);
  readText(value, "name", preset.name);
  readNum(value, "readOnly", preset.readOnly);
}

void readPresetListAnswer(const Json& body, PresetListWire& wire) {
  readList(body, "result", wire.result, readPresetInfo);
}

int32_t motionCtrl(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t direction,
                   int32_t speed, PtzCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["direction"] = direction;
  if (speed != 0) body["speed"] = speed;
  return postCodeOnly(kDeviceTag, kMotionCtrlPath, body, std::move(completion));
}

int32_t resetPtzDevicePosition(const std::string& qrCode, const std::string& mac, int32_t channelId,
                               PtzCodeCompletion completion) {
  return postCodeOnly(kDeviceTag, kResetPtzPositionPath, channelBody(qrCode, mac, channelId), std::move(completion));
}

int32_t getAllPresets(const std::string& qrCode, const std::string& mac, int32_t channelId,
                      PresetListCompletion completion) {
  return postReading(
      kDeviceTag, kGetAllPresetsPath, channelBody(qrCode, mac, channelId), readPresetListAnswer,
      [](const PresetListWire& wire) { return std::tie(wire.result); }, std::move(completion));
}

int32_t deletePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                     PtzCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["presetId"] = presetId;
  return postCodeOnly(kDeviceTag, kDeletePresetPath, body, std::move(completion));
}

int32_t executePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                      PtzCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["presetId"] = presetId;
  return postCodeOnly(kDeviceTag, kExecutePresetPath, body, std::move(completion));
}

int32_t operatePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                      bool override, const std::string& presetName, PtzCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  if (!presetId.empty()) body["presetId"] = presetId;
  body["override"] = override ? "1" : "0";
  if (!presetName.empty()) body["presetName"] = presetName;
  return postCodeOnly(kDeviceTag, kOperatePresetPath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
