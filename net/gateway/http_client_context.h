// HTTPClientContext and HTTPClientContextManager: the pool of HTTP clients
// of one HTTPService.
//
// A context pairs one HTTPClient (one connection) with the request in flight
// on it. The manager hands contexts out by endpoint key ("host:port"), keeps
// a context whose exchange ended with keep-alive on both sides idle for
// reuse, expires contexts idle for longer than kIdleReuseMs, takes idle
// contexts away from other endpoints when its limit is reached, and keeps
// reset contexts in a free queue for later use. The limit counts the
// contexts held by keys (busy or idle), across all keys.
//
// Every hand-out is a lease with its own number. A release names the lease
// it ends, so a late release of an exchange that ended long ago (a transport
// error after the response, say) cannot end the context's next exchange.
//
// Threads: the manager and every field of a context that it changes belong
// to the gateway thread. The runner thread of a connection reads the
// context's client, entry and lease while the exchange is in flight, through
// Snapshot, under the context's own lock; the gateway thread writes them
// under the same lock.
//
// Ownership: the manager owns its contexts (keys and free queue) by shared
// ownership; the HTTP service's client callbacks hold them only weakly.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/mutex.h"
#include "net/aio/http_client.h"
#include "net/gateway/service.h"

namespace vnet::gateway {

class HTTPClientContext : public std::enable_shared_from_this<HTTPClientContext> {
 public:
  virtual ~HTTPClientContext() = default;

  // What a runner thread may read of a context in flight.
  struct View {
    std::shared_ptr<vnet::aio::HTTPClient> client;
    GatewayRequestEntry entry;
    uint64_t lease = 0;
  };
  View Snapshot() const ZEL_EXCLUDES(mutex_);

  // Drops any client and makes a new one: TLS when host begins with
  // "https://" at its very first character, else TCP.
  void CreateClient() ZEL_EXCLUDES(mutex_);
  std::shared_ptr<vnet::aio::HTTPClient> client() const ZEL_EXCLUDES(mutex_);
  // Copies the entry, its handler with it.
  void SetEntry(const GatewayRequestEntry& entry) ZEL_EXCLUDES(mutex_);
  GatewayRequestEntry entry() const ZEL_EXCLUDES(mutex_);
  // Releases the request and the handler (id and type stay) and stamps the
  // moment the context became idle.
  void ClearRequest() ZEL_EXCLUDES(mutex_);
  // Releases the client, empties the key, then ClearRequest.
  void Reset() ZEL_EXCLUDES(mutex_);

  // Gateway thread only.
  bool busy = true;
  bool keepAlive = false;
  std::string host;
  int32_t port = -1;
  int64_t idleSinceMs = 0;

 private:
  friend class HTTPClientContextManager;

  mutable vutil::Mutex mutex_;
  std::shared_ptr<vnet::aio::HTTPClient> client_ ZEL_GUARDED_BY(mutex_);
  GatewayRequestEntry entry_ ZEL_GUARDED_BY(mutex_);
  uint64_t lease_ ZEL_GUARDED_BY(mutex_) = 0;
};

class HTTPClientContextManager {
 public:
  // An idle context is reused while it has been idle for less than this.
  static constexpr int64_t kIdleReuseMs = 58001;
  // The read time-out an idle kept connection waits with.
  static constexpr int64_t kIdleReadTimeoutMs = 60000;
  static constexpr uint64_t kAnyLease = 0;

  explicit HTTPClientContextManager(uint64_t limit) : limit_(limit) {}

  static std::string MakeKey(const std::string& host, int32_t port);

  // A context for the endpoint, busy and under a new lease: an idle one of
  // this key (its client Reset), else one from free or a new one while below
  // the limit, else an idle one taken from another key (Reset); null when
  // none can be had.
  std::shared_ptr<HTTPClientContext> Acquire(const std::string& host, int32_t port);
  // The first idle context of list idle for less than kIdleReuseMs; idle
  // ones found older are marked expired (busy) on the way.
  std::shared_ptr<HTTPClientContext> FindIdle(const std::list<std::shared_ptr<HTTPClientContext>>& list);
  // Ends the lease (kAnyLease: whatever lease it is under). With close, or
  // when the exchange did not ask for keep-alive, the context leaves its key
  // and goes to free, reset; otherwise it stays idle with its connection
  // open. A release of a lease that is no longer current does nothing.
  void Release(const std::shared_ptr<HTTPClientContext>& context, bool close, uint64_t lease = kAnyLease);
  // Moves every idle context to free; busy and expired ones stay.
  void RecycleAllClients();

  // The context in flight whose entry has this id, or null.
  std::shared_ptr<HTTPClientContext> FindByEntryId(uint32_t id) const;

  uint64_t limit() const { return limit_; }
  uint64_t count() const { return count_; }
  size_t keyCount() const { return keys_.size(); }
  size_t freeCount() const { return free_.size(); }

 private:
  void Lease(HTTPClientContext& context);

  const uint64_t limit_;
  uint64_t count_ = 0;
  uint64_t nextLease_ = 0;
  std::unordered_map<std::string, std::list<std::shared_ptr<HTTPClientContext>>> keys_;
  std::deque<std::shared_ptr<HTTPClientContext>> free_;
};

}  // namespace vnet::gateway
