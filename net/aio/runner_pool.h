// RunnerPool: the event-loop threads ("runners") that carry every socket of
// the library.
//
// A runner is one libevent event base and one thread that loops it, named
// "AIO-" + kind + "-" + index ("AIO-signal-0"). When a transport client is
// created its manager asks the pool once for a place (Assign); every later
// operation of the client looks the runner up again by kind and index
// (GetRunner) and creates its libevent objects on that runner's base, so all
// of the client's callbacks run on the runner's thread.
//
// Placement: the first runner of the kind, in index order, that is running
// or startable and carries fewer than maxInstancesPerRunner instances takes
// the new instance; when none has room a new runner is appended. A runner
// that has been empty for more than kRunnerIdleRetireMs (12000 ms, read from
// vutil::steadyClockMs) is marked for retirement by a later placement that
// lands on a lower index, and stopped by the placement after that; it is
// started again under the same index and name when it is chosen later.
// Threads being retired are never joined under a lock: they are handed to
// JoinRetired, which Manager::Register calls once its registry mutex is
// released, so a late callback waiting for a lock cannot deadlock the join.
//
// Stopping: StopAll refuses new placements (Assign gives kStoppedIndex and
// GetRunner then kErrPoolStopped) and breaks every loop; Clear joins and drops every
// runner. Restart (from createAioManagers) clears the stopped state, and the
// runners come back on demand under the same names.
//
// Every runner thread blocks SIGPIPE in its own signal mask before looping,
// and evthread_use_pthreads() runs once before the first event base.
//
// Threads: every member may be called from any thread, including a runner
// thread inside a callback. Lock order: a transport's instance mutex, then a
// manager's registry mutex, then the pool mutex; the pool calls nothing that
// takes another lock of the library while holding its own.
//
// Ownership: the pool owns its runners; GetRunner hands out shared
// references so that a runner object outlives a Clear that races with its
// user. An event base is held by shared ownership as well: a transport
// context that keeps the base (InstanceContext::RunnerBase) keeps it alive
// until its own events are freed, even when the runner was joined meanwhile.
// The last reference runs what the base still has queued (deferred
// bufferevent callbacks, finalisers) before freeing it, so that no
// bufferevent freed late is left behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/result.h"
#include "foundation/thread_annotations.h"

struct event_base;

namespace vnet::aio {

// The place request every transport Create receives.
struct RunnerSpec {
  std::string kind;                     // runners of different kinds are never shared
  uint64_t maxInstancesPerRunner = 64;  // most instances one runner carries
};

// {"signal", 64}: the runners of every signalling, cloud and P2P-control
// transport.
RunnerSpec makeSignalRunnerSpec();
// {"stream", 200}: the runners of the media stream carriers.
RunnerSpec makeStreamRunnerSpec();

// Assign's answer when the pool is stopped; as a signed context index, -1.
inline constexpr uint64_t kStoppedIndex = ~uint64_t{0};
// Assign's answer when the chosen runner could not be started (nothing is
// counted on it); as a signed context index, -2. GetRunner gives kErrNoNetworkRunner.
inline constexpr uint64_t kStartFailedIndex = ~uint64_t{0} - 1;
// Longest time an empty runner is kept before a placement marks it.
inline constexpr int64_t kRunnerIdleRetireMs = 12000;
// Pause after a failed pass of an event loop, so a broken base cannot spin.
inline constexpr int64_t kLoopFailureBackoffMs = 10;

// Runner states.
inline constexpr int kRunnerRunning = 0;
inline constexpr int kRunnerStopRequested = 1;
inline constexpr int kRunnerNotRunning = 2;

class RunnerPool;

// One loop thread. Its members other than the constant name are guarded by
// the pool mutex; the pool is the only writer.
class Runner {
 public:
  Runner(RunnerPool& pool, std::string kind, uint64_t index);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // "AIO-" + kind + "-" + index, fixed at creation.
  const std::string& Name() const { return name_; }
  uint64_t Index() const { return index_; }

  // The base the runner's thread loops; null while the runner is not running
  // (never started, failed to start, or joined).
  std::shared_ptr<event_base> EventBase() const;
  // The runner thread's id while it runs, else a default id.
  std::thread::id ThreadId() const;

  // One instance left the runner: the count falls by one (never below 0) and,
  // reaching 0, the runner's idle time starts. Returns the new count.
  uint64_t ReleaseInstance();

