// BasicCloudPassthrough: sends one device-configuration request
// (DeviceConfigRequest) through the basic cloud: wrapped, by its passthrough
// kind, into a BasicCloudRequest to one of the "/biz/v1" passthrough paths,
// sent and signed by its own BasicCloudService, and completed with the
// device's answer taken out of the cloud's response.
//
// The wire forms are pure functions below, so that they can be checked
// without a network. A device body that is absent or not JSON, a share
// passthrough without a share list, or a text that is not UTF-8 fails at once
// with kErrInvalidJson and nothing is sent.
//
// Threads: Request runs on the gateway thread, and so does the completion
// (the service completes there). Holds its service weakly: with the service
// gone, requests fail with kErrServiceGone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "net/gateway/device_config_request.h"

namespace vnet::gateway {

class BasicCloudService;

// A call to the basic cloud: its path and its body.
struct BasicCloudCall {
  std::string path;
  std::shared_ptr<std::string> body;
};

// The passthrough path of a kind: 0 "/biz/v1/passthrough", 1
// "/biz/v1/passthroughForShare", 2 "/biz/v1/passthrough4Trustee", 3
// "/biz/v1/passthroughForSpecDevConf", any other "/".
const char* basicPassthroughPath(int32_t kind);

// The call for one device request: compact JSON with its members in
// ascending order: "deviceId"; "requestData" = the device body as JSON;
// kind 1: "shareList" = the share list as JSON (left out when it does not
// parse); "timeoutMs" = passthroughTimeout as a decimal string when above 0;
// "veriCode" when present. Returns 0, or vutil::kErrInvalidJson (out
// untouched) as described above.
int32_t buildBasicPassthroughCall(const DeviceConfigRequest& device, BasicCloudCall& out);

// Reads "error_code" of a JSON object: false when it is missing, not an
// integer or outside 32 bits.
bool readCloudErrorCode(const nlohmann::json& object, int32_t& code);

// The checks every basic cloud answer gets first: a transport failure as it
// is; kErrEmptyResponseBody without a body, kErrInvalidJson for a body that is not JSON, kErrMalformedResponse
// when "error_code" is unusable, a non-zero "error_code" as it is (codes
// through classifyErrorCode). {0, 0} when they pass, with answer the parsed
// body.
Error readBasicCloudAnswer(Error transport, const std::shared_ptr<std::string>& body, nlohmann::json& answer);

// The outcome of a basic passthrough exchange: a transport failure as it
// is; kErrEmptyResponseBody without a body, kErrInvalidJson for a body that is not JSON, kErrMalformedResponse
// when "error_code" or "result" is unusable, a non-zero "error_code" as it
// is. With "result"."responseData" the body becomes that value as compact
// JSON text; without it, a share passthrough (kind 1) takes the code of the
// first "shareIdCheckResult" element (0: success with the body unchanged),
// any other kind gives kErrMalformedResponse. Codes pass through classifyErrorCode; body is
// rewritten only on success.
Error unwrapBasicPassthroughAnswer(Error transport, int32_t kind, const std::shared_ptr<std::string>& body);

class BasicCloudPassthrough : public DevicePassthroughProtocol {
 public:
  explicit BasicCloudPassthrough(std::weak_ptr<BasicCloudService> service) : service_(std::move(service)) {}
  ~BasicCloudPassthrough() override = default;

  void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) override;

 private:
  std::weak_ptr<BasicCloudService> service_;
};

// One request of either protocol object of the basic cloud service
// (gateway thread): a DeviceConfigRequest made into a call by build and
// sent through service with the kind its member kind holds, under a cache
// or a passthrough context; the context carries delegate until the answer,
// read by unwrap, completes it. The service gone (kErrServiceGone), another kind of
// request or a call build refuses fails at once and nothing is sent.
using BasicCloudBuild = int32_t (*)(const DeviceConfigRequest& device, BasicCloudCall& out);
using BasicCloudUnwrap = Error (*)(Error transport, int32_t kind, const std::shared_ptr<std::string>& body);
void requestThroughBasicCloud(const std::weak_ptr<BasicCloudService>& service, bool cache, uint32_t id,
                              const RequestPtr& request, RequestDelegate delegate, BasicCloudBuild build,
                              int32_t DeviceConfigRequest::*kind, BasicCloudUnwrap unwrap);

}  // namespace vnet::gateway
