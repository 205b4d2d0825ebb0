// The road every cloud operation takes: a request builder writes its JSON
// body and posts one ZELCloudRequest under "service.zelAPICloud"; its
// response closure runs the common response check, reads the answer with the
// guarded readers of foundation/safe_json.h and calls the caller's completion
// once.
//
// Threading: builders run on any caller's thread and take no lock of their
// own. Closures, and so completions, run on the gateway thread
// "ServiceGateway", one after another, possibly before the builder has
// returned to its caller. A completion's values live only for its call.
//
// Results a completion receives: the gateway's negative code; -1 for an
// answer without a body, or whose JSON is not an object or has no 32-bit
// integer "error_code"; -10100 for a body that is not JSON; kErrBodyNotUtf8
// when the body could not be written (nothing was sent); the guarded
// reader's code (302 and the like) when an answer value has the wrong type;
// else the platform's "error_code". Every code other than 0 and the
// platform's positive codes comes with the operation's defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "business/cloud/cloud_json.h"
#include "foundation/mutex.h"
#include "foundation/result_codes.h"
#include "net/gateway/gateway_context.h"
#include "net/gateway/request.h"
#include "net/gateway/service_gateway.h"

namespace vbusiness::bizZELDevePlat {

// Module log tags: checkCloudResponse logs a platform failure under them.
inline constexpr char kRegionTag[] = "ZELDevePlatRegion";
inline constexpr char kMediaTag[] = "ZELDevePlatMediaComm";
inline constexpr char kDeviceConfigTag[] = "ZELDevePlatDeviceConfigComm";
inline constexpr char kOsdTag[] = "ZELDevePlatOSDComm";
inline constexpr char kDeviceAlarmTag[] = "ZELDevePlatDeviceAlarmComm";
inline constexpr char kDeviceTag[] = "ZELDevePlatDeviceComm";
inline constexpr char kDeviceAddTag[] = "ZELDevePlatDeviceAddComm";

inline constexpr char kErrorCodeKey[] = "error_code";
inline constexpr const char* kCloudApiServiceKey = vnet::gateway::kServiceZelAPICloud;

// A request body that cannot be written as valid UTF-8: refused locally,
// never sent.
using vutil::kErrBodyNotUtf8;

// A new ZELCloudRequest with the 30000 ms time-out, default path, no body.
std::shared_ptr<vnet::gateway::ZELCloudRequest> makeCloudRequest();

// The common response check, on the gateway thread: status when it is not
// 0; -1 without a body; -10100 when the body is not JSON; -1 when it is not
// an object or its "error_code" is missing, not an integer or outside 32
// bits; else that code, logged under tag when it is not 0. When parsed is
// given it receives the parsed body (discarded when it is not JSON), so that
// the closure need not parse it again.
int32_t checkCloudResponse(const char* tag, int32_t status, const std::shared_ptr<std::string>& body,
                           Json* parsed = nullptr);

// Posts a request to path with the compact text of body (std::nullopt: no
// body at all) and closure as its completion handler; returns the gateway's
// request id. A body that cannot be written is not sent: the closure gets
// kErrBodyNotUtf8 once, on the gateway thread, like an unknown service key.
int32_t postCloudRequest(const char* path, const std::optional<Json>& body, vnet::gateway::CompletionHandler closure);

// The closure of an operation whose completion takes the code alone.
template <typename Completion>
vnet::gateway::CompletionHandler codeOnlyClosure(const char* tag, Completion completion) {
  return [tag, completion = std::move(completion)](
             uint32_t, vnet::gateway::Error error, const std::shared_ptr<vnet::gateway::Response>&,
             const std::shared_ptr<std::string>& body) { completion(checkCloudResponse(tag, error.code, body)); };
}

// Posts an operation whose completion takes the code alone: the response
// check's code, logged under tag.
template <typename Completion>
int32_t postCodeOnly(const char* tag, const char* path, const std::optional<Json>& body, Completion completion) {
  return postCloudRequest(path, body, codeOnlyClosure(tag, std::move(completion)));
}

// The body of a request about one channel of one device: "qrCode" and "mac"
// only when not empty, "channelId" always.
Json channelBody(const std::string& qrCode, const std::string& mac, int32_t channelId);

// The closure of a reading operation: checks the answer, reads the whole
// body into a fresh Envelope with read(body, envelope), and hands deliver
// the code and the envelope. A negative code, or a read that stopped on a
// value of the wrong type (then its code), comes with a default Envelope.
template <typename Envelope, typename Deliver>
vnet::gateway::CompletionHandler answerClosure(const char* tag, void (*read)(const Json&, Envelope&), Deliver deliver) {
  return [tag, read, deliver = std::move(deliver)](uint32_t, vnet::gateway::Error error,
                                                   const std::shared_ptr<vnet::gateway::Response>&,
                                                   const std::shared_ptr<std::string>& body) {
    Json document;
    int32_t code = checkCloudResponse(tag, error.code, body, &document);
    Envelope envelope{};
    if (code >= 0) {
      const int32_t readCode = SafeJson::fromJson(document, envelope, read);
      if (readCode != 0) {
        code = readCode;
        envelope = Envelope{};
      }
    }
    deliver(code, envelope);
  };
}

namespace detail {
template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
}  // namespace detail

// Posts a reading operation (answerClosure's check and read) whose
// completion takes the code and what pick makes of the envelope: one value,
// or a std::tuple whose elements become the completion's arguments in turn
// (std::tie hands members over without a copy; they live through the call).
template <typename Envelope, typename Pick, typename Completion>
int32_t postReading(const char* tag, const char* path, const std::optional<Json>& body,
                    void (*read)(const Json&, Envelope&), Pick pick, Completion completion) {
  return postCloudRequest(
      path, body,
      answerClosure<Envelope>(
          tag, read, [pick, completion = std::move(completion)](int32_t code, const Envelope& envelope) {
            if constexpr (detail::IsTuple<std::decay_t<decltype(pick(envelope))>>::value) {
              std::apply([&](const auto&... values) { completion(code, values...); }, pick(envelope));
            } else {
              completion(code, pick(envelope));
            }
          }));
}

// The gateway the builders post to: the gateway context's, unless a test
// installed its own.
std::shared_ptr<vnet::gateway::ServiceGateway> cloudGateway();

// Tests only: routes every builder to gateway while the object lives.
class ScopedCloudGatewayForTesting {
 public:
  explicit ScopedCloudGatewayForTesting(std::shared_ptr<vnet::gateway::ServiceGateway> gateway);
  ~ScopedCloudGatewayForTesting();
  ScopedCloudGatewayForTesting(const ScopedCloudGatewayForTesting&) = delete;
  ScopedCloudGatewayForTesting& operator=(const ScopedCloudGatewayForTesting&) = delete;

 private:
  std::shared_ptr<vnet::gateway::ServiceGateway> previous_;
};

}  // namespace vbusiness::bizZELDevePlat