 private:
  friend class RunnerPool;
  struct Loop;  // one started thread with its base

  RunnerPool& pool_;
  const std::string kind_;
  const uint64_t index_;
  const std::string name_;

  // All guarded by the pool mutex (RunnerPool::mutex_).
  uint64_t instanceCount_ = 0;
  int state_ = kRunnerNotRunning;
  bool idle_ = false;        // the count fell to 0 and has stayed there
  int64_t idleSinceMs_ = 0;  // steady ms when it fell to 0
  std::shared_ptr<Loop> loop_;
};

class RunnerPool {
 public:
  // The process's pool, built on first use (evthread_use_pthreads runs then)
  // and kept until exit, when it stops and joins every runner.
  static RunnerPool& Instance();

  ~RunnerPool();
  RunnerPool(const RunnerPool&) = delete;
  RunnerPool& operator=(const RunnerPool&) = delete;

  // Places one new instance on a runner of runnerSpec's kind and returns the
  // runner's index; kStoppedIndex while the pool is stopped, and
  // kStartFailedIndex when the runner chosen could not be started. A caller
  // holding no lock calls JoinRetired afterwards (Manager::Register does).
  uint64_t Assign(const RunnerSpec& runnerSpec) ZEL_EXCLUDES(mutex_);

  // The runner at index of kind. index is a context's signed index:
  // -1 (kStoppedIndex) -> kErrPoolStopped; -2 (kStartFailedIndex) -> kErrNoNetworkRunner;
  // no runner list for the kind, an index past its end, or a runner that is
  // not running (stopping, joined) -> kErrRunnerNotFound.
  vutil::Result<std::shared_ptr<Runner>> GetRunner(const std::string& kind, int64_t index) ZEL_EXCLUDES(mutex_);

  // Joins the threads of runners retired by earlier placements. Never called
  // with a registry or pool lock held. A runner thread that would join
  // itself lets its own thread finish on its own instead.
  void JoinRetired() ZEL_EXCLUDES(mutex_);

  // Refuses further placements and asks every loop to end; does not wait.
  void StopAll() ZEL_EXCLUDES(mutex_);
  // Ends, joins and deletes every runner (outside the pool mutex) and
  // empties the pool. The stopped state keeps its value.
  void Clear() ZEL_EXCLUDES(mutex_);
  // Clears the stopped state: placements work again, runners restart under
  // the same names. Called by createAioManagers.
  void Restart() ZEL_EXCLUDES(mutex_);
  bool IsStopped() const ZEL_EXCLUDES(mutex_);

  // ---- tests only ----

  struct RunnerSnapshot {
    std::string name;
    int state = kRunnerNotRunning;
    uint64_t instanceCount = 0;
    bool hasThread = false;  // a loop thread exists (running or not yet joined)
    bool hasEventBase = false;
  };
  // The kind's runners in index order.
  std::vector<RunnerSnapshot> SnapshotForTesting(const std::string& kind) const ZEL_EXCLUDES(mutex_);
  // Runs before each Runner start with the runner's name; a non-zero answer
  // makes that start fail as a failed thread start would. Empty: no hook.
  void SetStartHookForTesting(std::function<int(const std::string& name)> hook) ZEL_EXCLUDES(mutex_);
  // Replaces event_base_loop for runners started afterwards (for example one
  // that fails at once, to show the back-off). Empty: the real loop.
  void SetLoopHookForTesting(std::function<int(event_base*)> hook) ZEL_EXCLUDES(mutex_);

 private:
  friend class Runner;
  RunnerPool();

  // Starts runner's thread and base; kErrNoNetworkRunner on failure.
  int StartRunner(Runner& runner) ZEL_REQUIRES(mutex_);
  // Asks runner's loop to end and moves it to retired_.
  void RetireLoop(Runner& runner) ZEL_REQUIRES(mutex_);

  mutable vutil::Mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Runner>>> runners_ ZEL_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Runner::Loop>> retired_ ZEL_GUARDED_BY(mutex_);
  bool stopping_ ZEL_GUARDED_BY(mutex_) = false;
  std::function<int(const std::string&)> startHook_ ZEL_GUARDED_BY(mutex_);
  std::function<int(event_base*)> loopHook_ ZEL_GUARDED_BY(mutex_);
};

// Switches libevent to pthreads locking; idempotent, done by the pool's
// construction before any base exists. Callable from any thread.
void initLibeventThreading();

}  // namespace vnet::aio
