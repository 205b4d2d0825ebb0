#include "net/gateway/request.h"

#include <functional>

#include "foundation/log.h"

namespace vnet::gateway {
namespace {

std::string findHeader(const HeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  return it != headers.end() ? it->second : std::string();
}

}  // namespace

std::string HTTPRequest::GetHeader(const std::string& name) const { return findHeader(headers, name); }

void HTTPRequest::SetHeader(const std::string& name, const std::string& value) { headers[name] = value; }

void HTTPRequest::SetDefaultHeaders() {
  headers.try_emplace("User-Agent", "VELTRIX_APP");
  headers["Content-Type"] = "application/json; charset=UTF-8";
  headers["Connection"] = "keep-alive";
}

std::string HTTPResponse::GetHeader(const std::string& name) const { return findHeader(headers, name); }

void RequestDelegate::Complete(uint32_t id, Error error, std::shared_ptr<Response> response,
                               std::shared_ptr<std::string> body) const {
  if (!handler_) {
    vutil::logPrint(vutil::kLogError, "GT", "completionHandler is nullptr[id:%u]\n", id);
    return;
  }
  try {
    handler_(id, error, std::move(response), std::move(body));
  } catch (const std::bad_function_call&) {
    vutil::logPrint(vutil::kLogWarning, "GT", "Error in run callback, function is nullptr\n");
  }
}

}  // namespace vnet::gateway
