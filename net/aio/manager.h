// Manager: the registry of one transport kind (TCP, UDP, UDT, QUIC), mapping
// each Instance to its InstanceContext and placing it on a runner; and the
// start and stop of the whole network layer.
//
// Every transport manager derives from Manager and is a process-wide,
// lazily built singleton. Constructing one builds the runner pool and joins
// the process's list of live managers, which destroyAioManagers stops.
//
// Threads: every member may be called from any thread. The registry mutex
// is held only inside Register, Unregister and FindContext and while StopAll
// takes its references; callbacks look their context up with FindContext
// and work on the shared reference without the mutex. Lock order: instance
// mutex, then registry mutex, then runner-pool mutex; a registry mutex is
// never held while an instance mutex is taken.
//
// Ownership: the registry owns one reference to each context; callbacks
// hold another for their duration, so a context is destroyed when the last
// of them goes (at once on Unregister, or when a running callback ends).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"
#include "net/aio/runner_pool.h"
#include "platform/socket.h"

namespace vnet::aio {

class Manager {
 public:
  Manager();
  // Empties the registry and leaves the list of live managers.
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Registers context for instance and places it on a runner of runnerSpec's
  // kind: an instance takes its place when it is created, not when it
  // connects. A null context is logged and nothing happens; an instance
  // already registered keeps its first context. Runners retired by the
  // placement are joined after the registry mutex is released. Called by
  // every transport's Create, without the instance mutex.
  void Register(const std::shared_ptr<Instance>& instance, const std::shared_ptr<InstanceContext>& context,
                const RunnerSpec& runnerSpec) ZEL_EXCLUDES(mutex_);
  // Marks the context ContextState::kReleased, drops it from the registry and
  // frees its runner place. Always 0, also for an instance that was never
  // registered. Called by every transport's Close and destructor.
  int Unregister(const Instance* instance) ZEL_EXCLUDES(mutex_);
  std::shared_ptr<InstanceContext> FindContext(const Instance* instance) ZEL_EXCLUDES(mutex_);
  // Stops (blocking) and releases every registered context, outside the
  // registry mutex; the contexts stay registered but lose their runner
  // (runnerIndex becomes kRunnerGoneIndex, so later operations get
  // kErrRunnerNotFound). The user of each transport that was looking its
  // host up, connecting or open is told once, under the instance mutex:
  // onError(kErrPoolStopped), the transport not closed and its state
  // ContextState::kFailed. Never called on a runner thread or with an instance
  // mutex held.
  void StopAll() ZEL_EXCLUDES(mutex_);

  size_t ContextCount() const ZEL_EXCLUDES(mutex_);

  // The library's code for a socket error number of platform/socket_error.h
  // (what lastSocketError gives): network down, unreachable or connection
  // aborted kErrNetworkDown; connection reset kErrConnectionClosed; any other defaultCode.
  // Logs the number at warning level.
  static int JudgeError(int socketError, int defaultCode);

  // Fills *address and *length for the library family (2 IPv4, 23 IPv6):
  // ip parsed into the address (an empty ip is the any-address; a text that
  // does not parse leaves the address part as the caller passed it, so pass
  // a zeroed record), port in network byte order, length 16 or 28. Any other
  // family: logged, kErrAddressFamily.
  static int MakeSockAddr(int family, const std::string& ip, int port, sockaddr_storage* address, socklen_t* length);

 private:
  mutable vutil::Mutex mutex_;
  std::unordered_map<const Instance*, std::shared_ptr<InstanceContext>> contexts_ ZEL_GUARDED_BY(mutex_);
};

// Starts the network layer: builds the runner pool, clears a stopped state
// left by destroyAioManagers (runners come back under the same names), and
// builds every manager added with addAioManagerBuilder, in the order added.
// Callable from any thread but a runner thread; idempotent.
void createAioManagers();
// Stops the network layer: RunnerPool::StopAll, then StopAll of every live
// manager in the order they were built, then RunnerPool::Clear. The managers
// and their registries stay; clients created before fail with kErrRunnerNotFound,
// clients created before the next createAioManagers with kErrPoolStopped. Never call
// it on a runner thread or with an instance mutex held.
void destroyAioManagers();
// A transport's singleton accessor, called by createAioManagers so that its
// manager (and what its construction sets up) exists before first use.
// Managers not added are built on their first use instead.
void addAioManagerBuilder(void (*build)());

// The socket helpers of the transports.
using vutil::platform::closeSocket;
using vutil::platform::setNonBlocking;

}  // namespace vnet::aio
