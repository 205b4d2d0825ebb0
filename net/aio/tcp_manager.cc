/*
 * Runs TCP and TLS connections on libevent for instances looked up by their address. Connect makes
 * a bufferevent, gets the address from a literal, the cache or a worker thread, and starts the
 * socket; EventCallback then opens the connection, tries the next address or reports the failure.
 * ReadInput delivers arriving bytes and re-offers unconsumed ones from a timer. StartTls puts the
 * open socket under a TLS filter, whose handshake ends in EventCallback again. The instance mutex
 * guards a context and is taken before lookupMutex_, which is taken before workersMutex_.
 */
#include "net/aio/tcp_manager.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/ssl_manager.h"
#include "net/aio/tcp_client.h"
#include "platform/signals.h"
#include "platform/socket_error.h"
#include "platform/thread_name.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";
// Callbacks are deferred to the loop and run without the bufferevent's lock. They take the
// instance mutex, while Send holds that mutex and then needs the bufferevent's lock; a callback
// holding the lock would take the two in the opposite order and could deadlock.
constexpr int kBufferEventOptions =
    BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS;
// The socket under a TLS filter: libevent's filter runs SSL_read from this
// bufferevent's callbacks and counts on them holding the lock it shares with
// the filter. Unlocked, such a read races an SSL_write from a Send on another
// thread on the one SSL object, and the read then fails as a false
// SSL_ERROR_SYSCALL that ends the connection. Only libevent's own callbacks
// are set on it, so holding the lock cannot deadlock with an instance mutex.
constexpr int kTlsSocketOptions = BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS;
constexpr int kDefaultHighWatermark = 67108864;

// Closes the socket too, through BEV_OPT_CLOSE_ON_FREE. The pointer is cleared because the other
// methods read null as "no connection".
void freeBufferEvent(TCPContext& context) {
  if (context.bufferEvent != nullptr) {
    bufferevent_free(context.bufferEvent);
    context.bufferEvent = nullptr;
  }
}

// Callbacks get the instance's address as a key to look up, not a pointer to the context, so an
// event that arrives late does not reach freed memory through its argument.
void* argOf(const TCPContext& context) { return const_cast<Instance*>(context.instanceKey); }

// The context and live instance behind a callback argument (the instance's
// address, looked up again: a released client is never called back).
CallbackTarget<TCPContext> targetOf(void* arg) {
  return CallbackTarget<TCPContext>::Of(TCPManager::Instance().FindTcpContext(static_cast<const Instance*>(arg)));
}

// The manager builds itself with the network layer.
[[maybe_unused]] const bool kRegistered = [] {
  addAioManagerBuilder([] { TCPManager::Instance(); });
  return true;
}();

}  // namespace

TCPManager& TCPManager::Instance() {
  static TCPManager manager;
  return manager;
}

TCPManager::TCPManager() {
  HostInfo::Instance();
  initTlsLibrary();
}

// The workers use this manager and its lookup table, so they must end before the members are
// destroyed.
TCPManager::~TCPManager() { JoinLookupWorkers(); }

// Null when nothing is registered for the instance, and also when its context is not a TCP one.
std::shared_ptr<TCPContext> TCPManager::FindTcpContext(const vnet::aio::Instance* instance) {
  return std::dynamic_pointer_cast<TCPContext>(FindContext(instance));
}

// Shared by Connect and StartTls, and needs a bufferevent to be set. The low mark of 0 delivers
// any amount of input; at the high mark libevent stops reading from the socket by itself.
void TCPManager::InstallCallbacks(TCPContext& context) {
  bufferevent_setcb(context.bufferEvent, &TCPManager::ReadCallback, &TCPManager::WriteCallback,
                    &TCPManager::EventCallback, argOf(context));
  bufferevent_enable(context.bufferEvent, EV_READ | EV_WRITE);
  bufferevent_setwatermark(context.bufferEvent, EV_READ, 0, static_cast<size_t>(context.readHighWatermark));
}

