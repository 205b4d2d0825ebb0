#include "net/gateway/basic_cloud_service.h"

#include <typeinfo>
#include <utility>

#include "foundation/result_codes.h"
#include "net/gateway/basic_cloud_device_cache.h"
#include "net/gateway/basic_cloud_passthrough.h"

namespace vnet::gateway {

BasicCloudService::BasicCloudService(std::string host, int32_t port, Scheme1KeyPair keys)
    : HTTPService(std::move(host), port), keys_(std::move(keys)) {}

BasicCloudService::~BasicCloudService() = default;

std::shared_ptr<BasicCloudService> makeBasicCloudService(const std::string& host, int32_t port) {
  return makeBasicCloudService(host, port, scheme1KeysFromBuildConfig());
}

std::shared_ptr<BasicCloudService> makeBasicCloudService(const std::string& host, int32_t port,
                                                         const Scheme1KeyPair& keys) {
  auto service = std::make_shared<BasicCloudService>(host, port, keys);
  std::weak_ptr<BasicCloudService> weak = service;
  service->passthrough_ = std::make_shared<BasicCloudPassthrough>(weak);
  service->deviceCache_ = std::make_shared<BasicCloudDeviceCache>(weak);
  return service;
}

std::shared_ptr<DevicePassthroughProtocol> BasicCloudService::GetPassthrough() const { return passthrough_; }
std::shared_ptr<DeviceCloudCacheProtocol> BasicCloudService::GetDeviceCache() const { return deviceCache_; }

void BasicCloudService::SendRequest(GatewayRequestEntry entry) {
  auto* request = dynamic_cast<BasicCloudRequest*>(entry.request.get());
  if (request == nullptr) {
    FailEntry(entry, vutil::kErrUnsupportedRequest);
    return;
  }
  BasicCloudPrepareInput input;
  input.accountToken = accountToken_;
  input.termId = termId_;
  input.clientInfoQuery = clientInfoQuery_;
  input.shareId = request->shareId;
  input.noTokenQuery = request->noTokenQuery;
  input.keys = keys_;
  // Runs once per attempt; the token parameters are set, not appended, so a
  // retried path does not grow.
  if (const int32_t rc = prepareBasicCloudRequest(*request, input); rc != vutil::kOk) {
    FailEntry(entry, rc);
    return;
  }
  HTTPService::SendRequest(std::move(entry));
}

void BasicCloudService::OnConfigMessage(std::shared_ptr<vutil::container::Message> message) {
  HTTPService::OnConfigMessage(message);
  if (!message) return;
  const vutil::container::Message& base = *message;
  if (typeid(base) == typeid(BasicCloudTokenMsg)) {
    accountToken_ = static_cast<const BasicCloudTokenMsg&>(base).token;
  } else if (typeid(base) == typeid(BasicCloudClientInfoMsg)) {
    const auto& msg = static_cast<const BasicCloudClientInfoMsg&>(base);
    clientInfoQuery_ = buildClientInfoQuery(
        BasicCloudClientInfo{msg.appType, msg.termId, msg.ospf, msg.appVer, msg.netType, msg.locale, msg.model});
    termId_ = msg.termId;
  }
}

void BasicCloudService::ReleaseContext(std::shared_ptr<PassthroughContext<BasicCloudService>> context) {
  std::weak_ptr<HTTPService> weak = weak_from_this();
  PostToQueue([weak, context = std::move(context)] {
    if (!weak.lock()) return;
    context->Clear();
  });
}

}  // namespace vnet::gateway
