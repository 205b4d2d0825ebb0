#include "net/gateway/http_service.h"

#include <algorithm>
#include <limits>
#include <typeinfo>
#include <utility>

#include "foundation/clock.h"
#include "foundation/error_category.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"

namespace vnet::gateway {
namespace {

using vutil::container::CallbackMessage;
using vutil::container::Message;

int64_t steadySeconds() { return vutil::steadyClockMs() / 1000; }

void* addr(const void* p) { return const_cast<void*>(p); }

}  // namespace

HTTPService::HTTPService(std::string host, int32_t port)
    : queue_(0, true), host_(std::move(host)), port_(port), pool_(kPoolLimit) {}

std::shared_ptr<HTTPService> makeHTTPService(const std::string& host, int32_t port) {
  return std::make_shared<HTTPService>(host, port);
}

void HTTPService::AttachSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  queue_.SetDataSignal(semaphore);
  Service::AttachSemaphore(std::move(semaphore));
}

int64_t HTTPService::NextTimeout() {
  if (queue_.Size() > 0) return 0;
  int64_t next = std::numeric_limits<int64_t>::max();
  if (!retryQueue_.empty()) next = retryQueue_.front().deadlineSeconds - steadySeconds();
  if (!deadlines_.empty()) {
    const int64_t now = vutil::steadyClockMs();
    for (const Deadline& deadline : deadlines_) {
      // Whole seconds, rounded up: the gateway sleeps in seconds, and waking
      // early would only find nothing due.
      const int64_t left = deadline.dueMs - now;
      next = std::min(next, left <= 0 ? 0 : (left + 999) / 1000);
    }
  }
  return next;
}

void HTTPService::ExpireDeadlines() {
  const int64_t now = vutil::steadyClockMs();
  for (auto it = deadlines_.begin(); it != deadlines_.end();) {
    const HTTPClientContext::View view = it->context->Snapshot();
    const bool current = view.lease == it->lease && view.entry.request == it->request;
    if (!current || it->request->IsCancelled()) {
      it = deadlines_.erase(it);  // completed, cancelled, or its context moved on
      continue;
    }
    if (it->dueMs > now) {
      ++it;
      continue;
    }
    // Marking wins the request for the time-out: a response or transport
    // error that comes later finds it taken and is dropped.
    if (!it->request->MarkCancelled()) {
      vutil::logPrint(vutil::kLogError, "GT", "{HS}request[addr:%p, id:%u] timed out\n", addr(it->request.get()),
                      view.entry.id);
      FailEntry(view.entry, vutil::kErrTimedOut);
    }
    pool_.Release(it->context, true, it->lease);
    it = deadlines_.erase(it);
  }
}

void HTTPService::PostToQueue(std::function<void()> callback) {
  auto msg = std::make_shared<CallbackMessage>();
  msg->callback = [callback = std::move(callback)](const std::shared_ptr<Message>&) { callback(); };
  queue_.Push(std::move(msg));
}

void HTTPService::FailEntry(const GatewayRequestEntry& entry, int32_t code) {
  CompleteOnGateway(entry.delegate, entry.id, vutil::classifyErrorCode(code), nullptr, nullptr);
}

void HTTPService::PostResponseMessage(const std::shared_ptr<HTTPClientContext>& context, bool close, uint64_t lease) {
  auto msg = std::make_shared<HTTPResponseMessage>();
  msg->context = context;
  msg->close = close;
  msg->lease = lease;
  // Weak: the message waits in the service's own queue.
  std::weak_ptr<HTTPService> weak = weak_from_this();
  msg->callback = [weak](const std::shared_ptr<Message>& m) {
    auto self = weak.lock();
    if (!self) return;
    auto& response = static_cast<HTTPResponseMessage&>(*m);
    self->pool_.Release(response.context, response.close, response.lease);
  };
  queue_.Push(std::move(msg));
}

