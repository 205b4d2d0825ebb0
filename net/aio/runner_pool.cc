#include "net/aio/runner_pool.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "platform/signals.h"
#include "platform/socket_error.h"
#include "platform/thread_name.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "AIO";
}  // namespace

RunnerSpec makeSignalRunnerSpec() { return RunnerSpec{"signal", 64}; }
RunnerSpec makeStreamRunnerSpec() { return RunnerSpec{"stream", 200}; }

namespace {

// Frees a base whose loop has ended. Work may still wait in it: deferred
// bufferevent callbacks (each holds a reference on its bufferevent) and the
// finalisers of events freed since the last pass. event_base_free runs the
// finalisers but drops the deferred callbacks unrun, and the bufferevents
// they hold would never be freed; so the base runs its active callbacks
// first. Every transport context that used the base holds it and has freed
// its events before letting go, and bufferevent_free clears a bufferevent's
// callbacks, so only libevent's own bookkeeping runs here. Bounded, as a
// finaliser may activate another.
void drainAndFreeBase(event_base* base) {
  for (int pass = 0; pass < 8 && event_base_get_num_events(base, EVENT_BASE_COUNT_ACTIVE) > 0; ++pass) {
    event_base_loop(base, EVLOOP_NONBLOCK);
  }
  event_base_free(base);
}

}  // namespace

void initLibeventThreading() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

// One started thread with its base. A retired Loop may still be finishing
// while its Runner already runs a new one, so the quit flag and the wake-up
// belong to the Loop, not to the Runner.
struct Runner::Loop {
  std::shared_ptr<event_base> base;
  event* wake = nullptr;  // activated to break the loop from inside it
  std::atomic<bool> quit{false};
  std::thread thread;
  std::function<int(event_base*)> loopHook;
  vutil::threads::Semaphore backoff;
  std::string name;

  ~Loop() {
    if (thread.joinable()) {
      // Only reached when a retired loop was never handed to JoinRetired.
      RequestQuit();
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    if (wake != nullptr) event_free(wake);
  }

  // Asks the thread to leave its loop. event_base_loopbreak alone is lost
  // when the thread has not entered the loop yet (the loop clears the flag
  // on entry); an activated event is not, and breaks the loop from inside.
  void RequestQuit() {
    quit.store(true, std::memory_order_release);
    if (base) event_base_loopbreak(base.get());
    if (wake != nullptr) event_active(wake, EV_READ, 0);
    backoff.PostAll();
  }

  static void OnWake(evutil_socket_t, short, void* arg) {
    auto* loop = static_cast<Loop*>(arg);
    if (loop->quit.load(std::memory_order_acquire)) event_base_loopbreak(loop->base.get());
  }

  void Run() {
    vutil::platform::blockSigpipeOnThisThread();
    vutil::platform::setCurrentThreadName(name.c_str());
    while (!quit.load(std::memory_order_acquire)) {
      int r = loopHook ? loopHook(base.get()) : event_base_loop(base.get(), EVLOOP_NO_EXIT_ON_EMPTY);
      if (r >= 0 || quit.load(std::memory_order_acquire)) continue;
      int err = errno;
      vutil::logPrint(vutil::kLogWarning, kTag, "Runner %p event_base_loop break, return: %d. Err[%d: %s]\n",
                      static_cast<void*>(this), r, vutil::platform::mapSocketError(err), std::strerror(err));
      // A base that keeps failing would otherwise spin a core.
      backoff.WaitFor(kLoopFailureBackoffMs, [this] { return !quit.load(std::memory_order_acquire); });
    }
  }
};

Runner::Runner(RunnerPool& pool, std::string kind, uint64_t index)
    : pool_(pool), kind_(std::move(kind)), index_(index), name_("AIO-" + kind_ + "-" + std::to_string(index)) {}

Runner::~Runner() = default;

std::shared_ptr<event_base> Runner::EventBase() const {
  vutil::MutexLock lock(pool_.mutex_);
  return loop_ ? loop_->base : nullptr;
}

std::thread::id Runner::ThreadId() const {
  vutil::MutexLock lock(pool_.mutex_);
  return loop_ ? loop_->thread.get_id() : std::thread::id();
}

uint64_t Runner::ReleaseInstance() {
  vutil::MutexLock lock(pool_.mutex_);
  if (instanceCount_ > 0) --instanceCount_;
  if (instanceCount_ == 0 && !idle_) {
    idle_ = true;
    idleSinceMs_ = vutil::steadyClockMs();
  }
  return instanceCount_;
}

RunnerPool& RunnerPool::Instance() {
  static RunnerPool pool;
  return pool;
}

RunnerPool::RunnerPool() { initLibeventThreading(); }

RunnerPool::~RunnerPool() {
  StopAll();
  Clear();
  // libevent_global_shutdown is left out: managers and contexts that are
  // destroyed after the pool may still free their events.
}

int RunnerPool::StartRunner(Runner& runner) {
  if (runner.loop_) return vutil::kErrNoNetworkRunner;
  if (startHook_ && startHook_(runner.name_) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Runner %p [%s] start refused\n", static_cast<void*>(&runner),
                    runner.name_.c_str());
    return vutil::kErrNoNetworkRunner;
  }
  auto loop = std::make_shared<Runner::Loop>();
  event_config* config = event_config_new();
  event_base* base = nullptr;
  if (config != nullptr) {
    event_config_set_flag(config, EVENT_BASE_FLAG_STARTUP_IOCP);
    event_config_set_num_cpus_hint(config, 1);
    base = event_base_new_with_config(config);
    event_config_free(config);
  }
  if (base == nullptr) {
    vutil::logPrint(vutil::kLogWarning, kTag, "Not support the feature when new event base, Runner %p\n",
                    static_cast<void*>(&runner));
    base = event_base_new();
  }
  if (base == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "Create event base error, Runner %p\n", static_cast<void*>(&runner));
    return vutil::kErrNoNetworkRunner;
  }
  // The last reference goes after the loop thread has ended: the thread
  // holds one while it loops.
  loop->base = std::shared_ptr<event_base>(base, &drainAndFreeBase);
  loop->wake = event_new(base, -1, 0, &Runner::Loop::OnWake, loop.get());
  if (loop->wake == nullptr) return vutil::kErrNoNetworkRunner;
  loop->loopHook = loopHook_;
  loop->name = runner.name_;
  try {
    // The thread holds the Loop, so a thread left to finish on its own
    // (JoinRetired on itself) keeps its base until it ends.
    loop->thread = std::thread([loop] { loop->Run(); });
  } catch (const std::system_error&) {
    return vutil::kErrNoNetworkRunner;
  }
  runner.loop_ = std::move(loop);
  return vutil::kOk;
}

