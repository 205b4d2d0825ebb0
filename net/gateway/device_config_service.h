// DeviceConfigService: the gateway service ("service.zelDevice") that carries
// device-configuration requests to one camera or recorder, straight to the
// device on the LAN (HTTP or CoAP) or through a cloud passthrough or cache.
//
// Requests are queued per device key (DeviceGenericConfigRequest::GetKey):
// at most kMaxInFlight per key are in flight; the others wait in descending
// order of request type, equal types in arrival order, so a request of the
// P2P protocols (type 2) overtakes waiting type-1 requests of that device.
// Keys never wait for each other. The service never looks inside a body.
//
// Completion: every request completes exactly once, on the gateway thread.
// A request that fails at dispatch frees its slot and the key's queue moves
// on; a cancelled request (its flag set before or while it waits or is in
// flight, or CancelRequest/CancelRequestObject) completes with
// kErrRequestCancelled and its late answer is dropped.
//
// Known limits of the device firmware, kept on purpose: the HTTP route is
// plain TCP with the device's login token in the path ("/stok=" + token +
// "/ds") and the body in clear; CoAP datagrams are AES-enciphered as a whole
// (ECB/CBC/CFB/OFB, no integrity). Neither the token, the key nor a body is
// ever logged.
//
// Threads: every Service operation and the queue's advance steps run on the
// gateway thread, which alone touches the device map and its lists.
// SetPassthrough and SetCloudCache may be called from any thread. The
// transport callbacks (HTTP runner threads, CoAP worker threads, whatever
// thread a passthrough completes on) touch only their request context and
// post into the service's locked queue.
//
// Ownership: create with Create (shared); the gateway's registry holds it.
// The service owns its device contexts, which own their waiting entries and
// in-flight request contexts, which own their transport clients; every
// callback holds only weak references to them. The passthrough and the
// cloud cache are held weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/msg_queue.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/aio/coap_client.h"
#include "net/aio/http_client.h"
#include "net/aio/runner_pool.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/service.h"

namespace vnet::gateway {

using vnet::aio::makeSignalRunnerSpec;

class DeviceConfigService : public Service, public std::enable_shared_from_this<DeviceConfigService> {
 public:
  static constexpr const char* kServiceKey = "service.zelDevice";
  static constexpr size_t kMaxInFlight = 2;
  static constexpr const char* kDefaultUserAgent = "VELTRIX_APP";

  static std::shared_ptr<DeviceConfigService> Create();
  // Completes what still waits or is in flight with kErrRequestCancelled.
  ~DeviceConfigService() override;
  DeviceConfigService(const DeviceConfigService&) = delete;
  DeviceConfigService& operator=(const DeviceConfigService&) = delete;

  void AttachSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) override;
  // 0 while advance steps wait in the queue, else no deadline.
  int64_t NextTimeout() override;
  void Tick() override;
  void SendRequest(GatewayRequestEntry entry) override;
  void CancelRequest(uint32_t id) override;
  void CancelRequestObject(std::shared_ptr<Request> request) override;

  void SetPassthrough(const std::shared_ptr<DevicePassthroughProtocol>& passthrough) ZEL_EXCLUDES(targetsMutex_);
  void SetCloudCache(const std::shared_ptr<DeviceCloudCacheProtocol>& cloudCache) ZEL_EXCLUDES(targetsMutex_);

  // The path of the device's HTTP interface: "/" without a token, else
  // "/stok=" + the percent-encoded token + "/ds".
  static std::string DevicePath(const std::string& deviceToken);

 private:
  struct QueuedRequest {
    uint32_t id = 0;
    int32_t requestType = 1;
    RequestDelegate delegate;
    std::shared_ptr<Request> request;
  };

  struct RequestContext {
    uint32_t id = 0;
    RequestDelegate delegate;
    std::shared_ptr<Request> request;
    std::shared_ptr<vnet::aio::HTTPClient> httpClient;
    std::shared_ptr<vnet::aio::CoAPClient> coapClient;
    // Set by whichever outcome comes first (answer, error, cancel); the
    // others find it set and complete nothing.
    std::atomic<bool> finished{false};
  };

  struct DeviceContext {
    std::string key;
    std::list<QueuedRequest> pending;
    std::list<std::shared_ptr<RequestContext>> inFlight;
  };

  DeviceConfigService();

  void Dispatch(const std::shared_ptr<DeviceContext>& device, QueuedRequest queued);
  // Empty when the route has started, else the code it failed with.
  int32_t StartRoute(const std::shared_ptr<DeviceContext>& device, const std::shared_ptr<RequestContext>& context,
                     DeviceGenericConfigRequest& request);
  int32_t StartHttp(const std::shared_ptr<DeviceContext>& device, const std::shared_ptr<RequestContext>& context,
                    const DeviceGenericConfigRequest& request);
  int32_t StartCoap(const std::shared_ptr<DeviceContext>& device, const std::shared_ptr<RequestContext>& context,
                    const DeviceGenericConfigRequest& request);
  RequestDelegate PassthroughDelegate(const std::shared_ptr<DeviceContext>& device,
                                      const std::shared_ptr<RequestContext>& context);

  // Completes the context's request unless it has been completed already.
  void Finish(RequestContext& context, Error error, std::shared_ptr<Response> response,
              std::shared_ptr<std::string> body);
  void FinishCancelled(RequestContext& context);
  void CompleteQueuedCancelled(const QueuedRequest& queued);

  // Queues the step that frees the context's slot (when it still holds one)
  // and starts waiting requests of the device; safe from any thread.
  void PostAdvance(const std::weak_ptr<DeviceContext>& device, const std::weak_ptr<RequestContext>& context);
  void Advance(const std::shared_ptr<DeviceContext>& device, const std::shared_ptr<RequestContext>& context);
  static void RemoveInFlight(DeviceContext& device, const RequestContext* context);

  vutil::container::MsgQueue queue_;
  // Gateway thread only.
  std::unordered_map<std::string, std::shared_ptr<DeviceContext>> devices_;

  vutil::Mutex targetsMutex_;
  std::weak_ptr<DevicePassthroughProtocol> passthrough_ ZEL_GUARDED_BY(targetsMutex_);
  std::weak_ptr<DeviceCloudCacheProtocol> cloudCache_ ZEL_GUARDED_BY(targetsMutex_);
};

}  // namespace vnet::gateway