// Starts an attempt from the instance's current host and port. TryNextAddress calls it again for
// each further address, so everything a previous attempt left behind is replaced here. kOk means
// that an attempt or a lookup is under way; the outcome comes through the callbacks.
int TCPManager::Connect(vnet::aio::Instance* instance) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNoContext;
  RecursiveMutexLock lock(instance->Mutex());
  auto base = context->RunnerBase();
  if (!base.ok()) return base.error();
  context->host = instance->host;
  context->port = instance->port;
  // Drops the previous attempt. A callback of the old bufferevent that is still queued is
  // recognised later, since its bev differs from the context's.
  freeBufferEvent(*context);
  // With -1 as descriptor, libevent creates the socket when the connect starts, in the family of
  // the address by then known.
  context->bufferEvent = bufferevent_socket_new(base.value(), -1, kBufferEventOptions);
  if (context->bufferEvent == nullptr) return vutil::kErrTransportSetup;
  // A new attempt starts with clean read bookkeeping.
  context->pendingError = 0;
  // Zero means that the stall clock is not running.
  context->remainedSinceMs = 0;
  context->heldBytes = 0;
  context->reReading = false;
  InstallCallbacks(*context);
  int rc = ResolveAndConnect(instance, *context);
  // The pending code is internal to this class: the caller sees success, and ServeLookup or
  // LookupTimeoutCallback carries the attempt on.
  if (rc == vutil::kErrLookupPending) return vutil::kOk;
  if (rc != vutil::kOk) return rc;
  return ConnectToAddress(instance, *context);
}

// Fills the context's address and family at once for an IP literal or a cached name. Otherwise it
// hands the name to a worker and returns kErrLookupPending, with address and family still to be
// set by ServeLookup.
int TCPManager::ResolveAndConnect(vnet::aio::Instance* instance, TCPContext& context) {
  if (context.host.empty()) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "tcpmanager %p error occurred in getAddressInfo function with empty domain, %p\n",
                    static_cast<void*>(this), static_cast<void*>(instance));
    return vutil::kErrInvalidAddress;
  }
  int32_t family = 0;
  if (vutil::isValidIp(context.host, &family)) {
    context.address = context.host;
    context.family = family;
    return vutil::kOk;
  }
  std::string address;
  if (HostInfo::Instance().GetAddress(context.host, &address, &family) == 0) {
    context.address = address;
    context.family = family;
    return vutil::kOk;
  }
  if (RequestLookup(instance, context) != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "tcpmanager %p send DNS reuqest error, domain: %s instance: %p\n",
                    static_cast<void*>(this), context.host.c_str(), static_cast<void*>(instance));
    return vutil::kErrNameResolution;
  }
  // The worker may already have its answer, but ServeLookup needs the instance mutex held here, so
  // it finds kLookup in place.
  context.state = ContextState::kLookup;
  return vutil::kErrLookupPending;
}

// Called with the instance mutex held. Joins the client to a running lookup of the same host, or
// starts one.
int TCPManager::RequestLookup(vnet::aio::Instance* instance, TCPContext& context) {
  auto base = context.RunnerBase();
  if (!base.ok()) return base.error();
  // Held until the worker is started, so that LookupWorker cannot take the waiter list between the
  // search below and the insertion.
  vutil::MutexLock lock(lookupMutex_);
  if (context.lookupTimer == nullptr) {
    context.lookupTimer = event_new(base.value(), -1, 0, &TCPManager::LookupTimeoutCallback, argOf(context));
  }
  if (context.lookupTimer != nullptr) {
    timeval tv = toTimeval(kTcpLookupTimeoutMs);
    // Without an armed timer the lookup runs without a time-out.
    if (event_add(context.lookupTimer, &tv) != 0) context.FreeEventFinalized(context.lookupTimer);
  }
  auto it = lookups_.find(context.host);
  // The waiter holds just the address as a key. It does not keep the client alive, so ServeLookup
  // has to look it up again.
  Waiter waiter{instance};
  if (it != lookups_.end()) {
    // One worker serves every client waiting for the same host name.
    it->second.push_back(waiter);
    return vutil::kOk;
  }
  // Example: the first client asking for a host creates this entry and a worker; a second one
  // asking meanwhile is appended above, and the one worker serves both.
  lookups_[context.host].push_back(waiter);
  if (!StartWorker(context.host)) {
    context.FreeEventFinalized(context.lookupTimer);
    // The lock was held since the entry was made, so it contains this waiter alone and no other
    // client loses its place.
    lookups_.erase(context.host);
    vutil::logPrint(vutil::kLogError, kTag,
                    "tcpmanager %p error occurred in getAddressInfo function with requesting for %s returned "
                    "immediately, instance: %p\n",
                    static_cast<void*>(this), context.host.c_str(), static_cast<void*>(instance));
    return vutil::kErrNameResolution;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "tcpmanager: %p requesting DNS for %s\n", static_cast<void*>(this),
                  context.host.c_str());
  return vutil::kOk;
}

