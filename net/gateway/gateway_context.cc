#include "net/gateway/gateway_context.h"

#include "foundation/log.h"
#include "foundation/sequence_generator.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/zel_cloud_service.h"

namespace vnet::gateway {
namespace {

using vnet::gateway::ServiceGateway;

std::string httpsHost(const vutil::CloudEndpoint& endpoint) { return "https://" + endpoint.host; }

}  // namespace

std::vector<NamedService> makeGatewayServices(const vutil::BuildConfig& config) {
  auto deviceCloud = vnet::gateway::makeBasicCloudService(httpsHost(config.deviceCloud), config.deviceCloud.port);
  auto device = vnet::gateway::DeviceConfigService::Create();
  auto productCloud = vnet::gateway::makeZELCloudService(httpsHost(config.productCloud), config.productCloud.port);
  auto productBasicCloud =
      vnet::gateway::makeBasicCloudService(httpsHost(config.productBasicCloud), config.productBasicCloud.port);
  auto cloudApi = vnet::gateway::makeZELCloudService(httpsHost(config.cloudApi), config.cloudApi.port);
  // The product cloud never receives credentials, so the device passthrough
  // goes out unsigned: the platform's arrangement, kept as it is.
  device->SetPassthrough(productCloud->GetPassthrough());
  return {
      {kServiceCloud, deviceCloud},     {kServiceZelDevice, device},
      {kServiceZelCloud, productCloud}, {kServiceZelBasicCloud, productBasicCloud},
      {kServiceZelAPICloud, cloudApi},
  };
}

ZELServiceGateWayContext::ZELServiceGateWayContext() : gateway_(std::make_shared<ServiceGateway>()) {
  if (!gateway_->Start()) vutil::logPrint(vutil::kLogError, "GT", "gateway context: the gateway did not start\n");
  for (auto& [key, service] : makeGatewayServices(vutil::buildConfig())) gateway_->RegisterService(key, service);
}

ZELServiceGateWayContext::~ZELServiceGateWayContext() {
  if (!gateway_) return;
  gateway_->UnregisterService(ServiceGateway::kAllServices);
  gateway_->Stop();
  gateway_.reset();
}

ZELServiceGateWayContext& gatewayContextInstance() {
  static ZELServiceGateWayContext context;
  return context;
}

void setAKSK(const Credentials& credentials) {
  auto msg = std::make_shared<vnet::gateway::ZELAPICloudMsg>(credentials);
  gatewayContextInstance().GetServiceGateway()->PostServiceConfig(kServiceZelAPICloud, std::move(msg));
}

uint32_t nextPlayerRequestId() {
  static vutil::container::SequenceGenerator players(1);
  return players.Next();
}

}  // namespace vnet::gateway