void HTTPService::InstallCallbacks(const std::shared_ptr<HTTPClientContext>& context,
                                   const std::shared_ptr<vnet::aio::HTTPClient>& client) {
  std::weak_ptr<HTTPService> weakService = weak_from_this();
  std::weak_ptr<HTTPClientContext> weakContext = context;
  std::weak_ptr<vnet::aio::HTTPClient> weakClient = client;
  vnet::aio::HttpCallbacks callbacks;
  callbacks.onError = [weakService, weakContext, weakClient](int code) {
    auto service = weakService.lock();
    auto ctx = weakContext.lock();
    auto cl = weakClient.lock();
    if (service && ctx && cl) service->OnClientError(code, ctx, cl);
  };
  callbacks.onData = [weakService, weakContext, weakClient](const char* data, int length) {
    auto service = weakService.lock();
    auto ctx = weakContext.lock();
    auto cl = weakClient.lock();
    if (service && ctx && cl) service->OnResponse(ctx, cl, data, length);
  };
  client->SetCallbacks(callbacks, false);
}

void HTTPService::ScheduleRetry(const GatewayRequestEntry& entry) {
  const int64_t due = steadySeconds() + 1;
  if (!retryQueue_.empty() && retryQueue_.back().deadlineSeconds == due) {
    retryQueue_.back().entries.push_back(entry);
  } else {
    retryQueue_.push_back(RetryBucket{due, {entry}});
  }
  vutil::logPrint(vutil::kLogDebug, "GT", "wait queue insert %d, queue size %d, current list size %d\n",
                  static_cast<int>(entry.id), static_cast<int>(retryQueue_.size()),
                  static_cast<int>(retryQueue_.back().entries.size()));
}

bool HTTPService::TrySend(const GatewayRequestEntry& entry) {
  const std::shared_ptr<Request>& request = entry.request;
  if (request && request->IsCancelled()) {
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}send request drop cancelled request[addr:%p, id:%u]\n",
                    addr(request.get()), entry.id);
    return true;
  }
  auto* http = dynamic_cast<HTTPRequest*>(request.get());
  if (http == nullptr) {
    FailEntry(entry, vutil::kErrUnsupportedRequest);
    return true;
  }
  const std::string host = http->host.empty() ? host_ : http->host;
  const int32_t port = http->port > 0 ? http->port : port_;
  int resends = kMaxResends;

  std::shared_ptr<HTTPClientContext> context = pool_.Acquire(host, port);
  if (!context) return false;
  // From here the entry sits in a context, where a transport error on a
  // runner thread may complete it at any moment: a failure found here
  // completes it only when that has not happened.
  const auto failOnce = [&](int32_t code) {
    if (!request->MarkCancelled()) FailEntry(entry, code);
  };
  for (;;) {
    bool fresh = false;
    if (!context->client()) {
      context->CreateClient();
      fresh = true;
    }
    const auto client = context->client();
    client->SetReadTimeout(http->timeoutMs);
    InstallCallbacks(context, client);
    // The entry goes in before the connection opens: a connection that fails
    // at once on its runner thread must find the request it fails.
    context->SetEntry(entry);
    context->keepAlive = false;
    if (fresh) {
      const int rc = client->ConnectWithCommonName(host, port, sslCN_);
      if (rc != vutil::kOk) {
        pool_.Release(context, true);
        vutil::logPrint(vutil::kLogError, "GT", "{HS}request[addr:%p, id:%u, httpclient %p] init error:%d\n",
                        addr(request.get()), entry.id, addr(client.get()), rc);
        // A client placed just now that finds no runner met a network layer
        // that is stopping: no retry brings it back, the request ends now.
        const bool stopped = rc == vutil::kErrPoolStopped || rc == vutil::kErrRunnerNotFound;
        if (stopped) {
          failOnce(vutil::kErrPoolStopped);
        } else if (request->attempts.fetch_add(1) >= kMaxConnectAttempts - 1) {
          failOnce(rc);
        } else {
          ScheduleRetry(entry);
        }
        return true;
      }
    }
    client->ClearRequestHeaders();
    for (const auto& [name, value] : http->headers) {
      if (name == "Connection") context->keepAlive = value == "keep-alive";
      client->SetRequestHeader(name, value);
    }
    const uint64_t lease = context->Snapshot().lease;
    const int sent = http->body ? client->SendRequest(http->method, http->path, http->body->data(),
                                                      static_cast<int>(http->body->size()))
                                : client->SendRequest(http->method, http->path, nullptr, 0);
    if (sent >= 0) {
      if (http->timeoutMs > 0) {
        const int64_t now = vutil::steadyClockMs();
        const int64_t due = http->timeoutMs > std::numeric_limits<int64_t>::max() - now
                                ? std::numeric_limits<int64_t>::max()
                                : now + http->timeoutMs;
        deadlines_.push_back(Deadline{due, context, lease, request});
      }
      vutil::logPrint(vutil::kLogDebug, "GT",
                      "{HS}request[addr:%p, id:%u, httpclient %p] sent success:%d, using client[%p]\n",
                      addr(request.get()), entry.id, addr(client.get()), sent, addr(client.get()));
      return true;
    }
    PostResponseMessage(context, true, lease);
    // Completed meanwhile by the error of the same connection.
    if (request->IsCancelled()) return true;
    // A kept connection found dead (its runner stopped, or its peer closed
    // it before the release reached the pool) is no failure of this
    // request and spends no resend: each dead one is taken once, so the
    // request ends on a new connection, or waits for one.
    const int r = fresh ? resends-- : resends;
    if (r < 0 || sent != vutil::kErrNotConnected) {
      vutil::logPrint(vutil::kLogError, "GT", "{HS}request[addr:%p, id:%u, httpclient %p] sent error:%d\n",
                      addr(request.get()), entry.id, addr(client.get()), sent);
      failOnce(sent);
      return true;
    }
    vutil::logPrint(vutil::kLogError, "GT", "{HS}about to resend cause not connect\n");
    context = pool_.Acquire(host, port);
    if (!context) return false;
  }
}