// False when the system cannot start another thread. The lock is held until the new thread is in
// the list, so JoinLookupWorkers cannot miss it.
bool TCPManager::StartWorker(const std::string& host) {
  vutil::MutexLock lock(workersMutex_);
  // Finished workers are joined here, so the list stays as long as the
  // lookups still running.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      // The flag is set as the thread's last step, so this join waits no longer than the thread
      // takes to exit.
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // Shared by the thread and its list entry, so it stays valid whichever of the two goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // The host is captured by value, because the caller passes a context's field, which a later
    // Connect may change while the lookup runs.
    std::thread thread([this, host, done] {
      vutil::platform::blockSigpipeOnThisThread();
      vutil::platform::setCurrentThreadName("AIO-lookup");
      LookupWorker(host);
      done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TCPManager::JoinLookupWorkers() {
  // The list is emptied under the lock but joined without it; a worker that needs workersMutex_
  // before it can end would otherwise be waited for forever.
  std::vector<Worker> workers;
  {
    vutil::MutexLock lock(workersMutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    // A thread cannot join itself, so a worker that finds its own entry here detaches it instead.
    if (worker.thread.joinable() && worker.thread.get_id() != std::this_thread::get_id()) {
      worker.thread.join();
    } else if (worker.thread.joinable()) {
      worker.thread.detach();
    }
  }
}

// Includes finished workers that the next StartWorker has not joined yet.
size_t TCPManager::LookupWorkerCount() {
  vutil::MutexLock lock(workersMutex_);
  return workers_.size();
}

// Body of a worker thread. Resolve's result code says whether the lookup worked; the address
// itself is read from the HostInfo cache by ServeLookup.
void TCPManager::LookupWorker(const std::string& host) {
  int32_t resolved = HostInfo::Instance().Resolve(host);
  std::vector<Waiter> waiters;
  {
    vutil::MutexLock lock(lookupMutex_);
    auto it = lookups_.find(host);
    if (it != lookups_.end()) {
      // List and entry are taken in one locked step: a client that came earlier is served here,
      // and one that comes later finds no entry and starts a lookup of its own.
      waiters = std::move(it->second);
      lookups_.erase(it);
    }
  }
  // Served without the lookup mutex: each takes its instance mutex.
  for (const auto& waiter : waiters) ServeLookup(waiter, host, resolved);
}

// Continues, on the worker thread, the attempt that Connect left pending. Connect has already
// returned kOk by now, so each failure from here on has to go through ReportError.
void TCPManager::ServeLookup(const Waiter& waiter, const std::string& host, int32_t resolved) {
  auto [context, instance] = CallbackTarget<TCPContext>::Of(FindTcpContext(waiter.key));
  // The client may have been released while the lookup ran.
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  context->FreeEventFinalized(context->lookupTimer);
  // Timed out, failed or closed meanwhile: a late answer starts nothing.
  if (context->state != ContextState::kLookup) return;
  if (resolved != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "tcpmanager %p getHostInfo[%s] error(%d)\n", static_cast<void*>(this),
                    host.c_str(), resolved);
    // The state is set before the report, so the user's callback already finds the attempt failed.
    context->state = ContextState::kFailed;
    instance->ReportError(vutil::kErrNameResolution, true);
    return;
  }
  std::string address;
  int32_t family = 0;
  if (HostInfo::Instance().GetAddress(host, &address, &family) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "tcpmanager %p get DNS success but can not use\n",
                    static_cast<void*>(this));
    context->state = ContextState::kFailed;
    instance->ReportError(vutil::kErrNameResolution, true);
    return;
  }
  context->address = address;
  context->family = family;
  int rc = ConnectToAddress(instance.get(), *context);
  if (rc != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "tcpClient %p connect %s:%d, ip: %s error after dns\n",
                    static_cast<void*>(instance.get()), host.c_str(), context->port, address.c_str());
    context->state = ContextState::kFailed;
    instance->ReportError(rc, true);
  }
}

// Starts the socket towards the context's address, with the instance mutex held by the caller. A
// failure of the address or of the connect call drops the bufferevent, so that later calls find no
// connection.
int TCPManager::ConnectToAddress(vnet::aio::Instance* instance, TCPContext& context) {
  auto base = context.RunnerBase();
  if (!base.ok()) return base.error();
  if (context.bufferEvent == nullptr) return vutil::kErrTransportSetup;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (Manager::MakeSockAddr(context.family, context.address, context.port, &address, &length) != vutil::kOk) {
    freeBufferEvent(context);
    return vutil::kErrNameResolution;
  }
  ArmConnectTimer(instance, context);
  // Returns 0 also while the connection is still in progress; the result comes to EventCallback.
  if (bufferevent_socket_connect(context.bufferEvent, reinterpret_cast<sockaddr*>(&address),
                                 static_cast<int>(length)) != 0) {
    // The socket error is read before the two frees below, which may change errno.
    int code = Manager::JudgeError(vutil::platform::lastSocketError(), vutil::kErrConnectStart);
    context.FreeEventFinalized(context.connectTimer);
    freeBufferEvent(context);
    return code;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "tcpClient %p connect %s:%d, ip: %s, fd: %d\n", static_cast<void*>(instance),
                  context.host.c_str(), context.port, context.address.c_str(), context.Descriptor());
  // Events of this attempt wait for the instance mutex held by the caller, so EventCallback finds
  // this state even if the socket connects at once.
  context.state = ContextState::kConnecting;
  return vutil::kOk;
}

// Limits the TCP connect and, called again from StartTls, the TLS handshake. A limit of 0 or less
// means none and removes a timer left from before.
void TCPManager::ArmConnectTimer(vnet::aio::Instance* instance, TCPContext& context) {
  auto* client = dynamic_cast<Client*>(instance);
  int64_t timeoutMs = 0;
  if (client != nullptr) {
    RecursiveMutexLock lock(client->Mutex());
    timeoutMs = client->connectTimeoutMs;
  }
  if (timeoutMs <= 0) {
    context.FreeEventFinalized(context.connectTimer);
    return;
  }
  auto base = context.RunnerBase();
  if (!base.ok()) return;
  if (context.connectTimer == nullptr) {
    context.connectTimer = event_new(base.value(), -1, 0, &TCPManager::ConnectTimeoutCallback, argOf(context));
    if (context.connectTimer == nullptr) return;
  }
  // Adding a pending timer again restarts it, so each address gets the full time. With 5000 ms and
  // two silent addresses the client hears of the failure after about 10000 ms.
  timeval tv = toTimeval(timeoutMs);
  // Not armed: the attempt runs without a connect time-out.
  if (event_add(context.connectTimer, &tv) != 0) context.FreeEventFinalized(context.connectTimer);
}

// Gives up the current address and connects to another one the cache knows. On kOk the callers
// must return at once, because state and bufferevent then belong to the new attempt. The
// comparison relies on the attempt states coming before kOpen in ContextState.
int TCPManager::TryNextAddress(vnet::aio::Instance* instance, TCPContext& context) {
  if (context.state.load() >= ContextState::kOpen) return vutil::kOk;
  auto& cache = HostInfo::Instance();
  cache.MarkAddress(context.host, context.address, false);
  std::string next;
  int32_t family = 0;
  // Asks whether another address is left. The value is used for the log; Connect below fetches its
  // address from the cache again.
  if (cache.NextAddress(context.host, &next, &family) != 0) return vutil::kErrNameResolution;
  vutil::logPrint(vutil::kLogDebug, kTag, "connect error try to connect with next valid ip, [%s]\n", next.c_str());
  return Connect(instance);
}

// The bytes are copied into the output buffer, so data may be reused on return, and the result
// counts bytes queued, not sent. While the connection is being made they wait in the buffer. Null
// data is accepted with length 0.
vutil::Result<int> TCPManager::Send(vnet::aio::Instance* instance, const char* data, int length) {
  using R = vutil::Result<int>;
  auto context = FindTcpContext(instance);
  if (!context) return R::Error(vutil::kErrNotConnected);
  RecursiveMutexLock lock(instance->Mutex());
  if (context->bufferEvent == nullptr) return R::Error(vutil::kErrNotConnected);
  if (length < 0 || (data == nullptr && length > 0)) return R::Error(vutil::kErrSendFailed);
  if (length == 0) return R::Ok(0);
  if (bufferevent_write(context->bufferEvent, data, static_cast<size_t>(length)) != 0) {
    return R::Error(vutil::kErrSendFailed);
  }
  return R::Ok(length);
}

vutil::Result<int> TCPManager::SendBuffer(vnet::aio::Instance* instance, evbuffer* buffer) {
  using R = vutil::Result<int>;
  auto context = FindTcpContext(instance);
  if (!context) return R::Error(vutil::kErrNotConnected);
  RecursiveMutexLock lock(instance->Mutex());
  if (context->bufferEvent == nullptr) return R::Error(vutil::kErrNotConnected);
  if (buffer == nullptr) return R::Error(vutil::kErrSendFailed);
  // Measured first, because the write moves the contents out of the caller's buffer.
  size_t length = evbuffer_get_length(buffer);
  if (bufferevent_write_buffer(context->bufferEvent, buffer) != 0) return R::Error(vutil::kErrSendFailed);
  // All bytes are queued; just the reported number is capped to fit an int.
  return R::Ok(length > INT_MAX ? INT_MAX : static_cast<int>(length));
}

int TCPManager::ApplyReadTimeout(vnet::aio::Instance* instance) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  auto* client = dynamic_cast<Client*>(instance);
  RecursiveMutexLock lock(instance->Mutex());
  // Stays 0, meaning no time-out, for an instance that is not a Client.
  int64_t timeoutMs = 0;
  if (client != nullptr) {
    RecursiveMutexLock clientLock(client->Mutex());
    timeoutMs = client->readTimeoutMs;
  }
  if (context->bufferEvent == nullptr) return vutil::kOk;
  if (timeoutMs <= 0) {
    bufferevent_set_timeouts(context->bufferEvent, nullptr, nullptr);
  } else if (context->state == ContextState::kOpen) {
    // Applied in kOpen alone, so that it does not interfere with the connect timer. A value set
    // earlier waits in the client until EventCallback calls this method on opening.
    timeval tv = toTimeval(timeoutMs);
    bufferevent_set_timeouts(context->bufferEvent, &tv, nullptr);
  }
  return vutil::kOk;
}

