#include "net/gateway/basic_cloud_device_cache.h"

#include <nlohmann/json.hpp>

#include "foundation/error_category.h"
#include "foundation/result_codes.h"
#include "net/gateway/basic_cloud_service.h"

namespace vnet::gateway {
namespace {

using nlohmann::json;

Error fail(int32_t code) { return vutil::classifyErrorCode(code); }

const char* cachePath(int32_t kind) {
  switch (kind) {
    case 0:
      return "/biz/v1/getDeviceConfig";
    case 1:
      return "/biz/v1/setDeviceDesiredConfig";
    case 2:
      return "/biz/v1/getDeviceModuleSpec";
    case 3:
      return "/biz/v1/getDeviceCacheCapabilityList";
    case 4:
      return "/biz/v1/getDeviceCapability";
    case 5:
      return "/biz/v1/getDeviceStatus";
    default:
      return "/";
  }
}

const char* answerMember(int32_t kind) {
  switch (kind) {
    case 0:
    case 5:
      return "config";
    case 2:
      return "moduleSpec";
    case 3:
      return "moduleCapability";
    case 4:
      return "deviceCapability";
    default:
      return nullptr;
  }
}

}  // namespace

int32_t buildDeviceCacheCall(const DeviceConfigRequest& device, BasicCloudCall& out) {
  if (!device.body) return vutil::kErrInvalidJson;
  const int32_t kind = device.cacheKind;
  std::shared_ptr<std::string> body;
  if (kind == 0 || kind == 1 || kind == 5) {
    json envelope = json::object();
    envelope["deviceId"] = device.deviceId;
    envelope[kind == 1 ? "config" : "moduleSectionInfo"] = *device.body;
    try {
      body = std::make_shared<std::string>(envelope.dump());
    } catch (const json::type_error&) {
      return vutil::kErrInvalidJson;  // a text that is not UTF-8
    }
  } else {
    // Sent as it is: it must be a JSON body already.
    if (checkDeviceJsonBody(device.body) != vutil::kOk) return vutil::kErrInvalidJson;
    body = device.body;
  }
  out.path = cachePath(kind);
  out.body = std::move(body);
  return vutil::kOk;
}

Error unwrapDeviceCacheAnswer(Error transport, int32_t kind, const std::shared_ptr<std::string>& body) {
  json answer;
  if (const Error checked = readBasicCloudAnswer(transport, body, answer); checked.code != 0) return checked;
  if (kind == 1) return Error{0, 0};
  const auto result = answer.find("result");
  const char* name = answerMember(kind);
  if (result == answer.end() || !result->is_object() || name == nullptr) return fail(vutil::kErrMalformedResponse);
  const auto member = result->find(name);
  if (member == result->end()) return fail(vutil::kErrMalformedResponse);
  const std::string x = member->dump();
  if (kind == 2) {
    *body = "{\"error_code\": 0, \"function\": {\"module_spec\": " + x + "}}";
  } else if (kind == 3) {
    *body = "{\"error_code\": 0, \"moduleCapability\": " + x + "}";
  } else {
    *body = x;
  }
  return Error{0, 0};
}

void BasicCloudDeviceCache::Request(uint32_t id, RequestPtr request, RequestDelegate delegate) {
  requestThroughBasicCloud(service_, true, id, request, std::move(delegate), &buildDeviceCacheCall,
                           &DeviceConfigRequest::cacheKind, &unwrapDeviceCacheAnswer);
}

}  // namespace vnet::gateway
