#include "sdk/gateway_access.h"

#include "net/gateway/gateway_context.h"

namespace vsdk {

std::shared_ptr<vnet::gateway::ServiceGateway> sdkGateway() {
  return vnet::gateway::gatewayContextInstance().GetServiceGateway();
}

void postCredentials(const vnet::gateway::ZELAPICloudCredentials& credentials) { vnet::gateway::setAKSK(credentials); }

}  // namespace vsdk