// Leaves the client's readTimeoutMs as it is, so a later ApplyReadTimeout brings the time-out
// back.
int TCPManager::ClearTimeouts(vnet::aio::Instance* instance) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  RecursiveMutexLock lock(instance->Mutex());
  if (context->bufferEvent != nullptr) bufferevent_set_timeouts(context->bufferEvent, nullptr, nullptr);
  return vutil::kOk;
}

// Takes over ssl whatever the outcome: the caller must not use or free it afterwards. On success
// the filter owns it and frees it together with the socket.
int TCPManager::StartTls(vnet::aio::Instance* instance, ssl_st* ssl) {
  auto context = FindTcpContext(instance);
  if (!context) {
    // SSL_free accepts null, so the failure paths need no check of their own.
    SSL_free(ssl);
    return vutil::kErrNoContext;
  }
  RecursiveMutexLock lock(instance->Mutex());
  auto base = context->RunnerBase();
  if (!base.ok()) {
    SSL_free(ssl);
    return base.error();
  }
  if (context->bufferEvent == nullptr || ssl == nullptr) {
    SSL_free(ssl);
    return vutil::kErrTransportSetup;
  }
  // Moves the connected socket to a bufferevent made for a TLS filter (see
  // kTlsSocketOptions); the plain one gives it up without closing it.
  const evutil_socket_t fd = bufferevent_getfd(context->bufferEvent);
  // Made before the old bufferevent is touched, so a failure here leaves the plain connection as
  // it was.
  bufferevent* socketEvent = fd < 0 ? nullptr : bufferevent_socket_new(base.value(), -1, kTlsSocketOptions);
  if (socketEvent == nullptr) {
    SSL_free(ssl);
    return vutil::kErrTransportSetup;
  }
  // Must come before the free, which would otherwise close the socket about to be reused. Bytes
  // still in the old bufferevent's buffers are dropped with it.
  bufferevent_setfd(context->bufferEvent, -1);
  freeBufferEvent(*context);
  bufferevent_setfd(socketEvent, fd);
  context->bufferEvent = socketEvent;
  ArmConnectTimer(instance, *context);
  bufferevent* filter = bufferevent_openssl_filter_new(base.value(), context->bufferEvent, ssl,
                                                       BUFFEREVENT_SSL_CONNECTING, kBufferEventOptions);
  if (filter == nullptr) {
    SSL_free(ssl);
    context->FreeEventFinalized(context->connectTimer);
    freeBufferEvent(*context);
    return vutil::kErrTransportSetup;
  }
  // The filter now owns the socket bufferevent, so freeing the filter frees both. Descriptor looks
  // beneath it for the socket.
  context->bufferEvent = filter;
  InstallCallbacks(*context);
  // Moves the state back from kOpen. The end of the handshake reaches EventCallback as another
  // connected event, so OnConnected runs a second time, now for the TLS connection.
  context->state = ContextState::kTlsHandshake;
  return vutil::kOk;
}

