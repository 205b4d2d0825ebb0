#include "net/gateway/device_config_request.h"

#include <nlohmann/json.hpp>

#include "foundation/result_codes.h"

namespace vnet::gateway {

std::string DeviceGenericConfigRequest::KeyOr(const std::string& preferred) const {
  if (!preferred.empty()) return preferred;
  return deviceHost;
}

bool DeviceGenericConfigRequest::TargetWith(const std::string& deviceIdentifier) const {
  switch (route) {
    case kRouteLocal:
      return !deviceHost.empty();
    case kRouteCloudPassthrough:
      return !deviceIdentifier.empty();
    default:
      return true;
  }
}

std::string ZELDeviceConfigRequest::GetKey() const { return KeyOr(deviceId); }
bool ZELDeviceConfigRequest::HasTarget() const { return TargetWith(deviceId); }

std::string DeviceConfigRequest::GetKey() const { return KeyOr(deviceKey); }
bool DeviceConfigRequest::HasTarget() const { return TargetWith(deviceId); }

int32_t checkDeviceJsonBody(const std::shared_ptr<std::string>& body) {
  if (!body) return vutil::kErrInvalidJson;
  const auto parsed = nlohmann::json::parse(*body, nullptr, false);
  return parsed.is_discarded() ? vutil::kErrInvalidJson : vutil::kOk;
}

}  // namespace vnet::gateway
