// The two halves of every transport endpoint (TCP, TLS, UDP, UDT, QUIC).
//
// - Instance / Client: the user's side. A user holds it by shared ownership,
//   installs five callbacks and calls its operations on any thread. Every
//   public operation of a transport takes the instance mutex (recursive),
//   and every callback runs under it, so a callback may call back into the
//   same instance (send, close, clear callbacks) on its own thread.
// - InstanceContext: the network side (socket, libevent objects, connection
//   state), owned by the transport's Manager, keyed by the instance's
//   address. Its events run on the runner thread the instance was placed on
//   (runner_pool.h); they reach the instance only through a weak reference
//   upgraded for the length of one callback (CallbackEntry, below), so an
//   instance its users have released or closed is never called back.
//
// Callback threads: onError, onData, onWritable, onConnected and
// onBufferedData run on the instance's runner thread, except failures that a
// transport detects on another thread and reports at once (the TCP name
// lookup), and onConnected of UDP, which runs on the opening thread.
//
// Lock order in the network layer: instance mutex, then a manager's registry
// mutex, then the runner-pool mutex. No code takes an instance mutex while
// it holds a registry mutex, and an operation holding an instance mutex never
// waits for a running event callback of that instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/result.h"
#include "foundation/system_buffer.h"
#include "foundation/thread_annotations.h"
#include "net/aio/receive_buffer.h"
#include "net/aio/runner_pool.h"

struct event;
struct event_base;
struct timeval;

namespace vnet::aio {

class InstanceContext;

// ms as the time-out libevent takes.
timeval toTimeval(int64_t ms);

// A recursive mutex that clang's thread-safety analysis can follow. The
// analysis treats it as plain exclusive, which is what every function sees
// of it: re-entry happens only across a callback.
class ZEL_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ZEL_ACQUIRE() { m_.lock(); }
  void Unlock() ZEL_RELEASE() { m_.unlock(); }
  bool TryLock() ZEL_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

class ZEL_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ZEL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~RecursiveMutexLock() ZEL_RELEASE() { mutex_.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

// The five callbacks of a transport; an empty one is skipped.
struct InstanceCallbacks {
  // The transport failed or closed; code is negative.
  std::function<void(int code)> onError;
  // Bytes arrived; data[length] is a zero byte that is not counted. Returns
  // how many bytes the user consumed: the rest stays queued in the transport
  // and is offered again, with newer bytes, on the next delivery.
  std::function<int(const char* data, int length)> onData;
  // The transport can take more data (TCP: everything queued was written).
  std::function<void()> onWritable;
  // The connection is up (TLS: after the handshake).
  std::function<void()> onConnected;
  // Bytes were read into the instance's receive buffer at data (not yet
  // committed). Returns how many bytes the transport may drop from its own
  // input; the callback commits what it keeps.
  std::function<int(std::shared_ptr<vutil::container::SystemBuffer> buffer, char* data, int length)> onBufferedData;
};

// The user's side of a transport endpoint. Abstract; transports derive from
// Client.
class Instance {
 public:
  Instance();
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts a connection to host:port (how, and what host may be, is the
  // transport's). Success only means the attempt started: the outcome comes
  // through onConnected or onError.
  virtual int Connect(const std::string& host, int port) = 0;
  // Queues or sends bytes; the value is the number accepted.
  virtual vutil::Result<int> Send(const char* data, int length) = 0;
  // Gives the runner place back and drops the network side; always 0. A
  // closed instance cannot connect again.
  virtual int Close() = 0;
  // Under the mutex: empties the scratch buffer and, when all, the five
  // callbacks.
  virtual void ClearCallbacks(bool all);
  // Under the mutex: onConnected.
  virtual void OnConnected();

  // Under the mutex: replaces all five callbacks by copies (empty ones
  // included). Takes effect for the next callback; one already running
  // finishes with the callbacks it started with.
  void SetCallbacks(const InstanceCallbacks& callbacks) ZEL_EXCLUDES(mutex_);
  // ReportError, OnWritable and ReadOnce are what transports call inside a
  // CallbackEntry, with the mutex held already; they take it again.
  //
  // Under the mutex: logs the error, closes when needClose and autoClose are
  // both true (Close's status is dropped), then onError(code).
  void ReportError(int code, bool needClose);
  // Under the mutex: onWritable.
  void OnWritable();
  // One delivery of received bytes, called by a transport that has
  // maxLength bytes waiting (on the runner thread). Under the mutex:
  // - with a receive buffer, reader copies up to the ring's contiguous free
  //   space straight into it (maxLength does not limit this path); then
  //   onBufferedData decides what to commit and the value is its answer, or
  //   without that callback the bytes are committed and the value is their
  //   number. With no contiguous room the value is 0 and nothing is read.
  // - without one, reader copies up to maxLength bytes into the scratch
  //   buffer (created on first use: 32768 bytes growing to 8388608), which
  //   are handed to onData with a zero byte after them; the value is what
  //   onData consumed (0 without onData). kErrBufferInit when the scratch buffer
  //   cannot be made, kErrReceiveFailed when it cannot take maxLength + 1 bytes.
  // Errors of reader.OnRead pass through unchanged; a read of 0 bytes gives
  // 0. The transport drops exactly the value from its input.
  vutil::Result<int> ReadOnce(InstanceContext& reader, int maxLength);

  // The instance mutex: guards the fields below and every transport's own
  // fields; held around every callback.
  RecursiveMutex& Mutex() ZEL_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Sets the ring buffer the transport reads into (null: the scratch path).
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) ZEL_EXCLUDES(mutex_);
  std::shared_ptr<vutil::container::SystemBuffer> GetReceiveBuffer() ZEL_EXCLUDES(mutex_);

