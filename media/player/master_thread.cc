/*
 * Runs a single thread that steps the network-device service and a list of players in turn, and
 * sleeps between rounds. Other threads hand it work as callbacks in commands_; Run executes them
 * at the start of a step, so players_ needs no lock while the thread lives. The command queue, the
 * service and the players share the semaphore wake_, through which any of them can end a sleep.
 * Teardown has a fixed order: drain the players, stop and join the thread, then clear the list.
 */
#include "media/player/master_thread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "foundation/log.h"
#include "foundation/thread_name.h"
#include "media/player/player.h"
#include "media/transport/net_device_service.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "MasterThread";

std::mutex g_singletonMutex;
std::atomic<MasterThread*> g_instance{nullptr};
std::atomic<transport::NetDeviceService*> g_testService{nullptr};
}  // namespace

MasterThread* MasterThread::Instance() {
  if (MasterThread* instance = g_instance.load(std::memory_order_acquire)) return instance;
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  if (MasterThread* instance = g_instance.load(std::memory_order_acquire)) return instance;
  transport::NetDeviceService* service = g_testService.load(std::memory_order_acquire);
  auto* created = new MasterThread(service != nullptr ? *service : transport::NetDeviceService::Instance());
  // The service learns the semaphore before the thread first steps it, so
  // the two never touch the service's wake-up at once.
  created->service_.SetWakeSemaphore(created->wake_);
  // Published before Start, so code that the new thread steps can already get the object without
  // the lock. A player queued in between waits in commands_ until the first Step.
  g_instance.store(created, std::memory_order_release);
  created->Start();
  vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread start!");
  return created;
}

void MasterThread::Destroy() {
  std::lock_guard<std::mutex> lock(g_singletonMutex);
  MasterThread* instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) return;
  // Drain needs the thread still running, since the players finish by being stepped there. Destroy
  // must not run on the master thread, which would then wait for its own steps and join itself.
  instance->Drain();
  instance->Stop();
  g_instance.store(nullptr, std::memory_order_release);
  delete instance;
  vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread destroy!");
}

void MasterThread::SetServiceForTesting(transport::NetDeviceService* service) {
  g_testService.store(service, std::memory_order_release);
}

MasterThread::MasterThread(transport::NetDeviceService& service)
    : service_(service), wake_(std::shared_ptr<vutil::threads::Semaphore>(vutil::threads::makeSemaphore())) {
  // AddPlayer and Drain do not post wake_ themselves; they count on the queue to signal it when a
  // command arrives.
  commands_.SetDataSignal(wake_);
}

MasterThread::~MasterThread() {
  // The thread is stopped; what is left is released here, on the caller.
  players_.clear();
  commands_.Clear();
}

void MasterThread::Start() {
  if (thread_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread already running");
    return;
  }
  // Set before the thread exists; otherwise Run could read false and return at once.
  running_.store(true, std::memory_order_release);
  thread_ = std::make_unique<std::thread>(&MasterThread::Run, this);
}

void MasterThread::Stop() {
  if (!thread_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread already stopped");
    return;
  }
  running_.store(false, std::memory_order_release);
  // The flag is cleared before the post, so the woken loop sees it and ends.
  wake_->Post();
  thread_->join();
  thread_.reset();
  vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread stopped");
}

bool MasterThread::AddPlayer(std::shared_ptr<Player> player) {
  auto message = vutil::container::makeCallbackMessage();
  // Taken before player is moved into the callback, since the moved-from pointer would be null in
  // the log.
  void* address = player.get();
  message->callback = [this, player = std::move(player)](std::shared_ptr<vutil::container::Message>) {
    StartPlayerTask(player);
  };
  if (!commands_.Push(std::move(message))) {
    vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread: enqueue start player[%p] failed", address);
    return false;
  }
  return true;
}

void MasterThread::Drain() {
  if (!thread_) return;
  auto message = vutil::container::makeCallbackMessage();
  // Runs on the master thread, which owns players_ and draining_.
  message->callback = [this](std::shared_ptr<vutil::container::Message>) {
    draining_ = true;
    for (const auto& player : players_) player->StopProgram(-2, true);
  };
  if (!commands_.Push(std::move(message))) return;
  std::unique_lock<std::mutex> lock(drainMutex_);
  // The drainedAll_ test covers a drain that finished before this wait began. After a timeout
  // Destroy goes on regardless.
  if (!drained_.wait_for(lock, std::chrono::milliseconds(kMasterDrainMs), [this] { return drainedAll_; })) {
    vutil::logPrint(vutil::kLogWarning, kTag, "MasterThread: players still running after %lld ms",
                    static_cast<long long>(kMasterDrainMs));
  }
}

void MasterThread::StartPlayerTask(const std::shared_ptr<Player>& player) {
  if (std::find(players_.begin(), players_.end(), player) != players_.end()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread:Player[%p] already running",
                    static_cast<void*>(player.get()));
    return;
  }
  player->SetWakeSemaphore(wake_);
  players_.push_back(player);
  vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread:#########Start player:%p, size=%d",
                  static_cast<void*>(player.get()), static_cast<int>(players_.size()));
}

void MasterThread::Run() {
  vutil::threads::setThreadName("MediaMasterThread");
  vutil::logPrint(vutil::kLogDebug, kTag, "MasterThread start running");
  while (running_.load(std::memory_order_acquire)) {
    Step();
    const int64_t waitMs = std::min(NextWaitMs(), kMasterMaxWaitMs);
    // The predicate looks at the state again, so a command queued or a Stop made after Step still
    // prevents the sleep.
    wake_->WaitFor(waitMs, [this] { return running_.load(std::memory_order_acquire) && CanSleep(); });
  }
}

void MasterThread::Step() {
  while (commands_.Size() > 0) {
    std::shared_ptr<vutil::container::CallbackMessage> message;
    if (!commands_.TryPopFront(&message)) break;
    if (message->callback) {
      message->callback(message);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "Unknown msg handle msg, seq:%d", static_cast<int>(message->seqNum));
    }
  }
  service_.Step();
  for (auto it = players_.begin(); it != players_.end();) {
    if ((*it)->Step() != 1) {
      ++it;
      continue;
    }
    // Taken out of the list before the erase, so a player destroyed here goes only when players_
    // is consistent again.
    std::shared_ptr<Player> finished = std::move(*it);
    it = players_.erase(it);
    vutil::logPrint(vutil::kLogDebug, kTag, "#########Finish one player:%p, player num:%d",
                    static_cast<void*>(finished.get()), static_cast<int>(players_.size()));
    // Releasing this reference may destroy the player, here on this thread.
  }
  // With no players all_of is true, so the drain ends in the step that began it.
  if (draining_ && std::all_of(players_.begin(), players_.end(),
                               [](const std::shared_ptr<Player>& p) { return p->IsStopped(-2) == 1; })) {
    std::lock_guard<std::mutex> lock(drainMutex_);
    drainedAll_ = true;
    drained_.notify_all();
  }
}

int64_t MasterThread::NextWaitMs() {
  // The shortest wait wins: players asking for 40 and 15 ms and a service asking for 100 give 15.
  // Run applies the upper limit.
  int64_t waitMs = 2147483647;
  for (const auto& player : players_) waitMs = std::min(waitMs, player->NextDeadline());
  return std::min(waitMs, service_.NextWakeTime());
}

bool MasterThread::CanSleep() {
  if (commands_.Size() > 0) return false;
  for (const auto& player : players_) {
    if (!player->CanSleep()) return false;
  }
  return service_.IsIdle();
}

}  // namespace vmedia::player