int TCPManager::SetReadHighWatermark(vnet::aio::Instance* instance, int bytes) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  RecursiveMutexLock lock(instance->Mutex());
  // Kept in the context as well, because InstallCallbacks applies it to each new bufferevent and
  // ReadInput compares against it.
  context->readHighWatermark = bytes > 0 ? bytes : kDefaultHighWatermark;
  if (context->bufferEvent != nullptr) {
    bufferevent_setwatermark(context->bufferEvent, EV_READ, 0, static_cast<size_t>(context->readHighWatermark));
  }
  return vutil::kOk;
}

int TCPManager::SetRemainedReadTiming(vnet::aio::Instance* instance, int64_t limitMs, int64_t delayMs) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  RecursiveMutexLock lock(instance->Mutex());
  context->remainedLimitMs = limitMs > 0 ? limitMs : 5000;
  // Used when the next re-offer is scheduled; a timer already pending keeps its old delay.
  context->reReadDelayMs = delayMs > 0 ? delayMs : 10;
  return vutil::kOk;
}

// ip and port are written on success and left unchanged on every error.
int TCPManager::GetLocalAddress(vnet::aio::Instance* instance, std::string& ip, int& port) {
  auto context = FindTcpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  RecursiveMutexLock lock(instance->Mutex());
  if (context->bufferEvent == nullptr) return vutil::kErrNoSocket;
  int fd = context->Descriptor();
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return vutil::kErrLocalAddress;
  // The IPv6 length also holds the shorter IPv4 text.
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return vutil::kErrLocalAddress;
    port = ntohs(in->sin_port);
  } else if (local.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return vutil::kErrLocalAddress;
    port = ntohs(in6->sin6_port);
  } else {
    return vutil::kErrLocalAddress;
  }
  ip = text;
  return vutil::kOk;
}