void HTTPService::SendRequest(GatewayRequestEntry entry) {
  if (TrySend(entry)) return;
  waitList_.push_back(std::move(entry));
  vutil::logPrint(vutil::kLogDebug, "GT", "{HS}enqueue request, total[%d]\n", static_cast<int>(waitList_.size()));
}

void HTTPService::OnResponse(const std::shared_ptr<HTTPClientContext>& context,
                             const std::shared_ptr<vnet::aio::HTTPClient>& client, const char* data, int length) {
  const HTTPClientContext::View view = context->Snapshot();
  // A late callback of a client the context no longer holds.
  if (view.client != client) return;
  const vnet::aio::HttpStatus status = client->GetStatusCode();
  auto response = std::make_shared<HTTPResponse>(std::make_pair(status.statusCode, status.subStatusCode),
                                                 client->GetResponseHeaders());
  auto body = (data != nullptr && length > 0) ? std::make_shared<std::string>(data, static_cast<size_t>(length))
                                              : std::shared_ptr<std::string>();
  const std::shared_ptr<Request>& request = view.entry.request;
  vutil::logPrint(vutil::kLogDebug, "GT", "{HS}request[addr:%p, id:%u] finish\n", addr(request.get()), view.entry.id);
  // Marking wins the request for this completion: a cancel, or a transport
  // error on the same connection, that comes later finds it taken.
  const bool won = request && !request->MarkCancelled();
  const bool close = !won || response->GetHeader("Connection") != "keep-alive";
  // The release is queued before the completion, so that a request the
  // caller sends from its completion finds the kept connection free.
  PostResponseMessage(context, close, view.lease);
  if (won) {
    CompleteOnGateway(view.entry.delegate, view.entry.id, Error{0, 0}, response, body);
  } else {
    vutil::logPrint(vutil::kLogWarning, "GT", "{HS}readable drop callback request[addr:%p, id:%u] client[%p]\n",
                    addr(request.get()), view.entry.id, addr(client.get()));
  }
  OfferToInterceptors(request, response, body);
}

