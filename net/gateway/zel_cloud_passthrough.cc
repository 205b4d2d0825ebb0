/*
 * Carries a device-configuration request over the cloud API by wrapping it in a new cloud request
 * and unwrapping the answer. The caller's delegate is parked in a context taken from the service,
 * and a delegate of its own completes it after the unwrap.
 */
#include "net/gateway/zel_cloud_passthrough.h"

#include "foundation/error_category.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/gateway/cloud_passthrough_body.h"
#include "net/gateway/zel_cloud_service.h"

namespace vnet::gateway {

void ZELCloudPassthrough::Request(uint32_t id, RequestPtr request, RequestDelegate delegate) {
  // The lock keeps the service alive until this call returns.
  auto service = service_.lock();
  if (!service) {
    delegate.Fail(id, vutil::classifyErrorCode(vutil::kErrServiceGone));
    return;
  }
  auto* device = dynamic_cast<ZELDeviceConfigRequest*>(request.get());
  if (device == nullptr) {
    delegate.Fail(id, vutil::classifyErrorCode(vutil::kErrUnsupportedRequest));
    return;
  }
  CloudPassthroughCall call;
  if (const int32_t rc = buildCloudPassthroughCall(*device, call); rc != vutil::kOk) {
    delegate.Fail(id, vutil::classifyErrorCode(rc));
    return;
  }
  auto cloudRequest = std::make_shared<ZELCloudRequest>();
  cloudRequest->timeoutMs = ZELCloudRequest::kTimeoutMs;
  cloudRequest->path = std::move(call.path);
  cloudRequest->body = std::make_shared<std::string>(std::move(call.body));

  auto context = service->AcquirePassthroughContext();
  context->service = service;
  context->delegate = delegate;
  context->request = cloudRequest;
  context->kind = device->passthroughKind;

  GatewayRequestEntry entry;
  entry.id = id;
  entry.request = cloudRequest;
  // The lambda owns the context, but the context refers to the service weakly, so a pending entry
  // does not keep its own service alive.
  entry.delegate = RequestDelegate([context](uint32_t requestId, Error error, std::shared_ptr<Response> response,
                                             std::shared_ptr<std::string> body) {
    auto owner = context->service.lock();
    if (!owner) return;
    // Has to come before Complete, which moves the body away.
    const Error result = unwrapCloudPassthroughAnswer(error, body);
    context->delegate.Complete(requestId, result, std::move(response), std::move(body));
    // Released only after the caller's delegate has run, because that delegate lives in the
    // context.
    owner->ReleasePassthroughContext(context);
  });
  vutil::logPrint(vutil::kLogDebug, "GT", "ZELCS(%p): send passthrough request[%p, original:%p, id:%u]\n",
                  static_cast<void*>(service.get()), static_cast<void*>(device), static_cast<void*>(cloudRequest.get()),
                  id);
  service->SendRequest(std::move(entry));
}

}  // namespace vnet::gateway
