#include "net/gateway/service_gateway.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/thread_name.h"

namespace vnet::gateway {
namespace {

using vutil::container::CallbackMessage;
using vutil::container::Message;

// A completion posted back from another thread; the only kind of message
// Stop still runs after the thread has ended, so that no completion is lost.
struct CompletionMsg : CallbackMessage {};

constexpr uint32_t kRequestIdKind = 0x4000000;

}  // namespace

ServiceGateway::ServiceGateway() : semaphore_(vutil::threads::makeSemaphore()), queue_(0, true) {
  queue_.SetDataSignal(semaphore_);
}

ServiceGateway::~ServiceGateway() { Stop(); }

bool ServiceGateway::Start() {
  vutil::MutexLock guard(threadMutex_);
  if (running_.load()) return true;
  {
    vutil::MutexLock lock(pendingMutex_);
    stopped_ = false;
  }
  completionsStopped_.store(false);
  running_.store(true);
  try {
    thread_ = std::thread(&ServiceGateway::Run, this);
  } catch (const std::system_error& e) {
    running_.store(false);
    vutil::logPrint(vutil::kLogError, "GT", "gateway thread could not start: %s\n", e.what());
    return false;
  }
  return true;
}

void ServiceGateway::Stop() {
  vutil::MutexLock guard(threadMutex_);
  {
    vutil::MutexLock lock(pendingMutex_);
    stopped_ = true;
  }
  {
    vutil::MutexLock lock(completionMutex_);
    completionsStopped_.store(true);
  }
  running_.store(false);
  semaphore_->PostAll();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  threadId_.store(std::thread::id{});
  CancelUndispatched();
}

void ServiceGateway::CancelUndispatched() {
  std::deque<PendingRequest> orphans;
  {
    vutil::MutexLock lock(pendingMutex_);
    orphans.swap(pending_);
    pendingCount_.store(0);
  }
  const Error cancelled = vutil::classifyErrorCode(vutil::kErrRequestCancelled);
  for (auto& orphan : orphans) orphan.entry.delegate.Fail(orphan.entry.id, cancelled);

  // Completions that were posted but not yet run still deliver their own
  // outcome; registrations and configurations die with the thread.
  std::shared_ptr<Message> msg;
  while (queue_.TryPopFront(&msg)) {
    auto completion = std::dynamic_pointer_cast<CompletionMsg>(msg);
    if (completion && completion->callback) completion->callback(msg);
  }
}

void ServiceGateway::PostMessage(std::shared_ptr<Message> msg) { queue_.Push(std::move(msg)); }

void ServiceGateway::RegisterService(const std::string& name, std::shared_ptr<Service> service) {
  auto msg = std::make_shared<RegisterServiceMsg>();
  msg->add.emplace(name, std::move(service));
  msg->callback = [this](const std::shared_ptr<Message>& m) {
    ApplyRegistration(static_cast<RegisterServiceMsg&>(*m));
  };
  PostMessage(std::move(msg));
}

void ServiceGateway::UnregisterService(const std::string& name) {
  auto msg = std::make_shared<RegisterServiceMsg>();
  msg->remove.push_back(name);
  msg->callback = [this](const std::shared_ptr<Message>& m) {
    ApplyRegistration(static_cast<RegisterServiceMsg&>(*m));
  };
  PostMessage(std::move(msg));
}

void ServiceGateway::PostServiceConfig(const std::string& serviceName, std::shared_ptr<Message> config) {
  auto msg = std::make_shared<ServiceConfigMsg>();
  msg->config = std::move(config);
  msg->serviceName = serviceName;
  PostMessage(std::move(msg));
}

uint32_t ServiceGateway::SendRequest(const std::string& serviceName, std::shared_ptr<Request> request,
                                     CompletionHandler handler) {
  return SendRequestWithType(serviceName, std::move(request), 1, RequestDelegate(std::move(handler)));
}

uint32_t ServiceGateway::SendRequestWithType(const std::string& serviceName, std::shared_ptr<Request> request,
                                             int32_t requestType, CompletionHandler handler) {
  return SendRequestWithType(serviceName, std::move(request), requestType, RequestDelegate(std::move(handler)));
}

uint32_t ServiceGateway::SendRequestWithType(const std::string& serviceName, std::shared_ptr<Request> request,
                                             int32_t requestType, RequestDelegate delegate) {
  GatewayRequestEntry entry;
  entry.requestType = requestType;
  entry.request = std::move(request);
  entry.delegate = std::move(delegate);
  return EnqueueRequest(serviceName, std::move(entry));
}

uint32_t ServiceGateway::EnqueueRequest(std::string serviceName, GatewayRequestEntry entry) {
  uint32_t id;
  bool refused;
  {
    vutil::MutexLock lock(pendingMutex_);
    counter_ = static_cast<int32_t>(static_cast<uint32_t>(counter_) + 1);
    id = (static_cast<uint32_t>(counter_) & 0xFFFFFF) | kRequestIdKind;
    entry.id = id;
    refused = stopped_;
    if (!refused) {
      pending_.push_back(PendingRequest{std::move(serviceName), std::move(entry)});
      pendingCount_.fetch_add(1);
    }
  }
  if (refused) {
    entry.delegate.Fail(id, vutil::classifyErrorCode(vutil::kErrRequestCancelled));
    return id;
  }
  semaphore_->Post();
  return id;
}

void ServiceGateway::PostCompletion(RequestDelegate delegate, uint32_t id, Error error,
                                    std::shared_ptr<Response> response, std::shared_ptr<std::string> body) {
  if (IsGatewayThread()) {
    delegate.Complete(id, error, std::move(response), std::move(body));
    return;
  }
  auto msg = std::make_shared<CompletionMsg>();
  msg->callback = [delegate = std::move(delegate), id, error, response = std::move(response), body = std::move(body)](
                      const std::shared_ptr<Message>&) { delegate.Complete(id, error, response, body); };
  {
    // Stop sets the flag under this mutex before it drains the queue, so a
    // completion is either drained by Stop or run right here: never lost.
    vutil::MutexLock lock(completionMutex_);
    if (!completionsStopped_.load()) {
      queue_.Push(msg);
      return;
    }
  }
  msg->callback(msg);
}

int64_t ServiceGateway::NextTimeout() {
  if (pendingCount_.load() > 0) return 0;
  if (queue_.Size() > 0) return 0;
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (const auto& [name, service] : registry_) earliest = std::min(earliest, service->NextTimeout());
  return earliest;
}

void ServiceGateway::Run() {
  vutil::threads::setThreadName("ServiceGateway");
  threadId_.store(std::this_thread::get_id(), std::memory_order_release);
  while (running_.load()) {
    const int64_t seconds = std::min(NextTimeout(), kMaxSleepSeconds);
    const int64_t deadlineMs = vutil::steadyClockMs() + std::max<int64_t>(seconds, 0) * 1000;
    semaphore_->WaitUntil(deadlineMs, [this] { return running_.load() && NextTimeout() > 0; });
    cycles_.fetch_add(1, std::memory_order_acq_rel);
    HandleMessages();
    for (const auto& [name, service] : registry_) service->Tick();
    DispatchPending();
  }
}

void ServiceGateway::HandleMessages() {
  std::shared_ptr<Message> msg;
  while (queue_.TryPopFront(&msg)) {
    if (auto callbackMsg = std::dynamic_pointer_cast<CallbackMessage>(msg)) {
      if (callbackMsg->callback) callbackMsg->callback(msg);
      continue;
    }
    if (auto configMsg = std::dynamic_pointer_cast<ServiceConfigMsg>(msg)) {
      auto it = registry_.find(configMsg->serviceName);
      if (it != registry_.end()) it->second->OnConfigMessage(configMsg->config);
    }
  }
}

void ServiceGateway::ApplyRegistration(const RegisterServiceMsg& msg) {
  for (const auto& [name, service] : msg.add) {
    service->AttachSemaphore(semaphore_);
    service->AttachGateway(weak_from_this());
    registry_[name] = service;
  }
  for (const auto& name : msg.remove) {
    if (name == kAllServices) {
      registry_.clear();
      break;
    }
    registry_.erase(name);
  }
}

void ServiceGateway::DispatchPending() {
  for (;;) {
    PendingRequest next;
    {
      vutil::MutexLock lock(pendingMutex_);
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
      pendingCount_.fetch_sub(1);
    }
    // A message posted before this request was enqueued is in the queue by
    // now: apply it first, so that a registration or a configuration (the
    // access keys) always precedes the requests sent after it, also when they
    // arrive while this phase is already running.
    if (queue_.Size() > 0) HandleMessages();
    auto it = registry_.find(next.serviceName);
    if (it == registry_.end()) {
      next.entry.delegate.Fail(next.entry.id, vutil::classifyErrorCode(vutil::kErrServiceNotFound));
      continue;
    }
    it->second->SendRequest(std::move(next.entry));
  }
}

}  // namespace vnet::gateway
