/*
 * Prepares each cloud request and hands it to the HTTP base class for sending. Config messages
 * fill the cookie token and the adaptor's credentials, which the next SendRequest reads, so a
 * change affects later attempts only.
 */
#include "net/gateway/zel_cloud_service.h"

#include <typeinfo>
#include <utility>

#include "foundation/result_codes.h"
#include "net/gateway/zel_cloud_passthrough.h"

namespace vnet::gateway {

ZELCloudService::ZELCloudService(std::string host, int32_t port) : HTTPService(std::move(host), port) {}

ZELCloudService::~ZELCloudService() = default;

std::shared_ptr<ZELCloudService> makeZELCloudService(const std::string& host, int32_t port) {
  auto service = std::make_shared<ZELCloudService>(host, port);
  // The passthrough needs a weak pointer, which exists only once a shared_ptr owns the service, so
  // the constructor cannot do this. Being weak, it also avoids a cycle, as the service owns the
  // passthrough.
  service->passthrough_ = std::make_shared<ZELCloudPassthrough>(std::weak_ptr<ZELCloudService>(service));
  return service;
}

std::shared_ptr<DevicePassthroughProtocol> ZELCloudService::GetPassthrough() const { return passthrough_; }

void ZELCloudService::SendRequest(GatewayRequestEntry entry) {
  auto* request = dynamic_cast<ZELCloudRequest*>(entry.request.get());
  if (request == nullptr) {
    FailEntry(entry, vutil::kErrUnsupportedRequest);
    return;
  }
  // Runs once per attempt: a retried request gets a fresh time stamp and
  // nonce, and its headers are set anew.
  const int32_t rc = prepareCloudApiRequest(*request, adaptor_, cookieToken_, CloudApiServiceEndpoint{host(), port()});
  if (rc != vutil::kOk) {
    FailEntry(entry, rc);
    return;
  }
  HTTPService::SendRequest(std::move(entry));
}

void ZELCloudService::OnConfigMessage(std::shared_ptr<vutil::container::Message> message) {
  HTTPService::OnConfigMessage(message);
  if (!message) return;
  const vutil::container::Message& base = *message;
  // typeid matches the exact type, so a class derived from a message type is ignored here.
  if (typeid(base) == typeid(ZELCloudTokenMsg)) {
    cookieToken_ = static_cast<const ZELCloudTokenMsg&>(base).token;
  } else if (typeid(base) == typeid(ZELAPICloudMsg)) {
    adaptor_.SetCredentials(static_cast<const ZELAPICloudMsg&>(base));
  }
}

void ZELCloudService::ReleasePassthroughContext(std::shared_ptr<ZELCloudPassthroughContext> context) {
  std::weak_ptr<HTTPService> weak = weak_from_this();
  // The weak pointer keeps a queued task from prolonging the service's life.
  PostToQueue([weak, context = std::move(context)] {
    if (!weak.lock()) return;
    context->Clear();
  });
}

}  // namespace vnet::gateway
