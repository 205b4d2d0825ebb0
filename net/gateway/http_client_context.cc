#include "net/gateway/http_client_context.h"

#include <algorithm>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vnet::gateway {

HTTPClientContext::View HTTPClientContext::Snapshot() const {
  vutil::MutexLock lock(mutex_);
  return View{client_, entry_, lease_};
}

void HTTPClientContext::CreateClient() {
  const bool tls = host.rfind("https://", 0) == 0;
  auto client = vnet::aio::HTTPClient::Create(tls ? vnet::aio::kTransportTls : vnet::aio::kTransportTcp);
  std::shared_ptr<vnet::aio::HTTPClient> old;
  {
    vutil::MutexLock lock(mutex_);
    old = std::move(client_);
    client_ = std::move(client);
  }
  // The old client closes its connection as it goes, outside the lock.
}

std::shared_ptr<vnet::aio::HTTPClient> HTTPClientContext::client() const {
  vutil::MutexLock lock(mutex_);
  return client_;
}

void HTTPClientContext::SetEntry(const GatewayRequestEntry& entry) {
  vutil::MutexLock lock(mutex_);
  entry_ = entry;
}

GatewayRequestEntry HTTPClientContext::entry() const {
  vutil::MutexLock lock(mutex_);
  return entry_;
}

void HTTPClientContext::ClearRequest() {
  GatewayRequestEntry old;
  {
    vutil::MutexLock lock(mutex_);
    old.request = std::move(entry_.request);
    old.delegate = std::move(entry_.delegate);
    entry_.request = nullptr;
    entry_.delegate = RequestDelegate();
  }
  idleSinceMs = vutil::steadyClockMs();
}

void HTTPClientContext::Reset() {
  std::shared_ptr<vnet::aio::HTTPClient> old;
  {
    vutil::MutexLock lock(mutex_);
    old = std::move(client_);
    client_ = nullptr;
  }
  host.clear();
  port = 0;
  keepAlive = false;
  idleSinceMs = 0;
  ClearRequest();
}

std::string HTTPClientContextManager::MakeKey(const std::string& host, int32_t port) {
  return host + ":" + std::to_string(port);
}

void HTTPClientContextManager::Lease(HTTPClientContext& context) {
  context.busy = true;
  vutil::MutexLock lock(context.mutex_);
  context.lease_ = ++nextLease_;
}

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::FindIdle(
    const std::list<std::shared_ptr<HTTPClientContext>>& list) {
  const int64_t now = vutil::steadyClockMs();
  for (const auto& context : list) {
    if (context->busy) continue;
    if (now - context->idleSinceMs < kIdleReuseMs) return context;
    vutil::logPrint(vutil::kLogDebug, "GT", "{HS}ClientContext[%p] has been expired, find new one\n",
                    static_cast<void*>(context.get()));
    // It stays counted until its idle connection times out or is closed,
    // and the HTTP service then releases it with close.
    context->busy = true;
  }
  return nullptr;
}

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::Acquire(const std::string& host, int32_t port) {
  const std::string key = MakeKey(host, port);
  if (auto it = keys_.find(key); it != keys_.end()) {
    if (auto context = FindIdle(it->second)) {
      Lease(*context);
      if (auto client = context->client()) client->Reset();
      return context;
    }
  }

  std::shared_ptr<HTTPClientContext> context;
  if (count_ < limit_) {
    if (!free_.empty()) {
      context = std::move(free_.front());
      free_.pop_front();
    } else {
      context = std::make_shared<HTTPClientContext>();
    }
    ++count_;
  } else {
    for (auto& [otherKey, list] : keys_) {
      if (otherKey == key) continue;
      context = FindIdle(list);
      if (!context) continue;
      list.remove(context);
      if (list.empty()) keys_.erase(otherKey);
      context->Reset();
      break;
    }
  }
  if (!context) return nullptr;
  Lease(*context);
  context->host = host;
  context->port = port;
  keys_[key].push_back(context);
  return context;
}

void HTTPClientContextManager::Release(const std::shared_ptr<HTTPClientContext>& context, bool close, uint64_t lease) {
  if (!context) return;
  if (lease != kAnyLease) {
    vutil::MutexLock lock(context->mutex_);
    if (context->lease_ != lease) return;
  }
  if (close || !context->keepAlive) {
    auto it = keys_.find(MakeKey(context->host, context->port));
    if (it == keys_.end() || std::find(it->second.begin(), it->second.end(), context) == it->second.end()) {
      vutil::logPrint(vutil::kLogError, "GT", "{HS}clientContext has been recycled\n");
      return;
    }
    it->second.remove(context);
    if (it->second.empty()) keys_.erase(it);
    --count_;
    context->Reset();
    free_.push_back(context);
    return;
  }
  context->busy = false;
  context->ClearRequest();
  if (auto client = context->client()) client->SetReadTimeout(kIdleReadTimeoutMs);
}

void HTTPClientContextManager::RecycleAllClients() {
  vutil::logPrint(vutil::kLogWarning, "GT", "before recycle all client. current size %d, map num %u\n",
                  static_cast<int>(count_), static_cast<unsigned>(keys_.size()));
  for (auto it = keys_.begin(); it != keys_.end();) {
    auto& list = it->second;
    for (auto c = list.begin(); c != list.end();) {
      if ((*c)->busy) {
        ++c;
        continue;
      }
      (*c)->Reset();
      free_.push_back(*c);
      c = list.erase(c);
      --count_;
    }
    it = list.empty() ? keys_.erase(it) : std::next(it);
  }
  vutil::logPrint(vutil::kLogWarning, "GT", "after recycle all client. current size %d, map num %u\n",
                  static_cast<int>(count_), static_cast<unsigned>(keys_.size()));
}

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::FindByEntryId(uint32_t id) const {
  for (const auto& [key, list] : keys_) {
    for (const auto& context : list) {
      if (!context->busy) continue;
      if (context->entry().id == id && context->entry().request) return context;
    }
  }
  return nullptr;
}

}  // namespace vnet::gateway