  // When false, ReportError never closes the transport. Written by users
  // right after installing callbacks, read by transports on any thread.
  std::atomic<bool> autoClose{true};

 protected:
  // Under the mutex: a snapshot of the callbacks, kept alive for one call.
  std::shared_ptr<const InstanceCallbacks> Callbacks() ZEL_REQUIRES(mutex_) { return callbacks_; }

  RecursiveMutex mutex_;

 public:
  // Host of the last Connect (TCP: without its URL scheme).
  std::string host ZEL_GUARDED_BY(mutex_);
  // Peer host text of the datagram transport.
  std::string remoteHost ZEL_GUARDED_BY(mutex_);
  // Port given to Connect; -1 before.
  int port ZEL_GUARDED_BY(mutex_) = -1;

 private:
  std::unique_ptr<ReceiveBuffer> scratchBuffer_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<const InstanceCallbacks> callbacks_ ZEL_GUARDED_BY(mutex_);
};

// An Instance with connect and read time-outs; the base of every transport
// client.
class Client : public Instance {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 5000;
  static constexpr int64_t kDefaultReadTimeoutMs = 5000;

  // Stores readTimeoutMs (transports that apply it also re-arm their timer).
  virtual void SetReadTimeout(int64_t ms) ZEL_EXCLUDES(mutex_);
  // How long received bytes may stay unconsumed; kErrNoNetworkRunner where unsupported.
  virtual int SetRemainedReadTiming(int64_t ms) = 0;
  // Most bytes buffered for reading; kErrNoNetworkRunner where unsupported.
  virtual int SetReadHighWatermark(int bytes) = 0;

  // Time allowed for a connection attempt; 0 or less: none.
  int64_t connectTimeoutMs ZEL_GUARDED_BY(mutex_) = kDefaultConnectTimeoutMs;
  // Longest silence on an open connection; 0 or less: none.
  int64_t readTimeoutMs ZEL_GUARDED_BY(mutex_) = kDefaultReadTimeoutMs;
};

// Where a context is in its life. The order means something: every state
// from kOpen on ends a connection attempt (no next address is tried), and
// kReleased, set by Manager::Unregister, is final.
enum class ContextState : int {
  kNew = 0,
  kLookup = 1,
  kConnecting = 2,
  kTlsHandshake = 3,
  kOpen = 5,
  kFailed = 6,
  kReleased = 7,
};

// The network-side state of one instance, owned by its manager's registry
// and by any callback running with it. Transports derive from it.
//
// Threads: the transport serialises its fields: user operations under the
// instance mutex, event callbacks on the runner thread. state and
// runnerIndex are atomic because the manager and other threads read and set
// them outside both.
class InstanceContext {
 public:
  InstanceContext();
  // Frees reReadTimer with finalisation (a callback already running
  // completes first) and closes socket when it is not -1.
  virtual ~InstanceContext();
  InstanceContext(const InstanceContext&) = delete;
  InstanceContext& operator=(const InstanceContext&) = delete;

  // Copies up to length received bytes into buffer: the count, or an error.
  virtual vutil::Result<int> OnRead(char* buffer, int length) = 0;
  // Takes reReadTimer out of its loop; when block, waits for a callback of
  // it running on another thread (never pass block while holding the
  // instance mutex). Transports extend it for their own events.
  virtual void Stop(bool block);
  // Frees reReadTimer. Transports extend it for their own events.
  virtual void Release();

  // The event base of the instance's runner, looked up by kind and index.
  // The context keeps a reference to the base from then on, so that the base
  // outlives the events the transport creates on it. Errors are those of
  // RunnerPool::GetRunner, and kErrNoNetworkRunner for a runner without a base.
  vutil::Result<event_base*> RunnerBase();
  // The instance, when it is still alive.
  std::shared_ptr<Instance> LockInstance() const;

