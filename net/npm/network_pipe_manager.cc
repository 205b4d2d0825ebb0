/*
 * Runs all network pipes on one thread. Public calls do not touch a pipe themselves: they wrap
 * their arguments in a message, push it to a queue and return, and the thread takes the messages
 * in turn, runs the pipes and the P2P context, then sleeps until the nearest deadline or a
 * wake-up. The state moves from idle to running, through the two stopping steps to finished, and
 * Join brings it back to idle. The client info and user parameters are read from other threads, so
 * they have a mutex of their own.
 */
#include "net/npm/network_pipe_manager.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/npm/log_service_hook.h"
#include "net/npm/npm_errors.h"
#include "platform/thread_name.h"

namespace vnet::npm {

namespace {

constexpr const char* kTag = "npm";

std::thread startStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

NetworkPipeManager& NetworkPipeManager::GetInstance() {
  // A function-local static is constructed once even when several threads arrive together. This
  // does not start the thread; Start must still be called.
  static NetworkPipeManager instance(Parts{});
  return instance;
}

NetworkPipeManager::NetworkPipeManager(Parts parts)
    : semaphore_(vutil::threads::makeSemaphore()),
      startThread_(parts.startThread ? std::move(parts.startThread) : startStdThread),
      clientInfo_(provisionalClientInfo()),
      p2p_(parts.p2pContext ? std::move(parts.p2pContext) : makeDefaultP2PContext()),
      natDetector_(parts.natDetector ? std::move(parts.natDetector) : makeDefaultNatDetector()),
      natType_(parts.natType),
      activityLog_(parts.activityLog ? parts.activityLog : &statisticsActivityLog()),
      pipes_(parts.pipeListCapacity) {
  // The queue and the P2P context signal the same semaphore, so the thread can sleep in one place
  // and be woken by either.
  queue_.SetDataSignal(semaphore_);
  p2p_->SetCondMutex(semaphore_, true);
  {
    vutil::MutexLock lock(recordsMutex_);
    p2p_->SetClientInfo(clientInfo_);
  }
  // If no activity log was passed in, the initializer above has already created the service; with
  // a passed one, this call creates it.
  ensureStatisticsLogService();
}

NetworkPipeManager::~NetworkPipeManager() {
  // The order matters: the thread calls into the P2P context until it has been joined, so the
  // context is stopped last.
  Stop();
  Join();
  p2p_->StopThread();
}

int32_t NetworkPipeManager::Start() {
  vutil::MutexLock lock(lifecycleMutex_);
  int32_t idle = kIdle;
  // Only the step from idle succeeds, so a second Start fails, and so does one after a stop that
  // has not been followed by Join.
  if (!state_.compare_exchange_strong(idle, kRunning, std::memory_order_acq_rel)) return kErrPipeManagerStart;
  try {
    thread_ = startThread_([this] { ThreadBody(); });
  } catch (const std::system_error&) {
    vutil::logPrint(vutil::kLogError, kTag, "Create pipe manager thread error\n");
    // Back to idle, so that a later Start can try again.
    state_.store(kIdle, std::memory_order_release);
    return kErrPipeManagerStart;
  }
  // A starter supplied through Parts may return an empty thread instead of throwing.
  if (!thread_.joinable()) {
    vutil::logPrint(vutil::kLogError, kTag, "Create pipe manager thread error\n");
    state_.store(kIdle, std::memory_order_release);
    return kErrPipeManagerStart;
  }
  return 0;
}

void NetworkPipeManager::Stop() {
  int32_t running = kRunning;
  // Does nothing unless the manager is running. The state changes before the post, so the woken
  // thread sees the request; without the post it could sleep on for up to kMaxWaitMs.
  if (state_.compare_exchange_strong(running, kStopRequested, std::memory_order_acq_rel)) semaphore_->PostAll();
}

void NetworkPipeManager::Join() {
  // Tested before the mutex is taken, since a thread cannot join itself.
  if (threadId_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    vutil::logPrint(vutil::kLogError, kTag, "Join called on the pipe manager thread itself; ignored\n");
    return;
  }
  vutil::MutexLock lock(lifecycleMutex_);
  // The thread leaves its loop only after a stop, so Join without Stop keeps waiting, and it holds
  // the lifecycle mutex meanwhile, which blocks Start.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread();
  threadId_.store(std::thread::id(), std::memory_order_release);
  state_.store(kIdle, std::memory_order_release);
}

void NetworkPipeManager::ThreadBody() {
  threadId_.store(std::this_thread::get_id(), std::memory_order_release);
  vutil::platform::setCurrentThreadName("pipeManager");
  // Relies on the numeric order of the states: the two stopping steps lie between kRunning and
  // kFinished, so the loop goes on while pipes wind down.
  while (state_.load(std::memory_order_acquire) < kFinished) {
    Execute();
    p2p_->Process();
    // With 40 ms from the context and 200 ms from the pipes the wait is 40, provided kMaxWaitMs is
    // not smaller.
    const int64_t wait = std::min({p2p_->GetNextTimeout(), GetNextTimeout(), kMaxWaitMs});
    // Once a stop is requested the thread no longer sleeps, and passes follow each other until the
    // last pipe is gone.
    if (state_.load(std::memory_order_acquire) == kRunning && wait > 0) {
      // Re-examined under the semaphore's mutex, so that a message or a
      // context wake-up that arrived after the deadline was computed is not
      // slept through.
      semaphore_->WaitUntil(vutil::steadyClockMs() + wait, [this] {
        return state_.load(std::memory_order_acquire) == kRunning && queue_.Size() == 0 && p2p_->GetNextTimeout() > 0;
      });
    }
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe manager thread stopped\n");
}

void NetworkPipeManager::Execute() {
  const int32_t state = state_.load(std::memory_order_acquire);
  if (state > kRunning) {
    if (state == kFinished) return;
    if (PipeCount() == 0) {
      state_.store(kFinished, std::memory_order_release);
      vutil::logPrint(vutil::kLogDebug, kTag, "execute will be finished\n");
      return;
    }
    if (state == kStopRequested) {
      // Runs once per stop, because the state moves on right after it; later passes only let the
      // pipes finish.
      for (size_t i = 0; i < pipes_.size(); ++i) pipes_.at(i)->StopAll();
      state_.store(kStoppingPipes, std::memory_order_release);
    }
  }

  // The limit keeps a long queue from holding up the pipes. Messages left over make GetNextTimeout
  // return 0, so the next pass follows at once.
  for (int taken = 0; taken < kPerPassLimit && queue_.Size() > 0; ++taken) {
    std::shared_ptr<vutil::container::Message> message;
    if (!queue_.TryPopFront(&message)) break;
    auto callbackMessage = std::dynamic_pointer_cast<vutil::container::CallbackMessage>(message);
    // The message is handed to its own callback: PostMsg's passes it to HandleMessage,
    // PostConfig's ignores it. A message without a callback is dropped.
    if (callbackMessage && callbackMessage->callback) callbackMessage->callback(message);
  }

  RunPipes();

  const int64_t now = vutil::steadyClockMs();
  // Zero means no pass has run yet; the interval then starts now, so the first report comes only
  // after it has elapsed.
  if (lastReportMs_ == 0) lastReportMs_ = now;
  if (now - lastReportMs_ > kReportIntervalMs) {
    vutil::logPrint(vutil::kLogDebug, kTag, "debug info: pipeList.size: %d\n", static_cast<int>(PipeCount()));
    lastReportMs_ = now;
  }
}

int64_t NetworkPipeManager::GetNextTimeout() {
  if (queue_.Size() > 0) return 0;
  // The maximum stands for no deadline, which is the result when there are no pipes; ThreadBody
  // caps it. Pipes reporting 300, 50 and -5 give -5, which is raised to 0.
  int64_t wait = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < pipes_.size() && wait > 0; ++i) wait = std::min(wait, pipes_.at(i)->GetNextTimeout());
  return std::max<int64_t>(wait, 0);
}

// The returned id only says that the request was queued; the manager's thread handles it later.
// Both records are copied, so the caller may change its own afterwards.
vutil::Result<int32_t> NetworkPipeManager::Request(std::shared_ptr<NetworkStartDetectArgs> args,
                                                   std::shared_ptr<NPMDevParam> devParam) {
  if (!args || !devParam) return vutil::Result<int32_t>::Error(kErrMissingPipeRecord);
  if (devParam->tryType <= 0) return vutil::Result<int32_t>::Error(kErrNoConnectionKind);
  auto msg = std::make_shared<NPMRequestMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::Request);
  msg->pipeId = static_cast<int32_t>(sequence_.Next());
  msg->args = std::make_shared<NetworkStartDetectArgs>(*args);
  msg->devParam = std::make_shared<NPMDevParam>(*devParam);
  // Read before the message is moved away on the next line.
  const int32_t id = msg->pipeId;
  PostMsg(std::move(msg));
  return vutil::Result<int32_t>::Ok(id);
}

void NetworkPipeManager::StopPipe(int32_t pipeId, int32_t kindMask) {
  auto msg = std::make_shared<NPMMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::Stop);
  msg->pipeId = pipeId;
  msg->argument = kindMask;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::UpdateUsing(int32_t pipeId, bool inUse) {
  auto msg = std::make_shared<NPMUpdateUsingMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::UpdateUsing);
  msg->pipeId = pipeId;
  msg->inUse = inUse ? 1 : 0;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::UpdateUserParams(int32_t pipeId, PipeRequestCallbacks callbacks) {
  auto msg = std::make_shared<NPMUpdateUserParamMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::UpdateUserParams);
  msg->pipeId = pipeId;
  msg->callbacks = std::move(callbacks);
  PostMsg(std::move(msg));
}