// ---- callbacks, on the runner thread ----

void TCPManager::EventCallback(bufferevent* bev, short events, void* arg) {
  // libevent restores the failed call's errno before a deferred callback;
  // read it before anything can change it.
  const int socketError = vutil::platform::lastSocketError();
  auto& self = Instance();
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  if (bev != context->bufferEvent) return;  // an attempt that was replaced
  // Remembered because the error code depends on the phase that failed, and TryNextAddress may
  // change the state.
  const ContextState before = context->state;
  if (events & BEV_EVENT_TIMEOUT) {
    vutil::logPrint(vutil::kLogDebug, kTag, "%s timeout, client: %p, event: %d\n",
                    (events & BEV_EVENT_READING) ? "reading" : "xx", static_cast<void*>(instance.get()), events);
    context->state = ContextState::kFailed;
    context->pendingError = vutil::kErrTimedOut;
  } else if (events & BEV_EVENT_EOF) {
    context->state = ContextState::kFailed;
    context->pendingError = vutil::kErrConnectionClosed;
  } else if (!(events & BEV_EVENT_CONNECTED)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Peer closed, client: %p, event: %d, socket error: %d/%s\n",
                    static_cast<void*>(instance.get()), events, socketError,
                    evutil_socket_error_to_string(socketError));
    // A result other than the fallback kErrConnectionBroken is kept as the final code, and no
    // further address is tried for it.
    int code = Manager::JudgeError(socketError, vutil::kErrConnectionBroken);
    if (code == vutil::kErrConnectionBroken && before < ContextState::kOpen) {
      // Once a new attempt runs, the code below must not mark it as failed.
      if (before == ContextState::kConnecting && self.TryNextAddress(instance.get(), *context) == vutil::kOk) return;
      code = before == ContextState::kConnecting     ? vutil::kErrConnectFailed
             : before == ContextState::kTlsHandshake ? vutil::kErrTlsHandshake
                                                     : vutil::kErrConnectSetup;
    } else if (code != vutil::kErrConnectionBroken) {
      vutil::logPrint(vutil::kLogError, kTag, "network abort, client: %p\n", static_cast<void*>(instance.get()));
    }
    context->state = ContextState::kFailed;
    context->pendingError = code;
  }
  if (context->state == ContextState::kFailed) {
    // Stops the timer so that it cannot report the same failure again as a time-out.
    context->FreeEventFinalized(context->connectTimer);
    // A failed next-address attempt may have dropped the bufferevent.
    size_t buffered =
        context->bufferEvent == nullptr ? 0 : evbuffer_get_length(bufferevent_get_input(context->bufferEvent));
    // Bytes that arrived before the failure are still owed to the user. pendingError stays set,
    // and ReadInput reports it once the input is empty or the stall limit has passed.
    if (buffered > 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "Error %d occured, but have remaining data %zu.client: %p\n",
                      context->pendingError, buffered, static_cast<void*>(instance.get()));
      // Delivered first; the read rules report the error.
      self.ReadInput(instance.get(), *context);
    } else {
      instance->ReportError(context->pendingError, true);
    }
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "%s connect ok, fd: %d, client: %p\n",
                  before == ContextState::kConnecting ? "tcp" : "ssl", context->Descriptor(),
                  static_cast<void*>(instance.get()));
  context->FreeEventFinalized(context->connectTimer);
  // Must precede ApplyReadTimeout, which sets a time-out in kOpen alone.
  context->state = ContextState::kOpen;
  HostInfo::Instance().MarkAddress(context->host, context->address, true);
  self.ApplyReadTimeout(instance.get());
  // Comes last because the instance may start TLS or close here, and nothing afterwards may
  // overwrite the state that leaves.
  instance->OnConnected();
}