  std::atomic<ContextState> state{ContextState::kNew};
  std::string runnerKind;
  // Signed form of Assign's index: -1 pool stopped, -2 runner failed to
  // start, -3 runner gone (the pool was cleared since the placement).
  std::atomic<int32_t> runnerIndex{-1};
  std::string host;
  std::string address;
  int port = -1;
  int family = 2;  // vutil::kAddressFamilyIPv4 or kAddressFamilyIPv6
  int socket = -1;
  event* reReadTimer = nullptr;
  int pendingError = 0;
  int64_t reReadDelayMs = 10;
  int64_t remainedLimitMs = 5000;
  int64_t remainedSinceMs = 0;
  int readHighWatermark = 67108864;
  bool reReading = false;
  std::weak_ptr<Instance> instance;  // set by Manager::Register
  // The instance's address, for log lines and registry keys only (never
  // dereferenced); set by Manager::Register.
  const Instance* instanceKey = nullptr;

  // Frees ev (when set) with event_free_finalize and sets it to null: a
  // callback of it already running completes first, and the memory goes once
  // libevent is done with it (logged at verbose level).
  void FreeEventFinalized(event*& ev);

  // Arms timer to fire once after ms, on the runner's base with callback
  // and the instance key as its argument, making it the first time. A timer
  // whose add fails is freed again. Returns 0, RunnerBase's error,
  // kErrEventCreate or kErrTransportSetup.
  int ArmTimer(event*& timer, void (*callback)(int, short, void*), int64_t ms);

  // A transport's Stop and Release for its own events, which mutex guards:
  // StopEvents reads them under mutex and takes them out of their loops
  // outside it (a callback being waited for may need it), as Stop does;
  // ReleaseEvents frees them under mutex and sets them to null.
  template <typename... Events>
  static void StopEvents(vutil::Mutex& mutex, bool block, Events**... events) {
    event* taken[sizeof...(events)];
    {
      vutil::MutexLock lock(mutex);
      size_t i = 0;
      ((taken[i++] = *events), ...);
    }
    DeleteEvents(taken, sizeof...(events), block);
  }
  template <typename... Events>
  static void ReleaseEvents(vutil::Mutex& mutex, Events**... events) {
    vutil::MutexLock lock(mutex);
    (FreeEvent(*events), ...);
  }

 private:
  static void DeleteEvents(event* const* events, size_t count, bool block);
  static void FreeEvent(event*& ev);

  vutil::Mutex baseMutex_;
  std::vector<std::shared_ptr<event_base>> bases_ ZEL_GUARDED_BY(baseMutex_);
};

// runnerIndex once the pool was cleared: GetRunner gives kErrRunnerNotFound.
inline constexpr int32_t kRunnerGoneIndex = -3;

// The context of an event and its instance as the transport's client type,
// both held for the length of one callback; empty when the context is gone
// or its instance was released (or is not a ClientType).
template <typename ContextType, typename ClientType = Instance>
struct CallbackTarget {
  std::shared_ptr<ContextType> context;
  std::shared_ptr<ClientType> client;

  static CallbackTarget Of(std::shared_ptr<ContextType> found) {
    if (!found) return {};
    auto client = std::dynamic_pointer_cast<ClientType>(found->LockInstance());
    if (!client) return {};
    return {std::move(found), std::move(client)};
  }
  explicit operator bool() const { return client != nullptr; }
};

// CallbackEntry: how every event callback of a transport begins (socket,
// timer and poll callbacks on the runner thread, lookup workers serving
// their waiters). Copy this shape for a new transport:
//
//   auto target = CallbackTarget<FooContext, FooClient>::Of(manager.FindFooContext(key));
//   if (!target) return;
//   CallbackEntry entry(*target.client, *target.context);
//   if (!entry.live()) return;
//   ... the callback's work, under the instance mutex ...
//
// Contract: the entry takes the instance mutex for its whole scope, then
// tells whether the context is still live, that is not ContextState::
// kReleased. A Close on another thread either ends before the callback
// takes the mutex (the context is then released and the callback must do
// nothing) or waits until the callback has returned; so a Close that has
// returned is never followed by a callback, and its caller may free what
// the callbacks reach. The target keeps the instance and the context
// alive meanwhile, so a user dropping its last reference does not destroy
// them under the callback.
//
// The instance's own operations (ReportError, OnWritable, ReadOnce, ...)
// take the same recursive mutex again; they are meant to be called inside
// an entry. Never wait inside an entry for another callback of the same
// instance.
class ZEL_SCOPED_CAPABILITY CallbackEntry {
 public:
  CallbackEntry(Instance& instance, const InstanceContext& context) ZEL_ACQUIRE(instance.Mutex())
      : mutex_(instance.Mutex()), context_(context) {
    mutex_.Lock();
  }
  ~CallbackEntry() ZEL_RELEASE() { mutex_.Unlock(); }
  CallbackEntry(const CallbackEntry&) = delete;
  CallbackEntry& operator=(const CallbackEntry&) = delete;

  // False once the context was released: the callback must return at once.
  bool live() const { return context_.state.load() != ContextState::kReleased; }

 private:
  RecursiveMutex& mutex_;
  const InstanceContext& context_;
};

}  // namespace vnet::aio
