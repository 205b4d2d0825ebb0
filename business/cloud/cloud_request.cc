/*
 * Sends cloud requests through the gateway and reduces each answer to one result code.
 * postCloudRequest writes the body and posts it; the closures built in the header later call
 * checkCloudResponse on what comes back. The gateway is looked up anew for each post, and a test
 * can replace it through the mutex-guarded override.
 */
#include "business/cloud/cloud_request.h"

#include <limits>

#include "business/cloud/video_device.h"
#include "foundation/error_category.h"
#include "foundation/log.h"
#include "net/gateway/gateway_context.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using vnet::gateway::CompletionHandler;
using vnet::gateway::Error;
using vnet::gateway::Response;
using vnet::gateway::ServiceGateway;

// No service bears this key: a refused request goes there, so that the
// gateway numbers it and fails it on its own thread like any other.
constexpr char kRefusedRequestKey[] = "local.refusedCloudRequest";

constexpr int32_t kNotJson = -10100;
constexpr int32_t kBadAnswer = -1;

// Guards the override because builders may read it on one thread while a test swaps it on another.
vutil::Mutex gOverrideMutex;
std::shared_ptr<ServiceGateway> gOverride ZEL_GUARDED_BY(gOverrideMutex);

// The 32-bit value of an integer "error_code"; nullopt outside that range,
// where taking the low bits would turn 4294967296 into success.
std::optional<int32_t> errorCodeOf(const Json& value) {
  // The JSON library counts unsigned values as integers too, so they are tested first: a huge one
  // must not be read as int64_t. A text "0" or a float 0.0 yields nullopt.
  if (value.is_number_unsigned()) {
    const uint64_t code = value.get<uint64_t>();
    if (code > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(code);
  }
  if (value.is_number_integer()) {
    const int64_t code = value.get<int64_t>();
    if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(code);
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<vnet::gateway::ZELCloudRequest> makeCloudRequest() {
  auto request = std::make_shared<vnet::gateway::ZELCloudRequest>();
  request->timeoutMs = vnet::gateway::ZELCloudRequest::kTimeoutMs;
  return request;
}

int32_t checkCloudResponse(const char* tag, int32_t status, const std::shared_ptr<std::string>& body, Json* parsed) {
  // A gateway failure wins over any body, and parsed is then left untouched.
  if (status != 0) return status;
  if (!body) return kBadAnswer;
  Json local;
  Json& document = parsed ? *parsed : local;
  // The false argument turns parse exceptions off; bad text gives a discarded value instead.
  document = Json::parse(*body, nullptr, false);
  if (document.is_discarded()) return kNotJson;
  if (!document.is_object()) return kBadAnswer;
  const auto it = document.find(kErrorCodeKey);
  if (it == document.end()) return kBadAnswer;
  const std::optional<int32_t> code = errorCodeOf(*it);
  if (!code) return kBadAnswer;
  if (*code != 0) {
    vutil::logPrint(vutil::kLogError, tag, "parse error_code:%d, params:[%p]\n", *code,
                    static_cast<const void*>(&document));
  }
  return *code;
}

int32_t postCloudRequest(const char* path, const std::optional<Json>& body, CompletionHandler closure) {
  auto request = makeCloudRequest();
  request->path = path;
  // Holding the shared_ptr keeps this gateway alive through the call, even if the override changes
  // meanwhile.
  std::shared_ptr<ServiceGateway> gateway = cloudGateway();
  if (body) {
    std::string text = SafeJson::dump(*body);
    // A JSON value always writes as at least "null": empty means refused.
    if (text.empty()) {
      // The wrapper keeps the request id but replaces the gateway's error for the unknown key with
      // kErrBodyNotUtf8. Moving closure here does not affect the normal send below, since this
      // branch returns.
      auto refused = [closure = std::move(closure)](uint32_t id, Error, const std::shared_ptr<Response>&,
                                                    const std::shared_ptr<std::string>&) {
        closure(id, vutil::classifyErrorCode(kErrBodyNotUtf8), nullptr, nullptr);
      };
      return static_cast<int32_t>(gateway->SendRequest(kRefusedRequestKey, std::move(request), std::move(refused)));
    }
    request->body = std::make_shared<std::string>(std::move(text));
  }
  return static_cast<int32_t>(gateway->SendRequest(kCloudApiServiceKey, std::move(request), std::move(closure)));
}

Json channelBody(const std::string& qrCode, const std::string& mac, int32_t channelId) {
  return device::videoDeviceJson({qrCode, mac, channelId});
}

// The lock is released before the gateway context is asked, so no lock of this file is held during
// that call.
std::shared_ptr<ServiceGateway> cloudGateway() {
  {
    vutil::MutexLock lock(gOverrideMutex);
    if (gOverride) return gOverride;
  }
  return vnet::gateway::gatewayContextInstance().GetServiceGateway();
}

// Saving the previous override lets scopes nest. They must end in reverse order: with A then B,
// ending B restores A's gateway, and ending A restores what was there before.
ScopedCloudGatewayForTesting::ScopedCloudGatewayForTesting(std::shared_ptr<ServiceGateway> gateway) {
  vutil::MutexLock lock(gOverrideMutex);
  previous_ = std::move(gOverride);
  gOverride = std::move(gateway);
}

ScopedCloudGatewayForTesting::~ScopedCloudGatewayForTesting() {
  vutil::MutexLock lock(gOverrideMutex);
  gOverride = std::move(previous_);
}

}  // namespace vbusiness::bizZELDevePlat
