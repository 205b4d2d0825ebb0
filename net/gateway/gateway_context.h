// ZELServiceGateWayContext: the process-wide owner of the service gateway.
//
// Built on the first gatewayContextInstance call (instance creation of the
// SDK), it starts the gateway thread "ServiceGateway" and registers the five
// services under their keys, in this order:
//   "service.cloud"          BasicCloudService, the device cloud
//   "service.zelDevice"      DeviceConfigService (LAN devices, and the cloud
//                            passthrough of "service.zelCloud")
//   "service.zelCloud"       ZELCloudService, the product cloud
//   "service.zelBasicCloud"  BasicCloudService, the product basic cloud
//   "service.zelAPICloud"    ZELCloudService, the cloud API
// The endpoints ("https://" + host, and the port) come from the build's
// configuration record as it stands at that first call. Since the gateway
// applies registrations before it dispatches anything, a request sent right
// after the first call finds its service.
//
// From then on everyone who sends a cloud or device request takes the
// gateway from here. The context lives until the library is unloaded; its
// destruction unregisters every service and stops the gateway.
//
// Threads: every function may be called from any thread. The first
// gatewayContextInstance call builds the context while later callers wait;
// GetServiceGateway copies a shared reference; setAKSK posts through the
// gateway's locked queue; nextPlayerRequestId takes its generator's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/build_config.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/zel_api_cloud_adaptor.h"

namespace vnet::gateway {

inline constexpr const char* kServiceCloud = "service.cloud";
inline constexpr const char* kServiceZelDevice = "service.zelDevice";
inline constexpr const char* kServiceZelCloud = "service.zelCloud";
inline constexpr const char* kServiceZelBasicCloud = "service.zelBasicCloud";
inline constexpr const char* kServiceZelAPICloud = "service.zelAPICloud";

// The credentials record the SDK hands over: {AK, SK, terminalId, token,
// authMode}.
using Credentials = vnet::gateway::ZELAPICloudCredentials;

using NamedService = std::pair<std::string, std::shared_ptr<vnet::gateway::Service>>;

// The five services for the endpoints of config, in registration order, the
// device-configuration service already linked to the product cloud's
// passthrough.
std::vector<NamedService> makeGatewayServices(const vutil::BuildConfig& config);

class ZELServiceGateWayContext {
 public:
  ZELServiceGateWayContext();
  virtual ~ZELServiceGateWayContext();
  ZELServiceGateWayContext(const ZELServiceGateWayContext&) = delete;
  ZELServiceGateWayContext& operator=(const ZELServiceGateWayContext&) = delete;

  std::shared_ptr<vnet::gateway::ServiceGateway> GetServiceGateway() const { return gateway_; }

 private:
  // Written once by the constructor, read-only afterwards.
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway_;
};

// The process's context, built on the first call.
ZELServiceGateWayContext& gatewayContextInstance();

// Posts a copy of the credentials to "service.zelAPICloud"; each call
// replaces all five values there. Requests sent after it returns are signed
// with them.
void setAKSK(const Credentials& credentials);

// The next play id for a player handle: ((n + 1) & 0xFFFFFF) | 0x1000000,
// the first being 0x1000000.
uint32_t nextPlayerRequestId();

}  // namespace vnet::gateway