// Delivers newly arrived input. reReading is false here, so an untouched delivery does not
// lengthen the re-offer delay.
void TCPManager::ReadCallback(bufferevent* bev, void* arg) {
  auto& self = Instance();
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  if (bev != context->bufferEvent) return;
  self.ReadInput(instance.get(), *context);
}

// Offers the whole input to the instance, removes what it consumed, and then finishes, fails or
// schedules another offer. EventCallback also uses it to empty the input of a failed connection,
// with pendingError holding the error to report.
void TCPManager::ReadInput(vnet::aio::Instance* instance, TCPContext& context) {
  if (context.bufferEvent == nullptr) return;
  evbuffer* input = bufferevent_get_input(context.bufferEvent);
  const size_t n = evbuffer_get_length(input);
  if (n == 0) return;
  // The stall clock runs from the last arrival of new bytes, not from the
  // first byte left unconsumed: a slow but steady peer is not stalled.
  if (n > context.heldBytes) context.remainedSinceMs = 0;
  // Read before the delivery. On the first offer it is 0, so the stall limit cannot end the
  // connection before a re-offer was made.
  const int64_t since = context.remainedSinceMs;
  auto read = instance->ReadOnce(context, n > INT_MAX ? INT_MAX : static_cast<int>(n));
  if (!read.ok()) {
    instance->ReportError(read.error(), true);
    return;
  }
  // The user may have closed the client from its callback.
  if (context.state == ContextState::kReleased || context.bufferEvent == nullptr) return;
  const int consumed = read.value();
  // OnRead copies without removing, so consumed bytes leave the input here and the rest is offered
  // again from its first byte.
  if (consumed > 0) evbuffer_drain(input, static_cast<size_t>(consumed));
  const size_t left = evbuffer_get_length(input);
  context.heldBytes = left;
  const int64_t now = vutil::steadyClockMs();
  // With a limit of 5000 ms and a clock started at 1000, an offer at 5999 schedules another one,
  // while one at 6000 with bytes left ends the connection.
  if (left == 0 || (since != 0 && now - since >= context.remainedLimitMs)) {
    // An error that was waiting for the input to empty takes precedence over kErrDataUnconsumed.
    if (context.pendingError != 0) {
      instance->ReportError(context.pendingError, true);
    } else if (left > 0) {
      context.pendingError = vutil::kErrDataUnconsumed;
      instance->ReportError(vutil::kErrDataUnconsumed, true);
    } else {
      context.remainedSinceMs = 0;
    }
    context.reReading = false;
    return;
  }
  if (consumed <= 0) {
    if (context.remainedSinceMs == 0) context.remainedSinceMs = now;
    if (context.reReading) {
      // Grows on re-offers alone: the first comes after 10 ms, and if it is left untouched the
      // next ones follow after 20 and 30 ms.
      context.reReadDelayMs += 10;
    } else if (left >= static_cast<size_t>(context.readHighWatermark) && context.pendingError == 0) {
      // The user is not keeping up and the buffer is full, so the socket is no longer read.
      // RemainedReadCallback turns reading on again.
      bufferevent_disable(context.bufferEvent, EV_READ);
    }
  } else {
    // Any consumption counts as progress: the clock stops and the delay returns to its shortest.
    context.remainedSinceMs = 0;
    context.reReadDelayMs = 10;
  }
  int rc = ScheduleRemainedRead(instance, context);
  if (rc != vutil::kOk) instance->ReportError(rc, true);
  context.reReading = false;
}

