// The wire forms of the cloud API passthrough: how a device-configuration
// request is wrapped into a cloud API request (path by passthrough kind, the
// JSON envelope around the device body) and how the device's answer is taken
// out of the cloud's response. ZELCloudPassthrough sends what these build and
// completes with what they read.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/device_config_request.h"
#include "net/gateway/request.h"

namespace vnet::gateway {

// The passthrough path of a kind: 1 "/wexa/deviceManager/v1/passthroughForSpecDevConf",
// 2 to 6 the "/vms/deviceManager/v1/..." paths, any other kind (0 included)
// "/wexa/devConfig/v1/passthrough".
const char* cloudPassthroughPath(int32_t kind);

// The path and compact JSON body of the cloud API request for one device
// request (members in ascending order of their names):
//   kind 1: "requestData" = the device body as JSON, "veriCode" when present;
//   kinds 3, 4: no device body;
//   any other kind: "param" = the device body as JSON;
//   "parentId" when not empty; "deviceIndex" (kinds 2 to 6) or "devId" (any
//   other kind) = deviceId; "timeout" = passthroughTimeout as a decimal
//   string when above 0.
struct CloudPassthroughCall {
  std::string path;
  std::string body;
};

// Returns 0 and fills out, or vutil::kErrInvalidJson (out untouched) when the
// kind carries the device body and it is absent or not JSON, or when a text
// field is not valid UTF-8: such a request is failed locally, not sent.
int32_t buildCloudPassthroughCall(const ZELDeviceConfigRequest& device, CloudPassthroughCall& out);

// The outcome of a passthrough exchange, from what the HTTP service
// delivered: a transport failure passes on as it is; otherwise the body must
// be {"error_code": 0, "result": {"responseData": ...}}. On success body (the
// same string object) is replaced by "responseData" as compact JSON text and
// {0, 0} is returned; on failure body is left as it arrived and the code is
// kErrEmptyResponseBody (no body), kErrInvalidJson (not JSON), kErrMalformedResponse ("error_code" missing, not
// an integer or outside 32 bits; "result" or "responseData" missing) or the
// non-zero "error_code", each through classifyErrorCode.
Error unwrapCloudPassthroughAnswer(Error transport, const std::shared_ptr<std::string>& body);

}  // namespace vnet::gateway
