// ServiceGateway: the one router of every cloud and device-configuration
// request of the process.
//
// A caller on any thread hands it a request, a service key and a completion
// handler; the gateway numbers the request, queues it and returns the id at
// once. Its thread "ServiceGateway" applies service registrations, routes
// configuration messages, ticks every service, hands each pending request to
// the service registered under its key, runs every completion, and sleeps
// until the earliest moment a service needs it again (at most one day) or a
// post wakes it.
//
// Guarantees:
// - Everything posted before a request is enqueued (a registration, a
//   configuration such as the access keys) is applied before that request is
//   dispatched; requests are dispatched in the order they were enqueued.
// - Every request completes exactly once, on the gateway thread, except one
//   posted after Stop or still pending when Stop runs: that one completes
//   with kErrRequestCancelled on the posting thread or on the stopping thread.
//
// Ownership: hold the gateway in a shared_ptr (services reach it through a
// weak reference to post their completions back). All public members may be
// called from any thread except Stop, which is never called on the gateway
// thread itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "net/gateway/request.h"
#include "net/gateway/service.h"

namespace vnet::gateway {

// Registry changes, applied on the gateway thread by the message's callback.
struct RegisterServiceMsg : vutil::container::CallbackMessage {
  std::unordered_map<std::string, std::shared_ptr<Service>> add;
  std::vector<std::string> remove;
};

// A configuration message for the service of one key.
struct ServiceConfigMsg : vutil::container::Message {
  std::shared_ptr<vutil::container::Message> config;
  std::string serviceName;
};

class ServiceGateway : public std::enable_shared_from_this<ServiceGateway> {
 public:
  // The key that stands for every service in UnregisterService.
  static constexpr const char* kAllServices = "all-service";
  // Longest sleep of the gateway thread, in seconds.
  static constexpr int64_t kMaxSleepSeconds = 86400;

  ServiceGateway();
  ~ServiceGateway();
  ServiceGateway(const ServiceGateway&) = delete;
  ServiceGateway& operator=(const ServiceGateway&) = delete;

  // Starts the gateway thread; true also when it already runs. A stopped
  // gateway may be started again.
  bool Start();
  // Stops and joins the thread, then cancels what can no longer be
  // dispatched (see the guarantees above).
  void Stop();

  void RegisterService(const std::string& name, std::shared_ptr<Service> service);
  void UnregisterService(const std::string& name);
  void PostServiceConfig(const std::string& serviceName, std::shared_ptr<vutil::container::Message> config);

  uint32_t SendRequest(const std::string& serviceName, std::shared_ptr<Request> request, CompletionHandler handler);
  uint32_t SendRequestWithType(const std::string& serviceName, std::shared_ptr<Request> request, int32_t requestType,
                               CompletionHandler handler);
  uint32_t SendRequestWithType(const std::string& serviceName, std::shared_ptr<Request> request, int32_t requestType,
                               RequestDelegate delegate);

  // Runs a completion on the gateway thread: inline when called there, else
  // through the queue. Once the gateway has stopped it runs on the caller.
  void PostCompletion(RequestDelegate delegate, uint32_t id, Error error, std::shared_ptr<Response> response,
                      std::shared_ptr<std::string> body);

  bool IsGatewayThread() const { return std::this_thread::get_id() == threadId_.load(std::memory_order_acquire); }

  // Gateway cycles run so far (each cycle ends one wait): lets tests count
  // wake-ups.
  uint64_t CycleCount() const { return cycles_.load(std::memory_order_acquire); }

 private:
  struct PendingRequest {
    std::string serviceName;
    GatewayRequestEntry entry;
  };

  uint32_t EnqueueRequest(std::string serviceName, GatewayRequestEntry entry);
  void Run();
  // Seconds until the gateway must run a cycle; 0 when work is queued.
  int64_t NextTimeout();
  void HandleMessages();
  void ApplyRegistration(const RegisterServiceMsg& msg);
  void DispatchPending();
  void CancelUndispatched();
  void PostMessage(std::shared_ptr<vutil::container::Message> msg);

  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  vutil::container::MsgQueue queue_;

  vutil::Mutex pendingMutex_;
  std::deque<PendingRequest> pending_ ZEL_GUARDED_BY(pendingMutex_);
  int32_t counter_ ZEL_GUARDED_BY(pendingMutex_) = -1;
  bool stopped_ ZEL_GUARDED_BY(pendingMutex_) = false;
  std::atomic<size_t> pendingCount_{0};

  // Never taken under the Semaphore's mutex (unlike pendingMutex_, which
  // NextTimeout reads there), so completions may push while holding it.
  vutil::Mutex completionMutex_;
  std::atomic<bool> completionsStopped_{false};

  // Read and changed on the gateway thread only.
  std::unordered_map<std::string, std::shared_ptr<Service>> registry_;

  vutil::Mutex threadMutex_;  // serialises Start and Stop
  std::thread thread_ ZEL_GUARDED_BY(threadMutex_);
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> threadId_{};
  std::atomic<uint64_t> cycles_{0};
};

}  // namespace vnet::gateway
