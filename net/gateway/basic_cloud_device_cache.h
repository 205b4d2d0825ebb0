// BasicCloudDeviceCache: reads and writes of a device's configuration,
// capabilities and status as the basic cloud caches them, one operation per
// cache kind of a DeviceConfigRequest, sent and signed by its own
// BasicCloudService, and completed with the member of the cloud's answer
// that the kind asks for.
//
// The wire forms are pure functions below. A device request without a body,
// or whose body is sent as the call's own body and is not JSON, fails at once
// with kErrInvalidJson and nothing is sent.
//
// Threads and ownership: as BasicCloudPassthrough.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/basic_cloud_passthrough.h"
#include "net/gateway/device_config_request.h"

namespace vnet::gateway {

class BasicCloudService;

// The call of a cache kind:
//   0 "/biz/v1/getDeviceConfig" and 5 "/biz/v1/getDeviceStatus":
//     {"deviceId": id, "moduleSectionInfo": the device body text as a string};
//   1 "/biz/v1/setDeviceDesiredConfig": {"config": the body text, "deviceId": id};
//   2 "/biz/v1/getDeviceModuleSpec", 3 "/biz/v1/getDeviceCacheCapabilityList",
//   4 "/biz/v1/getDeviceCapability", any other kind "/": the device body
//     itself (the same string object).
// Returns 0, or vutil::kErrInvalidJson (out untouched).
int32_t buildDeviceCacheCall(const DeviceConfigRequest& device, BasicCloudCall& out);

// The outcome of a cache exchange: the checks of the passthrough up to a
// non-zero "error_code"; kind 1 then succeeds with the body unchanged; the
// other kinds need "result" and its member by kind (0 and 5 "config", 2
// "moduleSpec", 3 "moduleCapability", 4 "deviceCapability"; other kinds
// kErrMalformedResponse), which becomes the body, as compact JSON text X: kind 2
// {"error_code": 0, "function": {"module_spec": X}}, kind 3
// {"error_code": 0, "moduleCapability": X}, kinds 0, 4 and 5 X itself.
Error unwrapDeviceCacheAnswer(Error transport, int32_t kind, const std::shared_ptr<std::string>& body);

class BasicCloudDeviceCache : public DeviceCloudCacheProtocol {
 public:
  explicit BasicCloudDeviceCache(std::weak_ptr<BasicCloudService> service) : service_(std::move(service)) {}
  ~BasicCloudDeviceCache() override = default;

  void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) override;

 private:
  std::weak_ptr<BasicCloudService> service_;
};

}  // namespace vnet::gateway
