#include "net/gateway/device_config_service.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/error_category.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/text_util.h"

namespace vnet::gateway {
namespace {

using vutil::container::CallbackMessage;
using vutil::container::Message;

constexpr char kTag[] = "GT";

Error errorOf(int32_t code) { return vutil::classifyErrorCode(code); }

std::shared_ptr<std::string> copyBody(const char* data, int64_t length) {
  if (data == nullptr || length <= 0) return nullptr;
  return std::make_shared<std::string>(data, static_cast<size_t>(length));
}

const void* addressOf(const std::shared_ptr<Request>& request) { return static_cast<const void*>(request.get()); }

}  // namespace

std::shared_ptr<DeviceConfigService> DeviceConfigService::Create() {
  return std::shared_ptr<DeviceConfigService>(new DeviceConfigService());
}

DeviceConfigService::DeviceConfigService() : queue_(0, true) {}

DeviceConfigService::~DeviceConfigService() {
  // Nothing can advance these any more; their callers still hear of them.
  for (auto& [key, device] : devices_) {
    for (const auto& queued : device->pending) CompleteQueuedCancelled(queued);
    for (const auto& context : device->inFlight) FinishCancelled(*context);
  }
}

void DeviceConfigService::AttachSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  queue_.SetDataSignal(semaphore);
  Service::AttachSemaphore(std::move(semaphore));
}

int64_t DeviceConfigService::NextTimeout() { return queue_.Size() > 0 ? 0 : std::numeric_limits<int64_t>::max(); }

void DeviceConfigService::Tick() {
  std::shared_ptr<Message> msg;
  while (queue_.TryPopFront(&msg)) {
    auto callbackMsg = std::dynamic_pointer_cast<CallbackMessage>(msg);
    if (callbackMsg && callbackMsg->callback) callbackMsg->callback(msg);
  }
}

void DeviceConfigService::SetPassthrough(const std::shared_ptr<DevicePassthroughProtocol>& passthrough) {
  vutil::MutexLock lock(targetsMutex_);
  passthrough_ = passthrough;
}

void DeviceConfigService::SetCloudCache(const std::shared_ptr<DeviceCloudCacheProtocol>& cloudCache) {
  vutil::MutexLock lock(targetsMutex_);
  cloudCache_ = cloudCache;
}

std::string DeviceConfigService::DevicePath(const std::string& deviceToken) {
  if (deviceToken.empty()) return "/";
  return "/stok=" + vutil::urlEncode(deviceToken) + "/ds";
}

void DeviceConfigService::SendRequest(GatewayRequestEntry entry) {
  if (entry.request && entry.request->IsCancelled()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}send request drop cancalled request[addr:%p, id:%u]\n",
                    addressOf(entry.request), entry.id);
    CompleteOnGateway(entry.delegate, entry.id, errorOf(vutil::kErrRequestCancelled), nullptr, nullptr);
    return;
  }
  auto request = std::dynamic_pointer_cast<DeviceGenericConfigRequest>(entry.request);
  if (!request) {
    CompleteOnGateway(entry.delegate, entry.id, errorOf(vutil::kErrUnsupportedRequest), nullptr, nullptr);
    return;
  }
  const std::string key = request->GetKey();
  if (key.empty() || !request->HasTarget()) {
    CompleteOnGateway(entry.delegate, entry.id, errorOf(vutil::kErrNoRequestTarget), nullptr, nullptr);
    return;
  }
  auto& device = devices_[key];
  if (!device) {
    device = std::make_shared<DeviceContext>();
    device->key = key;
  }
  Dispatch(device, QueuedRequest{entry.id, entry.requestType, std::move(entry.delegate), std::move(entry.request)});
}

void DeviceConfigService::Dispatch(const std::shared_ptr<DeviceContext>& device, QueuedRequest queued) {
  if (device->inFlight.size() >= kMaxInFlight) {
    vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}Enqueue request(%p) for key[%s]\n", addressOf(queued.request),
                    device->key.c_str());
    auto before = std::find_if(device->pending.begin(), device->pending.end(),
                               [&](const QueuedRequest& waiting) { return waiting.requestType < queued.requestType; });
    device->pending.insert(before, std::move(queued));
    return;
  }
  auto context = std::make_shared<RequestContext>();
  context->id = queued.id;
  context->delegate = std::move(queued.delegate);
  context->request = std::move(queued.request);
  device->inFlight.push_back(context);

  auto& request = static_cast<DeviceGenericConfigRequest&>(*context->request);
  const int32_t code = StartRoute(device, context, request);
  if (code == vutil::kOk) return;
  RemoveInFlight(*device, context.get());
  Finish(*context, errorOf(code), nullptr, nullptr);
  // The slot is free again: without this step the requests waiting behind a
  // failed one would wait for a completion that never comes.
  PostAdvance(device, {});
}