// Uses one timer per context. Adding it while pending moves it, so new arrivals do not pile up
// several re-offers.
int TCPManager::ScheduleRemainedRead(vnet::aio::Instance* instance, TCPContext& context) {
  auto base = context.RunnerBase();
  if (!base.ok()) return base.error();
  if (context.reReadTimer == nullptr) {
    context.reReadTimer = event_new(base.value(), -1, 0, &TCPManager::RemainedReadCallback, argOf(context));
    if (context.reReadTimer == nullptr) return vutil::kErrEventCreate;
  }
  timeval tv = toTimeval(context.reReadDelayMs);
  if (event_add(context.reReadTimer, &tv) != 0) {
    context.FreeEventFinalized(context.reReadTimer);
    return vutil::kErrTransportSetup;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "instance %p Read remained data after %d ms\n", static_cast<void*>(instance),
                  static_cast<int>(context.reReadDelayMs));
  return vutil::kOk;
}

void TCPManager::RemainedReadCallback(int, short, void* arg) {
  auto& self = Instance();
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  if (context->bufferEvent == nullptr) return;
  // An earlier delivery may have emptied the input since the timer was set.
  if (evbuffer_get_length(bufferevent_get_input(context->bufferEvent)) == 0) return;
  // Tells ReadInput that this is a repeat, which lengthens the delay if nothing is consumed again;
  // ReadInput clears it when it has handled the offer.
  context->reReading = true;
  self.ReadInput(instance.get(), *context);
  // The user may have closed the client during the offer, or an error report may have done so.
  if (context->state == ContextState::kReleased || context->bufferEvent == nullptr) return;
  const size_t left = evbuffer_get_length(bufferevent_get_input(context->bufferEvent));
  // Resumes reading below half the mark, not just under it, so reading does not switch on and off
  // with every few bytes. With the default of 67108864 it resumes once fewer than 33554432 bytes
  // are left. A connection with a pending error stays off.
  if (!(bufferevent_get_enabled(context->bufferEvent) & EV_READ) && context->pendingError == 0 &&
      2 * left < static_cast<size_t>(context->readHighWatermark)) {
    bufferevent_enable(context->bufferEvent, EV_READ);
  }
}

// No write watermark is set, so libevent calls this when the output buffer has been emptied into
// the socket or the TLS layer.
void TCPManager::WriteCallback(bufferevent* bev, void* arg) {
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  if (bev != context->bufferEvent) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "WriteCB, send data: %zu, pInstance: %p\n",
                  evbuffer_get_length(bufferevent_get_output(bev)), static_cast<void*>(instance.get()));
  instance->OnWritable();
}

void TCPManager::ConnectTimeoutCallback(int, short, void* arg) {
  auto& self = Instance();
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  const ContextState state = context->state;
  // The timer may fire just as the connection opens or fails; the state, read under the instance
  // mutex, decides which came first.
  if (state != ContextState::kConnecting && state != ContextState::kTlsHandshake) return;
  // Another address is tried for a silent TCP connect alone. A handshake that takes too long ends
  // the attempt.
  if (state == ContextState::kConnecting && self.TryNextAddress(instance.get(), *context) == vutil::kOk) return;
  context->state = ContextState::kFailed;
  instance->ReportError(vutil::kErrTimedOut, true);
}

// Ends the waiting but not the worker, which cannot be interrupted in its lookup. The waiter stays
// in lookups_, and ServeLookup drops the late answer because the state is no longer kLookup.
void TCPManager::LookupTimeoutCallback(int, short, void* arg) {
  auto [context, instance] = targetOf(arg);
  if (!instance) return;
  CallbackEntry entry(*instance, *context);
  if (!entry.live()) return;
  context->FreeEventFinalized(context->lookupTimer);
  if (context->state != ContextState::kLookup) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "GetAddressInfo timeout! client: %p\n", static_cast<void*>(instance.get()));
  context->state = ContextState::kFailed;
  instance->ReportError(vutil::kErrLookupTimedOut, true);
}

}  // namespace vnet::aio