void HTTPService::OnClientError(int code, const std::shared_ptr<HTTPClientContext>& context,
                                const std::shared_ptr<vnet::aio::HTTPClient>& client) {
  if (code == 0) return;
  const HTTPClientContext::View view = context->Snapshot();
  if (view.client != client) return;
  const std::shared_ptr<Request>& request = view.entry.request;
  if (request) {
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}request[addr:%p, id:%u] error:%d, using client[%p]\n",
                    addr(request.get()), view.entry.id, code, addr(client.get()));
    if (request->MarkCancelled()) {
      vutil::logPrint(vutil::kLogWarning, "GT", "{HS}error drop callback with request[addr:%p, id:%u]\n",
                      addr(request.get()), view.entry.id);
    } else {
      CompleteOnGateway(view.entry.delegate, view.entry.id, vutil::classifyErrorCode(code), nullptr, nullptr);
    }
  } else {
    vutil::logPrint(vutil::kLogError, "GT", "{HS}connection error:%d, using client[%p]\n", code, addr(client.get()));
  }
  PostResponseMessage(context, true, view.lease);
}

void HTTPService::Tick() {
  std::shared_ptr<Message> msg;
  while (queue_.TryPopFront(&msg)) {
    auto callbackMsg = std::dynamic_pointer_cast<CallbackMessage>(msg);
    if (callbackMsg && callbackMsg->callback) callbackMsg->callback(msg);
  }
  while (!waitList_.empty()) {
    if (!TrySend(waitList_.front())) break;
    waitList_.pop_front();
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}dequeue request, current[%d].\n", static_cast<int>(waitList_.size()));
  }
  ExpireDeadlines();
  lastTickSeconds_ = steadySeconds();
  while (!retryQueue_.empty() && retryQueue_.front().deadlineSeconds <= lastTickSeconds_) {
    // Taken out first: a retry that fails again schedules a new bucket.
    RetryBucket bucket = std::move(retryQueue_.front());
    retryQueue_.pop_front();
    for (auto& entry : bucket.entries) {
      vutil::logPrint(vutil::kLogDebug, "GT", "run some in wait queue %d\n", static_cast<int>(entry.id));
      SendRequest(std::move(entry));
    }
  }
}

void HTTPService::CancelRequest(uint32_t id) {
  if (auto context = pool_.FindByEntryId(id)) {
    // The exchange goes on; its outcome is dropped and its connection closed.
    if (auto request = context->entry().request) request->MarkCancelled();
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}successfully mark cancalled with sending request[id:%u]\n", id);
    return;
  }
  for (auto it = waitList_.begin(); it != waitList_.end(); ++it) {
    if (it->id != id) continue;
    if (it->request) it->request->MarkCancelled();
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}successfully cancel request[addr:%p, id:%u]\n",
                    addr(it->request.get()), id);
    waitList_.erase(it);
    return;
  }
  vutil::logPrint(vutil::kLogWarning, "GT", "{HS}fail to cancel request[id:%u]\n", id);
}

void HTTPService::OnConfigMessage(std::shared_ptr<Message> message) {
  if (!message) return;
  const Message& base = *message;
  if (typeid(base) != typeid(AlterDomainMessage)) return;
  const auto& alter = static_cast<const AlterDomainMessage&>(base);
  if (!alter.host.empty()) host_ = alter.host;
  if (alter.port >= 0 && alter.port <= 65535) port_ = alter.port;
  sslCN_ = alter.sslCN;
  vutil::logPrint(vutil::kLogDebug, "GT", "{HS}alter domain to [%s:%d], new sslCN:[%s]\n", host_.c_str(), port_,
                  sslCN_.c_str());
}

void HTTPService::RecycleAllClients() { pool_.RecycleAllClients(); }

}  // namespace vnet::gateway
