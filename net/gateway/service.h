// Service: the base of everything the gateway routes requests to (the HTTP
// services, the cloud services, the device-configuration service).
//
// Threading: the gateway calls every virtual operation on its own thread
// "ServiceGateway". A service must never block there: it hands I/O to the
// runner threads. NextTimeout runs while the gateway holds its Semaphore's
// mutex and so must not post that Semaphore.
//
// Completions: whatever thread a service learns an outcome on, it completes
// the request through CompleteOnGateway, so that every completion handler
// (and so every callback the library's callers see) runs on the gateway
// thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "foundation/message.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "net/gateway/request.h"

namespace vnet::gateway {

class ServiceGateway;

// What a service receives for one request.
struct GatewayRequestEntry {
  uint32_t id = 0;
  int32_t requestType = 1;  // 1 from SendRequest, 2 from the P2P protocols
  std::shared_ptr<Request> request;
  RequestDelegate delegate;
};

class Service {
 public:
  virtual ~Service() = default;

  virtual void AttachSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) { signal_ = std::move(semaphore); }
  // Seconds until the service next needs a tick; 0 or less: now.
  virtual int64_t NextTimeout() = 0;
  virtual void Tick() {}
  virtual void SendRequest(GatewayRequestEntry entry) = 0;
  virtual void CancelRequest(uint32_t /*id*/) {}
  virtual void CancelRequestObject(std::shared_ptr<Request> /*request*/) {}
  virtual void OnConfigMessage(std::shared_ptr<vutil::container::Message> /*config*/) {}
  virtual void RecycleAllClients() {}

  // Set by the gateway when it registers the service.
  void AttachGateway(std::weak_ptr<ServiceGateway> gateway) { gateway_ = std::move(gateway); }

  void AddInterceptor(std::string name, std::shared_ptr<BaseInterceptor> interceptor) ZEL_EXCLUDES(interceptorsMutex_);

 protected:
  const std::shared_ptr<vutil::threads::Semaphore>& signal() const { return signal_; }

  // Completes a request on the gateway thread: at once when called there,
  // otherwise as a message to the gateway's queue. Without a gateway (a
  // service under test on its own) the handler runs on the calling thread.
  void CompleteOnGateway(const RequestDelegate& delegate, uint32_t id, Error error, std::shared_ptr<Response> response,
                         std::shared_ptr<std::string> body);

  // Offers a response to every response interceptor.
  void OfferToInterceptors(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response,
                           const std::shared_ptr<std::string>& body) ZEL_EXCLUDES(interceptorsMutex_);

 private:
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::weak_ptr<ServiceGateway> gateway_;
  vutil::Mutex interceptorsMutex_;
  std::list<std::pair<std::string, std::shared_ptr<BaseInterceptor>>> interceptors_ ZEL_GUARDED_BY(interceptorsMutex_);
};

}  // namespace vnet::gateway
