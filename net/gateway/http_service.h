// HTTPService: the gateway service that turns HTTPRequest objects into
// HTTP or HTTPS exchanges with one endpoint, over a pool of at most
// kPoolLimit HTTP clients (HTTPClientContextManager).
//
// A request goes to its own host and port when it names them, else to the
// service's; a host that begins with "https://" gives TLS, verified against
// the trust table (and sslCN, when set, as the name the certificate must
// carry). A request that finds no free client waits in the wait list until
// an exchange ends. A connection that cannot even be opened (an invalid
// port, say) is retried through SendRequest (so a subclass prepares and
// signs the request again) at the first tick of the next whole second of the
// steady clock, up to kMaxConnectAttempts openings; the last failure
// completes the request with the connect error. One that cannot open because
// the network layer is stopping (no runner takes it) completes at once with
// kErrPoolStopped, as does every exchange in flight when the layer stops
// (its transport reports that error). A connection that fails later
// completes the request at its first failure. A kept connection found dead
// when a request is sent on it spends none of the request's kMaxResends
// resends: the request moves on to another connection. A request with a
// time-out above 0 that has not completed timeoutMs after it was sent (read
// on the process clock, foundation/clock.h, so that a manual clock moves it)
// completes with kErrTimedOut, and its connection closes; the transport's
// read time-out of the same length still ends a silent connection on its
// own. The service is woken for it within a second. An exchange whose
// request and response both said "Connection: keep-alive" leaves its
// connection open for the next request to the same endpoint; any other
// exchange closes it.
//
// Completions: every request completes exactly once, always on the gateway
// thread; a request cancelled through CancelRequest is not completed (its
// canceller owns that outcome; a request waiting for its one-second retry
// cannot be cancelled): the runner thread that learns the
// outcome posts it there. The body of a response without a length is read
// until the peer closes.
//
// Threads: the gateway thread calls every Service operation, and owns the
// pool, the wait list and the retry queue. The HTTP client's callbacks run
// on runner threads; they hold weak references to the service and the
// context, complete the request and post the context's release into the
// service's queue, which the next Tick applies on the gateway thread.
//
// Ownership: created in shared ownership (makeHTTPService or a subclass's
// factory); the gateway's registry holds it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "net/gateway/http_client_context.h"
#include "net/gateway/service.h"

namespace vnet::gateway {

// Points a service at another endpoint. Contexts already in the pool keep
// their endpoint; later acquisitions use the new one.
struct AlterDomainMessage : vutil::container::Message {
  std::string host;   // replaces the service's host when not empty
  int32_t port = 0;   // replaces the service's port when within 0..65535
  std::string sslCN;  // always replaces the service's sslCN
};

// The end of one exchange, applied on the gateway thread: the release of its
// context (with close when the connection must not be kept).
struct HTTPResponseMessage : vutil::container::CallbackMessage {
  std::shared_ptr<HTTPClientContext> context;
  bool close = true;
  uint64_t lease = HTTPClientContextManager::kAnyLease;
};

class HTTPService : public Service, public std::enable_shared_from_this<HTTPService> {
 public:
  static constexpr uint64_t kPoolLimit = 50;
  static constexpr int32_t kMaxConnectAttempts = 4;
  // Sends in one TrySend refused for want of a connection before it gives up.
  static constexpr int kMaxResends = 3;

  HTTPService(std::string host, int32_t port);
  ~HTTPService() override = default;

  void AttachSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) override;
  int64_t NextTimeout() override;
  void Tick() override;
  void SendRequest(GatewayRequestEntry entry) override;
  void CancelRequest(uint32_t id) override;
  void OnConfigMessage(std::shared_ptr<vutil::container::Message> message) override;
  void RecycleAllClients() override;

  // True when the entry has been dealt with (sent, scheduled for a retry,
  // dropped or failed); false only when no client context could be had.
  bool TrySend(const GatewayRequestEntry& entry);

  // Gateway thread.
  const std::string& host() const { return host_; }
  int32_t port() const { return port_; }
  const std::string& sslCN() const { return sslCN_; }
  const HTTPClientContextManager& pool() const { return pool_; }
  size_t waitListSize() const { return waitList_.size(); }

 protected:
  // Runs callback on the gateway thread at the service's next Tick; any
  // thread may post.
  void PostToQueue(std::function<void()> callback);
  // Completes entry's request on the gateway thread with a failure.
  void FailEntry(const GatewayRequestEntry& entry, int32_t code);

 private:
  struct RetryBucket {
    int64_t deadlineSeconds = 0;
    std::list<GatewayRequestEntry> entries;
  };
  // An exchange in flight with the steady millisecond its request times
  // out at; the lease tells whether the context still carries it.
  struct Deadline {
    int64_t dueMs = 0;
    std::shared_ptr<HTTPClientContext> context;
    uint64_t lease = 0;
    std::shared_ptr<Request> request;
  };

  // Completes, once, every request whose time-out has passed; forgets the
  // exchanges that ended.
  void ExpireDeadlines();

  void OnResponse(const std::shared_ptr<HTTPClientContext>& context,
                  const std::shared_ptr<vnet::aio::HTTPClient>& client, const char* data, int length);
  void OnClientError(int code, const std::shared_ptr<HTTPClientContext>& context,
                     const std::shared_ptr<vnet::aio::HTTPClient>& client);
  void PostResponseMessage(const std::shared_ptr<HTTPClientContext>& context, bool close, uint64_t lease);
  void InstallCallbacks(const std::shared_ptr<HTTPClientContext>& context,
                        const std::shared_ptr<vnet::aio::HTTPClient>& client);
  void ScheduleRetry(const GatewayRequestEntry& entry);

  vutil::container::MsgQueue queue_;
  std::string host_;
  int32_t port_;
  std::string sslCN_;
  std::list<GatewayRequestEntry> waitList_;
  std::deque<RetryBucket> retryQueue_;
  std::list<Deadline> deadlines_;  // at most one per context in flight, so no more than kPoolLimit
  int64_t lastTickSeconds_ = 0;
  HTTPClientContextManager pool_;
};

// A plain HTTP service for one endpoint (the cloud services derive from
// HTTPService and have factories of their own).
std::shared_ptr<HTTPService> makeHTTPService(const std::string& host, int32_t port);

}  // namespace vnet::gateway
