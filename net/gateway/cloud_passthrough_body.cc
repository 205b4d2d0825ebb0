#include "net/gateway/cloud_passthrough_body.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/error_category.h"
#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

using nlohmann::json;

enum class BodyMember { kRequestData, kParam, kNone };

BodyMember bodyMemberOf(int32_t kind) {
  switch (kind) {
    case 1:
      return BodyMember::kRequestData;
    case 3:
    case 4:
      return BodyMember::kNone;
    default:
      return BodyMember::kParam;
  }
}

bool usesDeviceIndex(int32_t kind) { return kind >= 2 && kind <= 6; }

}  // namespace

const char* cloudPassthroughPath(int32_t kind) {
  switch (kind) {
    case 1:
      return "/wexa/deviceManager/v1/passthroughForSpecDevConf";
    case 2:
      return "/vms/deviceManager/v1/passthroughForRequestP2P";
    case 3:
      return "/vms/deviceManager/v1/passthroughGetMediaEncrypt";
    case 4:
      return "/vms/deviceManager/v1/passthroughForGetEncryptInfo";
    case 5:
      return "/vms/deviceManager/v1/passthroughForCheckUserInfo";
    case 6:
      return "/vms/deviceManager/v1/passthroughContentCheck";
    default:
      return "/wexa/devConfig/v1/passthrough";
  }
}

int32_t buildCloudPassthroughCall(const ZELDeviceConfigRequest& device, CloudPassthroughCall& out) {
  const int32_t kind = device.passthroughKind;
  json envelope = json::object();

  const BodyMember member = bodyMemberOf(kind);
  if (member != BodyMember::kNone) {
    if (!device.body) return vutil::kErrInvalidJson;
    json parsed = json::parse(*device.body, nullptr, false);
    if (parsed.is_discarded()) return vutil::kErrInvalidJson;
    envelope[member == BodyMember::kRequestData ? "requestData" : "param"] = std::move(parsed);
    if (member == BodyMember::kRequestData && device.veriCode) envelope["veriCode"] = *device.veriCode;
  }
  if (!device.parentId.empty()) envelope["parentId"] = device.parentId;
  envelope[usesDeviceIndex(kind) ? "deviceIndex" : "devId"] = device.deviceId;
  if (device.passthroughTimeout > 0) envelope["timeout"] = std::to_string(device.passthroughTimeout);

  std::string text;
  try {
    text = envelope.dump();
  } catch (const json::type_error&) {
    // A device id, parent id or verification code that is not UTF-8.
    return vutil::kErrInvalidJson;
  }
  out.path = cloudPassthroughPath(kind);
  out.body = std::move(text);
  return vutil::kOk;
}

Error unwrapCloudPassthroughAnswer(Error transport, const std::shared_ptr<std::string>& body) {
  if (transport.code != 0) return transport;
  if (!body) return vutil::classifyErrorCode(vutil::kErrEmptyResponseBody);

  const json answer = json::parse(*body, nullptr, false);
  if (answer.is_discarded()) return vutil::classifyErrorCode(vutil::kErrInvalidJson);
  if (!answer.is_object()) return vutil::classifyErrorCode(vutil::kErrMalformedResponse);

  const auto code = answer.find("error_code");
  if (code == answer.end() || !code->is_number_integer()) {
    return vutil::classifyErrorCode(vutil::kErrMalformedResponse);
  }
  // A code outside 32 bits cannot be reported as itself; it is no success.
  if (code->is_number_unsigned() && code->get<std::uint64_t>() > std::numeric_limits<int32_t>::max()) {
    return vutil::classifyErrorCode(vutil::kErrMalformedResponse);
  }
  const std::int64_t value = code->get<std::int64_t>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return vutil::classifyErrorCode(vutil::kErrMalformedResponse);
  }
  if (value != 0) return vutil::classifyErrorCode(static_cast<int32_t>(value));

  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return vutil::classifyErrorCode(vutil::kErrMalformedResponse);
  const auto data = result->find("responseData");
  if (data == result->end()) return vutil::classifyErrorCode(vutil::kErrMalformedResponse);

  try {
    *body = data->dump();
  } catch (const json::type_error&) {
    // Parsed text is valid UTF-8, so this does not happen; never let it out.
    return vutil::classifyErrorCode(vutil::kErrInvalidJson);
  }
  return Error{0, 0};
}

}  // namespace vnet::gateway