int32_t DeviceConfigService::StartRoute(const std::shared_ptr<DeviceContext>& device,
                                        const std::shared_ptr<RequestContext>& context,
                                        DeviceGenericConfigRequest& request) {
  switch (request.route) {
    case DeviceGenericConfigRequest::kRouteCloudPassthrough: {
      std::shared_ptr<DevicePassthroughProtocol> passthrough;
      {
        vutil::MutexLock lock(targetsMutex_);
        passthrough = passthrough_.lock();
      }
      if (!passthrough) return vutil::kErrUnsupportedRequest;
      vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}Send passthrough request(%p) for key[%s]\n",
                      addressOf(context->request), device->key.c_str());
      passthrough->Request(context->id, context->request, PassthroughDelegate(device, context));
      return vutil::kOk;
    }
    case DeviceGenericConfigRequest::kRouteCloudCache: {
      std::shared_ptr<DeviceCloudCacheProtocol> cloudCache;
      {
        vutil::MutexLock lock(targetsMutex_);
        cloudCache = cloudCache_.lock();
      }
      if (!cloudCache) return vutil::kErrUnsupportedRequest;
      vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}Send passthrough request(%p) for key[%s]\n",
                      addressOf(context->request), device->key.c_str());
      cloudCache->Request(context->id, context->request, PassthroughDelegate(device, context));
      return vutil::kOk;
    }
    case DeviceGenericConfigRequest::kRouteLocal:
      if (request.localProtocol == DeviceGenericConfigRequest::kLocalHttp) return StartHttp(device, context, request);
      if (request.localProtocol == DeviceGenericConfigRequest::kLocalCoap) return StartCoap(device, context, request);
      return vutil::kErrUnsupportedRequest;
    default:
      return vutil::kErrUnsupportedRequest;
  }
}

int32_t DeviceConfigService::StartHttp(const std::shared_ptr<DeviceContext>& device,
                                       const std::shared_ptr<RequestContext>& context,
                                       const DeviceGenericConfigRequest& request) {
  auto client = vnet::aio::HTTPClient::Create(vnet::aio::kTransportTcp, makeSignalRunnerSpec());
  context->httpClient = client;
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kWholeResponse);

  std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
  std::weak_ptr<DeviceContext> weakDevice = device;
  std::weak_ptr<RequestContext> weakContext = context;
  vnet::aio::HttpCallbacks callbacks;
  callbacks.onData = [weakService, weakDevice, weakContext](const char* data, int length) {
    auto live = weakContext.lock();
    if (!live) {
      vutil::logPrint(vutil::kLogWarning, kTag, "readable drop callback with nullptr\n");
      return;
    }
    auto service = weakService.lock();
    if (!service) return;
    if (live->request->IsCancelled()) {
      vutil::logPrint(vutil::kLogWarning, kTag, "{DCS}readable drop callback with cancelled request[addr:%p, id:%u]\n",
                      addressOf(live->request), live->id);
      service->FinishCancelled(*live);
    } else {
      const vnet::aio::HttpStatus status = live->httpClient->GetStatusCode();
      auto response = std::make_shared<HTTPResponse>(std::make_pair(status.statusCode, status.subStatusCode),
                                                     live->httpClient->GetResponseHeaders());
      service->Finish(*live, Error{}, std::move(response), copyBody(data, length));
    }
    service->PostAdvance(weakDevice, weakContext);
  };
  callbacks.onError = [weakService, weakDevice, weakContext](int code) {
    auto live = weakContext.lock();
    if (!live) {
      vutil::logPrint(vutil::kLogWarning, kTag, "error drop callback with nullptr\n");
      return;
    }
    if (code == 0) return;
    auto service = weakService.lock();
    if (!service) return;
    if (live->request->IsCancelled()) {
      vutil::logPrint(vutil::kLogDebug, kTag, "error drop callback with cancelled request[addr:%p, id:%u]\n",
                      addressOf(live->request), live->id);
      service->FinishCancelled(*live);
    } else {
      service->Finish(*live, errorOf(code), nullptr, nullptr);
    }
    service->PostAdvance(weakDevice, weakContext);
  };
  // Before Connect, so that an early connection failure already finds them.
  client->SetCallbacks(callbacks, false);

  if (const int code = client->Connect(request.deviceHost, request.port); code != vutil::kOk) return code;
  client->SetReadTimeout(request.timeoutMs);
  client->ClearRequestHeaders();
  client->SetRequestHeaders(request.headers);
  if (request.GetHeader("User-Agent").empty()) client->SetRequestHeader("User-Agent", kDefaultUserAgent);
  client->SetRequestHeader("Content-Type", "application/json; charset=UTF-8");
  client->SetRequestHeader("Connection", "close");

  const char* body = request.body ? request.body->data() : nullptr;
  const int length = request.body ? static_cast<int>(request.body->size()) : 0;
  const int sent = client->SendRequest("POST", DevicePath(request.deviceToken), body, length);
  return sent < 0 ? sent : vutil::kOk;
}