void RunnerPool::RetireLoop(Runner& runner) {
  if (runner.loop_) {
    runner.loop_->RequestQuit();
    retired_.push_back(std::move(runner.loop_));
    runner.loop_.reset();
  }
  runner.instanceCount_ = 0;
  runner.idle_ = false;
  runner.idleSinceMs_ = 0;
  runner.state_ = kRunnerNotRunning;
}

uint64_t RunnerPool::Assign(const RunnerSpec& runnerSpec) {
  vutil::MutexLock lock(mutex_);
  if (stopping_) return kStoppedIndex;
  auto& list = runners_[runnerSpec.kind];
  const int64_t now = vutil::steadyClockMs();
  Runner* chosen = nullptr;
  for (auto& runner : list) {
    if (runner->state_ == kRunnerStopRequested) {
      // Its thread ends now; the join waits until no lock is held.
      RetireLoop(*runner);
      vutil::logPrint(vutil::kLogDebug, kTag, "Runner %p [%s]Stop thread in VXAIOthread!\n",
                      static_cast<void*>(runner.get()), runner->name_.c_str());
    }
    if (chosen == nullptr) {
      if (runner->instanceCount_ < runnerSpec.maxInstancesPerRunner) chosen = runner.get();
    } else if (runner->state_ == kRunnerRunning && runner->idle_ && now - runner->idleSinceMs_ > kRunnerIdleRetireMs) {
      runner->state_ = kRunnerStopRequested;
      vutil::logPrint(vutil::kLogDebug, kTag, "Runner %p [%s]Stop event_base loop in VXAIOthread !\n",
                      static_cast<void*>(runner.get()), runner->name_.c_str());
    }
  }
  if (chosen == nullptr) {
    list.push_back(std::make_shared<Runner>(*this, runnerSpec.kind, list.size()));
    chosen = list.back().get();
    vutil::logPrint(vutil::kLogDebug, kTag, "Runner %p [%s] create, Instance num: %zu\n", static_cast<void*>(chosen),
                    chosen->name_.c_str(), static_cast<size_t>(0));
  }
  if (chosen->state_ == kRunnerNotRunning) {
    if (StartRunner(*chosen) != vutil::kOk) {
      vutil::logPrint(vutil::kLogError, kTag, "[%s]start runner %p failed, Instance num: %zu\n", chosen->name_.c_str(),
                      static_cast<void*>(chosen), static_cast<size_t>(chosen->instanceCount_));
      // Nothing is counted on a runner that does not run; the next placement
      // tries to start it again.
      return kStartFailedIndex;
    }
  }
  ++chosen->instanceCount_;
  chosen->idle_ = false;
  chosen->idleSinceMs_ = 0;
  chosen->state_ = kRunnerRunning;
  return chosen->index_;
}

