// TCPManager: the process-wide manager of every TCP and TLS client. It
// connects (through the name-server cache, with one lookup worker per host
// name), times out, moves on to a host's next address, reads, writes and
// puts the TLS filter over an open connection for SSLClient.
//
// Building it builds the runner pool, the name-server cache and the TLS
// library's set-up; createAioManagers builds it.
//
// Threads: the operations taking an Instance are called by the clients
// with their instance mutex held (they take it again: it is recursive).
// The bufferevent and timer callbacks run on the client's runner thread and
// take the instance mutex before they touch the context. Lookup workers run
// on threads of their own, tracked by the manager and joined by
// JoinLookupWorkers and by the manager's destruction, so that none outlives
// the library. The lookup mutex is never held while an instance mutex is
// taken.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_context.h"

struct bufferevent;
struct evbuffer;
struct ssl_st;

namespace vnet::aio {

// How long a name lookup may take before the client fails with kErrLookupTimedOut.
inline constexpr int64_t kTcpLookupTimeoutMs = 10000;

class TCPManager : public Manager {
 public:
  static TCPManager& Instance();

  // Joins every lookup worker (waiting for their lookups to end).
  ~TCPManager() override;

  // The context of instance when it is a TCP one.
  std::shared_ptr<TCPContext> FindTcpContext(const vnet::aio::Instance* instance);

  // Starts a connection attempt to the instance's host and port: a fresh
  // bufferevent, then the address from a literal, the cache, or a lookup
  // (success while the lookup is pending). kErrNoContext without a context.
  int Connect(vnet::aio::Instance* instance);
  // Queues bytes on the bufferevent: length, kErrNotConnected (no context or no
  // bufferevent) or kErrSendFailed.
  vutil::Result<int> Send(vnet::aio::Instance* instance, const char* data, int length);
  // Moves the whole content of buffer to the bufferevent: its length before
  // the call, or Send's errors.
  vutil::Result<int> SendBuffer(vnet::aio::Instance* instance, evbuffer* buffer);
  // Applies the client's readTimeoutMs to an open connection.
  int ApplyReadTimeout(vnet::aio::Instance* instance);
  // Removes the bufferevent's read and write time-outs.
  int ClearTimeouts(vnet::aio::Instance* instance);
  // Puts an OpenSSL filter in the connecting role over the open connection;
  // takes ssl (freed on failure). The connect time-out bounds the handshake.
  // kErrNoContext without a context, kErrTransportSetup when the filter cannot be made.
  int StartTls(vnet::aio::Instance* instance, ssl_st* ssl);
  int SetReadHighWatermark(vnet::aio::Instance* instance, int bytes);
  int SetRemainedReadTiming(vnet::aio::Instance* instance, int64_t limitMs, int64_t delayMs);
  int GetLocalAddress(vnet::aio::Instance* instance, std::string& ip, int& port);

  // Waits for every lookup worker to end. Tests, and the destructor.
  void JoinLookupWorkers() ZEL_EXCLUDES(workersMutex_);
  // Lookup workers that have not been joined yet (running or finished).
  size_t LookupWorkerCount() ZEL_EXCLUDES(workersMutex_);

 private:
  TCPManager();

  // A client waiting for a lookup, by its registry key: a client closed
  // meanwhile is not found again.
  struct Waiter {
    const vnet::aio::Instance* key = nullptr;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  int ResolveAndConnect(vnet::aio::Instance* instance, TCPContext& context);
  int RequestLookup(vnet::aio::Instance* instance, TCPContext& context) ZEL_EXCLUDES(lookupMutex_);
  void LookupWorker(const std::string& host) ZEL_EXCLUDES(lookupMutex_);
  void ServeLookup(const Waiter& waiter, const std::string& host, int32_t resolved);
  int ConnectToAddress(vnet::aio::Instance* instance, TCPContext& context);
  void ArmConnectTimer(vnet::aio::Instance* instance, TCPContext& context);
  int TryNextAddress(vnet::aio::Instance* instance, TCPContext& context);
  void ReadInput(vnet::aio::Instance* instance, TCPContext& context);
  int ScheduleRemainedRead(vnet::aio::Instance* instance, TCPContext& context);
  void InstallCallbacks(TCPContext& context);
  // Starts a tracked worker; false when the thread could not start.
  bool StartWorker(const std::string& host) ZEL_EXCLUDES(workersMutex_);

  static void ReadCallback(bufferevent* bev, void* arg);
  static void WriteCallback(bufferevent* bev, void* arg);
  static void EventCallback(bufferevent* bev, short events, void* arg);
  static void ConnectTimeoutCallback(int fd, short what, void* arg);
  static void LookupTimeoutCallback(int fd, short what, void* arg);
  static void RemainedReadCallback(int fd, short what, void* arg);

  vutil::Mutex lookupMutex_;
  std::unordered_map<std::string, std::vector<Waiter>> lookups_ ZEL_GUARDED_BY(lookupMutex_);

  vutil::Mutex workersMutex_;
  std::vector<Worker> workers_ ZEL_GUARDED_BY(workersMutex_);
};

}  // namespace vnet::aio
