#include "net/gateway/basic_cloud_passthrough.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/error_category.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/gateway/basic_cloud_service.h"

namespace vnet::gateway {
namespace {

using nlohmann::json;

Error fail(int32_t code) { return vutil::classifyErrorCode(code); }

}  // namespace

const char* basicPassthroughPath(int32_t kind) {
  switch (kind) {
    case 0:
      return "/biz/v1/passthrough";
    case 1:
      return "/biz/v1/passthroughForShare";
    case 2:
      return "/biz/v1/passthrough4Trustee";
    case 3:
      return "/biz/v1/passthroughForSpecDevConf";
    default:
      return "/";
  }
}

int32_t buildBasicPassthroughCall(const DeviceConfigRequest& device, BasicCloudCall& out) {
  if (checkDeviceJsonBody(device.body) != vutil::kOk) return vutil::kErrInvalidJson;
  json envelope = json::object();
  if (device.passthroughKind == 1) {
    if (!device.shareList) return vutil::kErrInvalidJson;
    json shares = json::parse(*device.shareList, nullptr, false);
    if (!shares.is_discarded()) envelope["shareList"] = std::move(shares);
  }
  envelope["deviceId"] = device.deviceId;
  envelope["requestData"] = json::parse(*device.body, nullptr, false);
  if (device.passthroughTimeout > 0) envelope["timeoutMs"] = std::to_string(device.passthroughTimeout);
  if (device.veriCode) envelope["veriCode"] = *device.veriCode;
  std::string text;
  try {
    text = envelope.dump();
  } catch (const json::type_error&) {
    return vutil::kErrInvalidJson;  // a device id or code that is not UTF-8
  }
  out.path = basicPassthroughPath(device.passthroughKind);
  out.body = std::make_shared<std::string>(std::move(text));
  return vutil::kOk;
}

bool readCloudErrorCode(const json& object, int32_t& code) {
  if (!object.is_object()) return false;
  const auto it = object.find("error_code");
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    code = static_cast<int32_t>(it->get<uint64_t>());
    return true;
  }
  const int64_t value = it->get<int64_t>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  code = static_cast<int32_t>(value);
  return true;
}

Error readBasicCloudAnswer(Error transport, const std::shared_ptr<std::string>& body, json& answer) {
  if (transport.code != 0) return transport;
  if (!body) return fail(vutil::kErrEmptyResponseBody);
  answer = json::parse(*body, nullptr, false);
  if (answer.is_discarded()) return fail(vutil::kErrInvalidJson);
  int32_t code = 0;
  if (!readCloudErrorCode(answer, code)) return fail(vutil::kErrMalformedResponse);
  if (code != 0) return fail(code);
  return Error{0, 0};
}

Error unwrapBasicPassthroughAnswer(Error transport, int32_t kind, const std::shared_ptr<std::string>& body) {
  json answer;
  if (const Error checked = readBasicCloudAnswer(transport, body, answer); checked.code != 0) return checked;
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return fail(vutil::kErrMalformedResponse);
  if (const auto data = result->find("responseData"); data != result->end()) {
    *body = data->dump();  // parsed text is valid UTF-8: dump cannot throw
    return Error{0, 0};
  }
  if (kind != 1) return fail(vutil::kErrMalformedResponse);
  const auto checks = result->find("shareIdCheckResult");
  if (checks == result->end() || !checks->is_array() || checks->empty()) return fail(vutil::kErrMalformedResponse);
  int32_t shareCode = 0;
  if (!readCloudErrorCode(checks->front(), shareCode)) return fail(vutil::kErrMalformedResponse);
  return shareCode == 0 ? Error{0, 0} : fail(shareCode);
}

namespace {

void sendThroughBasicCloud(const std::shared_ptr<BasicCloudService>& service, bool cache, uint32_t id,
                           const void* original, BasicCloudCall call, int32_t kind, RequestDelegate delegate,
                           BasicCloudUnwrap unwrap) {
  auto cloudRequest = std::make_shared<BasicCloudRequest>();
  cloudRequest->noTokenQuery = 1;
  cloudRequest->path = std::move(call.path);
  cloudRequest->body = std::move(call.body);

  auto context = cache ? service->AcquireCacheContext() : service->AcquirePassthroughContext();
  context->service = service;
  context->delegate = std::move(delegate);
  context->request = cloudRequest;
  context->kind = kind;

  GatewayRequestEntry entry;
  entry.id = id;
  entry.request = cloudRequest;
  entry.delegate =
      RequestDelegate([context, unwrap](uint32_t requestId, Error error, std::shared_ptr<Response> response,
                                        std::shared_ptr<std::string> body) {
        auto owner = context->service.lock();
        if (!owner) return;
        const Error result = unwrap(error, context->kind, body);
        context->delegate.Complete(requestId, result, std::move(response), std::move(body));
        owner->ReleaseContext(context);
      });
  vutil::logPrint(vutil::kLogDebug, "GT", "(BCS)send passthrough request[%p, original:%p, id:%u]\n",
                  const_cast<void*>(original), static_cast<void*>(cloudRequest.get()), id);
  service->SendRequest(std::move(entry));
}

}  // namespace

void requestThroughBasicCloud(const std::weak_ptr<BasicCloudService>& weakService, bool cache, uint32_t id,
                              const RequestPtr& request, RequestDelegate delegate, BasicCloudBuild build,
                              int32_t DeviceConfigRequest::*kind, BasicCloudUnwrap unwrap) {
  auto service = weakService.lock();
  if (!service) {
    delegate.Fail(id, fail(vutil::kErrServiceGone));
    return;
  }
  auto* device = dynamic_cast<DeviceConfigRequest*>(request.get());
  if (device == nullptr) {
    delegate.Fail(id, fail(vutil::kErrUnsupportedRequest));
    return;
  }
  BasicCloudCall call;
  if (const int32_t rc = build(*device, call); rc != vutil::kOk) {
    delegate.Fail(id, fail(rc));
    return;
  }
  sendThroughBasicCloud(service, cache, id, device, std::move(call), device->*kind, std::move(delegate), unwrap);
}

void BasicCloudPassthrough::Request(uint32_t id, RequestPtr request, RequestDelegate delegate) {
  requestThroughBasicCloud(service_, false, id, request, std::move(delegate), &buildBasicPassthroughCall,
                           &DeviceConfigRequest::passthroughKind, &unwrapBasicPassthroughAnswer);
}

}  // namespace vnet::gateway