vutil::Result<std::shared_ptr<Runner>> RunnerPool::GetRunner(const std::string& kind, int64_t index) {
  using R = vutil::Result<std::shared_ptr<Runner>>;
  if (index == static_cast<int64_t>(kStoppedIndex)) return R::Error(vutil::kErrPoolStopped);
  if (index == static_cast<int64_t>(kStartFailedIndex)) return R::Error(vutil::kErrNoNetworkRunner);
  vutil::MutexLock lock(mutex_);
  auto it = runners_.find(kind);
  if (it == runners_.end() || index < 0 || static_cast<uint64_t>(index) >= it->second.size()) {
    return R::Error(vutil::kErrRunnerNotFound);
  }
  const auto& runner = it->second[static_cast<size_t>(index)];
  if (runner->state_ != kRunnerRunning || !runner->loop_) return R::Error(vutil::kErrRunnerNotFound);
  return R::Ok(runner);
}

void RunnerPool::JoinRetired() {
  std::vector<std::shared_ptr<Runner::Loop>> loops;
  {
    vutil::MutexLock lock(mutex_);
    loops.swap(retired_);
  }
  for (auto& loop : loops) {
    if (!loop->thread.joinable()) continue;
    if (loop->thread.get_id() == std::this_thread::get_id()) {
      // A runner's own callback placed a client: its loop ends once the
      // callback returns, and the thread's reference frees the base then.
      loop->thread.detach();
    } else {
      loop->thread.join();
    }
  }
}

void RunnerPool::StopAll() {
  vutil::MutexLock lock(mutex_);
  stopping_ = true;
  for (auto& [kind, list] : runners_) {
    for (auto& runner : list) {
      if (runner->loop_) runner->loop_->RequestQuit();
      runner->state_ = kRunnerStopRequested;
    }
  }
}

void RunnerPool::Clear() {
  {
    vutil::MutexLock lock(mutex_);
    for (auto& [kind, list] : runners_) {
      for (auto& runner : list) RetireLoop(*runner);
    }
    runners_.clear();
  }
  JoinRetired();
}

void RunnerPool::Restart() {
  vutil::MutexLock lock(mutex_);
  stopping_ = false;
}

bool RunnerPool::IsStopped() const {
  vutil::MutexLock lock(mutex_);
  return stopping_;
}

std::vector<RunnerPool::RunnerSnapshot> RunnerPool::SnapshotForTesting(const std::string& kind) const {
  vutil::MutexLock lock(mutex_);
  std::vector<RunnerSnapshot> out;
  auto it = runners_.find(kind);
  if (it == runners_.end()) return out;
  for (const auto& runner : it->second) {
    RunnerSnapshot s;
    s.name = runner->name_;
    s.state = runner->state_;
    s.instanceCount = runner->instanceCount_;
    s.hasThread = runner->loop_ && runner->loop_->thread.joinable();
    s.hasEventBase = runner->loop_ && runner->loop_->base;
    out.push_back(std::move(s));
  }
  return out;
}

void RunnerPool::SetStartHookForTesting(std::function<int(const std::string&)> hook) {
  vutil::MutexLock lock(mutex_);
  startHook_ = std::move(hook);
}

void RunnerPool::SetLoopHookForTesting(std::function<int(event_base*)> hook) {
  vutil::MutexLock lock(mutex_);
  loopHook_ = std::move(hook);
}

}  // namespace vnet::aio
