// The value types that travel through the service gateway: the request a
// caller sends, the response a service delivers, the error that comes with
// it, and the delegate that carries the caller's completion handler to the
// thread that finishes the request.
//
// Ownership: requests and responses are held by shared ownership; the
// creator writes a request's fields before sending it, afterwards services
// only read them (attempts and cancelled excepted, which are atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/error_category.h"
#include "foundation/mutex.h"

namespace vnet::gateway {

using Error = vutil::Error;
using HeaderMap = std::unordered_map<std::string, std::string>;

class Request {
 public:
  virtual ~Request() = default;

  // Marks the request as no longer to be completed; returns whether it was
  // already marked, so that exactly one of two racing completers wins.
  virtual bool MarkCancelled() { return cancelled.exchange(true, std::memory_order_acq_rel); }
  bool IsCancelled() const { return cancelled.load(std::memory_order_acquire); }

  std::atomic<int32_t> attempts{0};
  std::atomic<bool> cancelled{false};
};

class HTTPRequest : public Request {
 public:
  HTTPRequest() = default;

  // The value of the header of exactly this name (case included), or "".
  std::string GetHeader(const std::string& name) const;
  void SetHeader(const std::string& name, const std::string& value);
  // "User-Agent" only when absent; "Content-Type" and "Connection" always.
  void SetDefaultHeaders();

  std::string host;  // may carry the scheme; empty: the service's own host
  int32_t port = 0;  // below 1: the service's own port
  int64_t timeoutMs = 10000;
  std::string method = "GET";
  std::string path = "/";
  std::shared_ptr<std::string> body;
  HeaderMap headers;
};

// Every cloud API request. The builders set a 30000 ms time-out
// (kTimeoutMs), the REST path and the JSON body.
class ZELCloudRequest : public HTTPRequest {
 public:
  static constexpr int64_t kTimeoutMs = 30000;
};

class Response {
 public:
  virtual ~Response() = default;
};

class HTTPResponse : public Response {
 public:
  HTTPResponse(std::pair<int32_t, int32_t> status, HeaderMap responseHeaders)
      : statusCode(status.first), subStatusCode(status.second), headers(std::move(responseHeaders)) {}

  std::string GetHeader(const std::string& name) const;

  int32_t statusCode = 0;
  int32_t subStatusCode = 0;
  HeaderMap headers;
};

// Called once per request with the outcome. On success response and body are
// set as far as the exchange delivered them; on failure both are null.
using CompletionHandler = std::function<void(uint32_t requestId, Error error, std::shared_ptr<Response> response,
                                             std::shared_ptr<std::string> body)>;

// Carries a copy of the caller's handler with the request.
class RequestDelegate {
 public:
  RequestDelegate() = default;
  explicit RequestDelegate(CompletionHandler handler) : handler_(std::move(handler)) {}
  virtual ~RequestDelegate() = default;
  // Declared because the virtual destructor would otherwise leave the class
  // copy-only: every hand-off of a request from gateway to service to
  // context would copy the handler and all it captured.
  RequestDelegate(const RequestDelegate&) = default;
  RequestDelegate(RequestDelegate&&) noexcept = default;
  RequestDelegate& operator=(const RequestDelegate&) = default;
  RequestDelegate& operator=(RequestDelegate&&) noexcept = default;

  // Calls the handler. A bad_function_call escaping it (the handler called an
  // empty callable of its own) is caught and logged; the completing thread
  // carries on. Without a handler the id is logged.
  void Complete(uint32_t id, Error error, std::shared_ptr<Response> response, std::shared_ptr<std::string> body) const;
  void Fail(uint32_t id, Error error) const { Complete(id, error, nullptr, nullptr); }

  bool HasHandler() const { return static_cast<bool>(handler_); }

 private:
  CompletionHandler handler_;
};

// Response interceptors: services offer every response to a list that no
// part of the library fills today; kept so that services have one place to
// hook response inspection.
class BaseInterceptor {
 public:
  virtual ~BaseInterceptor() = default;
};

class BaseResponseInterceptor : public BaseInterceptor {
 public:
  virtual void Intercept(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response,
                         const std::shared_ptr<std::string>& body) = 0;
};

}  // namespace vnet::gateway