int32_t DeviceConfigService::StartCoap(const std::shared_ptr<DeviceContext>& device,
                                       const std::shared_ptr<RequestContext>& context,
                                       const DeviceGenericConfigRequest& request) {
  auto client = vnet::aio::CoAPClient::Create();
  context->coapClient = client;
  if (auto error = client->Init(request.deviceHost, request.port)) return *error;
  const int64_t timeoutMs = std::clamp<int64_t>(request.timeoutMs, 0, std::numeric_limits<int32_t>::max());
  client->SetTimeout(static_cast<int32_t>(timeoutMs));
  client->SetCipher(request.cipher);

  std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
  std::weak_ptr<DeviceContext> weakDevice = device;
  std::weak_ptr<RequestContext> weakContext = context;
  client->SetResponseHandler([weakService, weakDevice, weakContext](int32_t error, const char* data, int32_t length) {
    auto service = weakService.lock();
    if (!service) return;
    auto live = weakContext.lock();
    if (!live) return;
    if (live->request->IsCancelled()) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "(DCS)CoAP response drop callback with cancelled request[addr:%p, id:%u]\n",
                      addressOf(live->request), live->id);
      service->FinishCancelled(*live);
    } else {
      service->Finish(*live, errorOf(error), nullptr, copyBody(data, length));
    }
    service->PostAdvance(weakDevice, weakContext);
  });

  const char* body = request.body ? request.body->data() : nullptr;
  const int32_t length = request.body ? static_cast<int32_t>(request.body->size()) : 0;
  const int32_t sent = client->Send(body, length);
  return sent < 0 ? sent : vutil::kOk;
}

RequestDelegate DeviceConfigService::PassthroughDelegate(const std::shared_ptr<DeviceContext>& device,
                                                         const std::shared_ptr<RequestContext>& context) {
  std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
  std::weak_ptr<DeviceContext> weakDevice = device;
  std::weak_ptr<RequestContext> weakContext = context;
  return RequestDelegate([weakService, weakDevice, weakContext](uint32_t id, Error error,
                                                                std::shared_ptr<Response> response,
                                                                std::shared_ptr<std::string> body) {
    auto live = weakContext.lock();
    if (!live) {
      vutil::logPrint(vutil::kLogWarning, kTag, "cloudCache drop callback with nullptr\n");
      return;
    }
    auto service = weakService.lock();
    if (!service) return;
    if (live->request->IsCancelled()) {
      vutil::logPrint(vutil::kLogWarning, kTag,
                      "{DCS}passthrough drop callback with cancelled request[addr:%p, id:%u]\n",
                      addressOf(live->request), id);
      service->FinishCancelled(*live);
    } else {
      service->Finish(*live, error, std::move(response), std::move(body));
    }
    service->PostAdvance(weakDevice, weakContext);
  });
}