void NetworkPipeManager::ClosePipe(int32_t pipeId) {
  auto msg = std::make_shared<NPMMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::Close);
  msg->pipeId = pipeId;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::UpdateStunAvailable(const std::string& deviceId, const std::string& parentId,
                                             const std::set<int32_t>& requestTypes, bool available, bool replace) {
  auto msg = std::make_shared<NPMUpdateStunTypeMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::UpdateStunAvailable);
  msg->deviceId = deviceId;
  msg->parentId = parentId;
  msg->requestTypes = requestTypes;
  msg->available = available ? 1 : 0;
  msg->replace = replace ? 1 : 0;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::UpdateRecvTimeout(int32_t pipeId, int64_t recvTimeoutMs) {
  auto msg = std::make_shared<NPMUpdateTimeoutMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::UpdateRecvTimeout);
  msg->pipeId = pipeId;
  msg->recvTimeoutMs = recvTimeoutMs;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::UpdateLifeTime(int32_t pipeId) {
  auto msg = std::make_shared<NPMMsg>();
  msg->type = static_cast<int32_t>(NPMMsgType::UpdateLifeTime);
  msg->pipeId = pipeId;
  PostMsg(std::move(msg));
}

void NetworkPipeManager::PostMsg(std::shared_ptr<NPMMsg> msg) {
  // Set before the push, because the manager's thread may take the message immediately afterwards.
  msg->callback = [this](const std::shared_ptr<vutil::container::Message>& message) { HandleMessage(message); };
  queue_.Push(std::move(msg));
}

