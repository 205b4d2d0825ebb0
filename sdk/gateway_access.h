// The SDK's one door to the process-wide gateway context: the gateway that
// every cloud request goes through, and the posting of an instance's
// credentials to the cloud API service.
//
// Thread safety: both may be called from any thread; the first call builds
// the context (its gateway thread "ServiceGateway" and services).
#pragma once

#include <memory>

#include "net/gateway/service_gateway.h"
#include "net/gateway/zel_api_cloud_adaptor.h"

namespace vsdk {

std::shared_ptr<vnet::gateway::ServiceGateway> sdkGateway();
void postCredentials(const vnet::gateway::ZELAPICloudCredentials& credentials);

}  // namespace vsdk
