#include "business/cloud/device_capability.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kDeviceCapabilityPath[] = "/vms/open/deviceManager/v1/getDeviceCapability";
constexpr char kFishEyeCapabilityPath[] = "/vms/open/deviceConfig/v1/getFishEyeCapability";
constexpr char kFocusCapabilityPath[] = "/vms/open/deviceConfig/v1/getFocusCapability";
constexpr char kScaleCapabilityPath[] = "/vms/open/deviceConfig/v1/getScaleCapability";

}  // namespace

void readDeviceCapabilityWire(const Json& value, DeviceCapabilityWire& wire) {
  ZEL_DEVICE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ)
}

void readFishEyeCapabilityWire(const Json& value, FishEyeCapabilityWire& wire) {
  ZEL_FISH_EYE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ)
}

void readScaleInfo(const Json& value, ScaleInfo& info) {
  readText(value, "scale", info.scale);
  readText(value, "changePts", info.changePts);
}

void readDeviceCapabilityAnswer(const Json& body, DeviceCapabilityAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readNested(result, "capability", [&wire](const Json& value) { readDeviceCapabilityWire(value, wire.capability); });
  });
}

void readFishEyeCapabilityAnswer(const Json& body, FishEyeCapabilityAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& value) { readFishEyeCapabilityWire(value, wire.result); });
}

void readFocusCapabilityAnswer(const Json& body, FocusCapabilityAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& value) {
    readWireField(value, "focusSupported", wire.result.focusSupported);
    readWireField(value, "focusLimitedRange", wire.result.focusLimitedRange);
  });
}

void readScaleCapabilityAnswer(const Json& body, ScaleCapabilityAnswerWire& wire) {
  readList(body, "result", wire.result, readScaleInfo);
}

IPCDeviceModuleSpec toDeviceModuleSpec(const DeviceCapabilityWire& wire) {
  IPCDeviceModuleSpec record;
  ZEL_DEVICE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

FishEyeCapability toFishEyeCapability(const FishEyeCapabilityWire& wire) {
  FishEyeCapability record;
  ZEL_FISH_EYE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

int32_t getDeviceCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            DeviceCapabilityCompletion completion) {
  Json body;  // "null" when nothing is written, like every body built member by member
  if (!qrCode.empty()) body["qrCode"] = qrCode;
  if (!mac.empty()) body["mac"] = mac;
  if (channelId > 0) body["channelId"] = channelId;
  return postReading(
      kDeviceTag, kDeviceCapabilityPath, body, readDeviceCapabilityAnswer,
      [](const DeviceCapabilityAnswerWire& wire) { return toDeviceModuleSpec(wire.capability); },
      std::move(completion));
}

int32_t getFishEyeCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             FishEyeCapabilityCompletion completion) {
  return postReading(
      kDeviceTag, kFishEyeCapabilityPath, channelBody(qrCode, mac, channelId), readFishEyeCapabilityAnswer,
      [](const FishEyeCapabilityAnswerWire& wire) { return toFishEyeCapability(wire.result); }, std::move(completion));
}

int32_t getFocusCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           FocusCapabilityCompletion completion) {
  return postReading(
      kDeviceTag, kFocusCapabilityPath, channelBody(qrCode, mac, channelId), readFocusCapabilityAnswer,
      [](const FocusCapabilityAnswerWire& wire) {
        return std::make_tuple(equalsOne(wire.result.focusSupported), leadingIntegers(wire.result.focusLimitedRange));
      },
      std::move(completion));
}

int32_t getScaleCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           ScaleCapabilityCompletion completion) {
  return postReading(
      kDeviceTag, kScaleCapabilityPath, channelBody(qrCode, mac, channelId), readScaleCapabilityAnswer,
      [](const ScaleCapabilityAnswerWire& wire) { return std::tie(wire.result); }, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
