#include "business/cloud/ptz_capability.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kPtzCapabilityPath[] = "/vms/open/deviceConfig/v1/getPtzCapability";
constexpr char kMotorCapabilityPath[] = "/vms/open/deviceConfig/v1/getMotorCapability";
constexpr char kPtzResetSupportPath[] = "/vms/open/deviceConfig/v1/getPtzDeviceResetSupport";
constexpr char kZoomSupportPath[] = "/vms/open/deviceConfig/v1/getDeviceZoomSupport";

void readSupport(const Json& body, const char* key, bool& supported) {
  readNested(body, "result", [key, &supported](const Json& result) { readBool(result, key, supported); });
}

vnet::gateway::CompletionHandler supportClosure(void (*read)(const Json&, SupportAnswerWire&),
                                                SupportCompletion completion) {
  return answerClosure<SupportAnswerWire>(
      kDeviceTag, read, [completion = std::move(completion)](int32_t code, const SupportAnswerWire& wire) {
        completion(code, wire.supported);
      });
}

}  // namespace

void readPtzCapabilityWire(const Json& value, PtzCapabilityWire& wire) { ZEL_PTZ_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ) }

void readMotorCapabilityWire(const Json& value, MotorCapabilityWire& wire) {
  ZEL_MOTOR_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ)
}

void readPtzCapabilityAnswer(const Json& body, PtzCapabilityAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& value) { readPtzCapabilityWire(value, wire.result); });
}

void readMotorCapabilityAnswer(const Json& body, MotorCapabilityAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& value) { readMotorCapabilityWire(value, wire.result); });
}

void readPtzResetSupportAnswer(const Json& body, SupportAnswerWire& wire) {
  readSupport(body, "positionResetSupport", wire.supported);
}

void readZoomSupportAnswer(const Json& body, SupportAnswerWire& wire) {
  readSupport(body, "zoomSupport", wire.supported);
}

PtzCapability toPtzCapability(const PtzCapabilityWire& wire) {
  PtzCapability record;
  ZEL_PTZ_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

MotorCapability toMotorCapability(const MotorCapabilityWire& wire) {
  MotorCapability record;
  ZEL_MOTOR_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

int32_t getPtzCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         PtzCapabilityCompletion completion) {
  return postReading(
      kDeviceTag, kPtzCapabilityPath, channelBody(qrCode, mac, channelId), readPtzCapabilityAnswer,
      [](const PtzCapabilityAnswerWire& wire) { return toPtzCapability(wire.result); }, std::move(completion));
}

int32_t getMotorCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           MotorCapabilityCompletion completion) {
  return postReading(
      kDeviceTag, kMotorCapabilityPath, channelBody(qrCode, mac, channelId), readMotorCapabilityAnswer,
      [](const MotorCapabilityAnswerWire& wire) { return toMotorCapability(wire.result); }, std::move(completion));
}

int32_t getPtzDeviceResetSupport(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                 SupportCompletion completion) {
  return postCloudRequest(kPtzResetSupportPath, channelBody(qrCode, mac, channelId),
                          supportClosure(readPtzResetSupportAnswer, std::move(completion)));
}

int32_t getDeviceZoomSupport(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             SupportCompletion completion) {
  return postCloudRequest(kZoomSupportPath, channelBody(qrCode, mac, channelId),
                          supportClosure(readZoomSupportAnswer, std::move(completion)));
}

}  // namespace vbusiness::bizZELDevePlat::device
