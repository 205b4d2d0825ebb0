#include "net/gateway/service.h"

#include <vector>

#include "net/gateway/service_gateway.h"

namespace vnet::gateway {

void Service::AddInterceptor(std::string name, std::shared_ptr<BaseInterceptor> interceptor) {
  vutil::MutexLock lock(interceptorsMutex_);
  interceptors_.emplace_back(std::move(name), std::move(interceptor));
}

void Service::CompleteOnGateway(const RequestDelegate& delegate, uint32_t id, Error error,
                                std::shared_ptr<Response> response, std::shared_ptr<std::string> body) {
  if (auto gateway = gateway_.lock()) {
    gateway->PostCompletion(delegate, id, error, std::move(response), std::move(body));
    return;
  }
  delegate.Complete(id, error, std::move(response), std::move(body));
}

void Service::OfferToInterceptors(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response,
                                  const std::shared_ptr<std::string>& body) {
  std::vector<std::shared_ptr<BaseInterceptor>> copy;
  {
    vutil::MutexLock lock(interceptorsMutex_);
    for (const auto& [name, interceptor] : interceptors_) copy.push_back(interceptor);
  }
  for (const auto& interceptor : copy) {
    if (auto* responseInterceptor = dynamic_cast<BaseResponseInterceptor*>(interceptor.get())) {
      responseInterceptor->Intercept(request, response, body);
    }
  }
}

}  // namespace vnet::gateway