void NetworkPipeManager::PostConfig(std::function<void()> apply) {
  auto msg = vutil::container::makeCallbackMessage();
  // Settings share the queue with pipe requests, so a setting posted before a request is applied
  // before it.
  msg->callback = [apply = std::move(apply)](const std::shared_ptr<vutil::container::Message>&) { apply(); };
  queue_.Push(std::move(msg));
}

void NetworkPipeManager::SetClientInfo(const P2PClientInfo& clientInfo) {
  // Captured by value, as it is applied later; until then ClientInfo still returns the earlier
  // record.
  PostConfig([this, clientInfo] {
    {
      vutil::MutexLock lock(recordsMutex_);
      clientInfo_ = clientInfo;
    }
    // Called outside the lock so that readers of the records do not wait for the context.
    p2p_->SetClientInfo(clientInfo);
  });
}

void NetworkPipeManager::SetUserParams(const NPMUserParams& params, bool mapOnly) {
  PostConfig([this, params, mapOnly] {
    {
      vutil::MutexLock lock(recordsMutex_);
      if (!mapOnly) {
        // The stored map is set aside because the assignment would replace it. Entries are merged
        // by key and not removed: a stored {a, b} and a new {b, c} give a, the new b and c.
        auto merged = std::move(userParams_.serverSettings);
        userParams_ = params;
        userParams_.serverSettings = std::move(merged);
      }
      for (const auto& [key, settings] : params.serverSettings) userParams_.serverSettings[key] = settings;
    }
    if (!mapOnly) {
      // The context gets the parameters of this call, not the merged map.
      p2p_->SetUserParams(params);
      natDetector_->SetServer(params.stunServerHost, params.stunServerPort);
    }
  });
}

P2PClientInfo NetworkPipeManager::ClientInfo() const {
  vutil::MutexLock lock(recordsMutex_);
  return clientInfo_;
}

NPMUserParams NetworkPipeManager::UserParams() const {
  vutil::MutexLock lock(recordsMutex_);
  return userParams_;
}

}  // namespace vnet::npm
