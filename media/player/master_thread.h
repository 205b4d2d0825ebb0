// MasterThread: the process-wide cooperative scheduler of the media stack.
// One thread, "MediaMasterThread" (cut to the kernel's 15 bytes), steps
// every Player built without a thread of its own and the network-device
// service. Nothing it steps blocks; each client says whether it may sleep
// and when it next needs to run, and the thread sleeps on one wake-up
// Semaphore until the earliest deadline (at most a day) or a post.
//
// Threads: Instance, AddPlayer and Destroy may be called from any thread.
// Step, the players' steps and the service's step run on the master thread
// only, which alone touches the player list; other threads reach it through
// the command queue (32 pending at most).
//
// Lifetime: Instance() creates and starts the thread on first use. Destroy
// is for the SDK's teardown only, once no other thread calls Instance() or
// AddPlayer any more: it first stops every program its players still run
// and steps them until those have finished (within kMasterDrainMs), since a
// play whose stop never ran keeps its renders and their threads for the
// life of the process; then it stops and joins the thread, releases the
// players and frees the object; a later Instance() makes a fresh one.
//
// The players' and the service's sleep predicates run with the wake
// semaphore's mutex held, so they must not post it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"

namespace vmedia::transport {
class NetDeviceService;
}

namespace vmedia::player {

class Player;

inline constexpr int kMasterCommandCapacity = 32;
// The longest single sleep of the master thread.
inline constexpr int64_t kMasterMaxWaitMs = 86400000;
// The longest Destroy waits for its players' programs to finish.
inline constexpr int64_t kMasterDrainMs = 3000;

class MasterThread {
 public:
  static MasterThread* Instance();
  static void Destroy();

  // Tests only: the service a master thread created afterwards steps
  // instead of the process's (null restores the process's).
  static void SetServiceForTesting(transport::NetDeviceService* service);

  ~MasterThread();
  MasterThread(const MasterThread&) = delete;
  MasterThread& operator=(const MasterThread&) = delete;

  // Queues the player's start; false when 32 commands are pending already.
  bool AddPlayer(std::shared_ptr<Player> player);

  void Start();
  void Stop();

 private:
  explicit MasterThread(transport::NetDeviceService& service);

  void Run();
  void Step();
  bool CanSleep();
  int64_t NextWaitMs();
  void StartPlayerTask(const std::shared_ptr<Player>& player);
  // Stops every player's programs and waits until none of them runs a
  // program any more, or kMasterDrainMs passed.
  void Drain();

  transport::NetDeviceService& service_;
  std::unique_ptr<std::thread> thread_;
  // Set before the thread starts, so a Stop that comes first is not lost.
  std::atomic<bool> running_{false};
  std::shared_ptr<vutil::threads::Semaphore> wake_;
  vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>> commands_{kMasterCommandCapacity,
                                                                                            true};
  std::vector<std::shared_ptr<Player>> players_;
  bool draining_ = false;  // the thread's own
  std::mutex drainMutex_;
  std::condition_variable drained_;
  bool drainedAll_ = false;  // guarded by drainMutex_
};

}  // namespace vmedia::player
