#include "business/cloud/mask_switch.h"

#include <utility>

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::deviceConfig {
namespace {

constexpr char kGetMaskInfoPath[] = "/vms/open/deviceConfig/v1/getMaskInfo";
constexpr char kSetMaskInfoPath[] = "/vms/open/deviceConfig/v1/setMaskInfo";
constexpr char kGetSwitchTypePath[] = "/vms/open/deviceConfig/v1/getSwitchType";
constexpr char kSetSwitchTypePath[] = "/vms/open/deviceConfig/v1/setSwitchType";

}  // namespace

void readMaskInfoAnswer(const Json& body, MaskInfoWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readNested(body, "result", [&wire](const Json& result) { readBool(result, "enabled", wire.enabled); });
}

void readSwitchTypeAnswer(const Json& body, SwitchTypeWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readNested(body, "result", [&wire](const Json& result) {
    readNum(result, "flip", wire.flip);
    readNum(result, "rotate", wire.rotate);
  });
}

int32_t getMaskInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, MaskCompletion completion) {
  return postReading(
      kDeviceConfigTag, kGetMaskInfoPath, channelBody(qrCode, mac, channelId), readMaskInfoAnswer,
      [](const MaskInfoWire& wire) { return std::tie(wire.enabled); }, std::move(completion));
}

int32_t setMaskInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, bool enabled,
                    CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["enabled"] = enabled;
  return postCodeOnly(kDeviceConfigTag, kSetMaskInfoPath, body, std::move(completion));
}

int32_t getSwitchType(const std::string& qrCode, const std::string& mac, int32_t channelId,
                      SwitchTypeCompletion completion) {
  return postReading(
      kDeviceConfigTag, kGetSwitchTypePath, channelBody(qrCode, mac, channelId), readSwitchTypeAnswer,
      [](const SwitchTypeWire& wire) {
        return std::make_tuple(static_cast<ScreenFlipType>(wire.flip), static_cast<ScreenRotateType>(wire.rotate));
      },
      std::move(completion));
}

int32_t setSwitchType(const std::string& qrCode, const std::string& mac, int32_t channelId, ScreenFlipType flip,
                      ScreenRotateType rotate, CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  if (flip != kFlipUnchanged) body["flip"] = static_cast<int32_t>(flip);
  if (rotate != kRotateUnchanged) body["rotate"] = static_cast<int32_t>(rotate);
  return postCodeOnly(kDeviceConfigTag, kSetSwitchTypePath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::deviceConfig
