// ZELCloudPassthrough: sends one device-configuration request
// (ZELDeviceConfigRequest) through the cloud API: wrapped, by its
// passthrough kind, into a cloud API request to one of the passthrough paths
// (cloud_passthrough_body.h), sent and signed by its own ZELCloudService, and
// completed with the device's answer taken out of the cloud's response
// ("result"."responseData"). A failed unwrap keeps the response and body as
// they arrived; a device body that is absent where the kind carries one, or
// not JSON, fails at once with kErrInvalidJson and nothing is sent.
//
// Threads: Request runs on the gateway thread; the completion too (the
// service completes there). Holds its service weakly: with the service gone,
// requests fail with kErrServiceGone.
#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/device_config_request.h"

namespace vnet::gateway {

class ZELCloudService;

class ZELCloudPassthrough : public DevicePassthroughProtocol {
 public:
  explicit ZELCloudPassthrough(std::weak_ptr<ZELCloudService> service) : service_(std::move(service)) {}
  ~ZELCloudPassthrough() override = default;

  void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) override;

 private:
  std::weak_ptr<ZELCloudService> service_;
};

}  // namespace vnet::gateway