void DeviceConfigService::Finish(RequestContext& context, Error error, std::shared_ptr<Response> response,
                                 std::shared_ptr<std::string> body) {
  if (context.finished.exchange(true, std::memory_order_acq_rel)) return;
  CompleteOnGateway(context.delegate, context.id, error, std::move(response), std::move(body));
}

void DeviceConfigService::FinishCancelled(RequestContext& context) {
  Finish(context, errorOf(vutil::kErrRequestCancelled), nullptr, nullptr);
}

void DeviceConfigService::CompleteQueuedCancelled(const QueuedRequest& queued) {
  CompleteOnGateway(queued.delegate, queued.id, errorOf(vutil::kErrRequestCancelled), nullptr, nullptr);
}

void DeviceConfigService::PostAdvance(const std::weak_ptr<DeviceContext>& device,
                                      const std::weak_ptr<RequestContext>& context) {
  auto msg = vutil::container::makeCallbackMessage();
  std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
  msg->callback = [weakService, device, context](const std::shared_ptr<Message>&) {
    auto service = weakService.lock();
    if (!service) return;
    auto deviceContext = device.lock();
    if (!deviceContext) {
      vutil::logPrint(vutil::kLogWarning, kTag, "send response nullptr\n");
      return;
    }
    service->Advance(deviceContext, context.lock());
  };
  queue_.Push(std::move(msg));
}

void DeviceConfigService::Advance(const std::shared_ptr<DeviceContext>& device,
                                  const std::shared_ptr<RequestContext>& context) {
  if (context) RemoveInFlight(*device, context.get());
  // Dispatch either takes a slot or fails and frees it again at once, so the
  // loop ends with the slots filled or nothing left waiting.
  while (device->inFlight.size() < kMaxInFlight && !device->pending.empty()) {
    QueuedRequest next = std::move(device->pending.front());
    device->pending.pop_front();
    if (next.request->IsCancelled()) {
      vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}send response drop cancalled request[addr:%p, id:%u]\n",
                      addressOf(next.request), next.id);
      CompleteQueuedCancelled(next);
      continue;
    }
    Dispatch(device, std::move(next));
  }
}

void DeviceConfigService::RemoveInFlight(DeviceContext& device, const RequestContext* context) {
  device.inFlight.remove_if([context](const std::shared_ptr<RequestContext>& entry) { return entry.get() == context; });
}

void DeviceConfigService::CancelRequest(uint32_t id) {
  for (auto& [key, device] : devices_) {
    auto waiting = std::find_if(device->pending.begin(), device->pending.end(),
                                [id](const QueuedRequest& queued) { return queued.id == id; });
    if (waiting != device->pending.end()) {
      QueuedRequest cancelled = std::move(*waiting);
      device->pending.erase(waiting);
      vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}successfully cancel request with id[%u]\n", id);
      CompleteQueuedCancelled(cancelled);
      return;
    }
    auto running = std::find_if(device->inFlight.begin(), device->inFlight.end(),
                                [id](const std::shared_ptr<RequestContext>& context) { return context->id == id; });
    if (running != device->inFlight.end()) {
      // The slot stays taken until the exchange ends; its answer is dropped.
      auto context = *running;
      context->request->MarkCancelled();
      vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}successfully cancel request with id[%u]\n", id);
      FinishCancelled(*context);
      return;
    }
  }
  vutil::logPrint(vutil::kLogError, kTag, "{DCS}fail to cancel request with id[%u]\n", id);
}

void DeviceConfigService::CancelRequestObject(std::shared_ptr<Request> request) {
  auto deviceRequest = std::dynamic_pointer_cast<DeviceGenericConfigRequest>(request);
  if (!deviceRequest) return;
  const std::string key = deviceRequest->GetKey();
  if (key.empty()) return;
  auto it = devices_.find(key);
  if (it == devices_.end()) return;
  auto& pending = it->second->pending;
  auto waiting = std::find_if(pending.begin(), pending.end(),
                              [&](const QueuedRequest& queued) { return queued.request == request; });
  if (waiting == pending.end()) return;
  QueuedRequest cancelled = std::move(*waiting);
  pending.erase(waiting);
  vutil::logPrint(vutil::kLogDebug, kTag, "{DCS}successfully cancel request[%p]\n", addressOf(request));
  CompleteQueuedCancelled(cancelled);
}

}  // namespace vnet::gateway
