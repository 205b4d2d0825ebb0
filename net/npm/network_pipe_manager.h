// NetworkPipeManager: the process-wide owner of every pipe to a device, and
// the "pipeManager" thread that runs them together with the embedded P2P
// context.
//
// Requesters call the PipeManager operations from any thread; each only
// posts a message. The thread takes at most kPerPassLimit messages per pass,
// steps the P2P context once per pass and sleeps until the earlier of the
// context's and its own deadline (at most one day), or until a post wakes
// it. Requester callbacks run on that thread.
//
// Configuration: SetClientInfo and SetUserParams may be called from any
// thread, also while the thread runs; they hand the records to the thread
// as a message, and the thread alone applies them (to its own copies, the
// P2P context and the NAT detector), so no field it reads changes under it.
//
// Lifecycle: idle (4) -> Start -> running (0) -> Stop -> stop requested (1)
// -> stopping pipes (2) -> finished (3) once no pipe is left -> Join -> idle.
// While the state is not running, pipe messages are dropped unanswered.
// Join is never called on the manager's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/msg_queue.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_annotations.h"
#include "net/npm/npm_msg.h"
#include "net/npm/npm_user_params.h"
#include "net/npm/p2p_context_interface.h"
#include "net/npm/pipe_manager.h"

namespace vnet::npm {

class NetworkPipeManager : public PipeManager {
 public:
  enum State : int32_t {
    kRunning = 0,
    kStopRequested = 1,
    kStoppingPipes = 2,
    kFinished = 3,
    kIdle = 4,
  };

  static constexpr int kPerPassLimit = 20;
  // The manager's own cap on one sleep: one day.
  static constexpr int64_t kMaxWaitMs = 86400000;
  static constexpr int64_t kReportIntervalMs = 30000;
  // NAT type "not detected": nothing starts a detection, so it stays.
  static constexpr int32_t kNatTypeUndetected = 14;

  // What a manager is built from; empty members get the defaults (the
  // process's P2P context and NAT detector, std::thread).
  struct Parts {
    std::unique_ptr<P2PContextInterface> p2pContext;
    std::unique_ptr<NatDetectorInterface> natDetector;
    // Starts the thread body; throws std::system_error when no thread can
    // be made, as std::thread does.
    std::function<std::thread(std::function<void()>)> startThread;
  };

  // The process-wide manager, built on first use.
  static NetworkPipeManager& GetInstance();

  explicit NetworkPipeManager(Parts parts);
  ~NetworkPipeManager() override;
  NetworkPipeManager(const NetworkPipeManager&) = delete;
  NetworkPipeManager& operator=(const NetworkPipeManager&) = delete;

  int32_t Start() override;
  void Stop() override;
  void Join() override;

  vutil::Result<int32_t> Request(std::shared_ptr<NetworkStartDetectArgs> args,
                                 std::shared_ptr<NPMDevParam> devParam) override;
  void StopPipe(int32_t pipeId, int32_t kindMask) override;
  void UpdateUsing(int32_t pipeId, bool inUse) override;
  void UpdateUserParams(int32_t pipeId, PipeRequestCallbacks callbacks) override;
  void ClosePipe(int32_t pipeId) override;
  void UpdateStunAvailable(const std::string& deviceId, const std::string& parentId,
                           const std::set<int32_t>& requestTypes, bool available, bool replace) override;
  void UpdateRecvTimeout(int32_t pipeId, int64_t recvTimeoutMs) override;
  void UpdateLifeTime(int32_t pipeId) override;

  void SetClientInfo(const P2PClientInfo& clientInfo);
  // mapOnly false: the whole record replaces the manager's and reaches the
  // P2P context and the NAT detector. Either way the record's server
  // settings are merged into the manager's (new keys added, known keys
  // replaced).
  void SetUserParams(const NPMUserParams& params, bool mapOnly);

  // Milliseconds until the manager needs its next pass: 0 while a message
  // waits, else the nearest pipe deadline (the largest value without pipes).
  int64_t GetNextTimeout();

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  // Copies of the records as the thread last applied them.
  P2PClientInfo ClientInfo() const ZEL_EXCLUDES(recordsMutex_);
  NPMUserParams UserParams() const ZEL_EXCLUDES(recordsMutex_);
  int32_t NatType() const { return natType_; }

 private:
  void ThreadBody();
  // One pass: the stop steps, at most kPerPassLimit messages, the pipes,
  // the periodic report.
  void Execute();
  void PostMsg(std::shared_ptr<NPMMsg> msg);
  void PostConfig(std::function<void()> apply);
  void HandleMessage(const std::shared_ptr<vutil::container::Message>& message);
  void HandleRequest(const NPMRequestMsg& msg);
  size_t PipeCount() const { return 0; }

  std::atomic<int32_t> state_{kIdle};
  int64_t lastReportMs_ = 0;  // manager thread only
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  vutil::Mutex lifecycleMutex_;
  std::thread thread_ ZEL_GUARDED_BY(lifecycleMutex_);
  std::atomic<std::thread::id> threadId_{};
  std::function<std::thread(std::function<void()>)> startThread_;

  mutable vutil::Mutex recordsMutex_;
  P2PClientInfo clientInfo_ ZEL_GUARDED_BY(recordsMutex_);
  NPMUserParams userParams_ ZEL_GUARDED_BY(recordsMutex_);

  vutil::container::MsgQueue queue_{0, true};
  vutil::container::SequenceGenerator sequence_{0};
  std::unique_ptr<P2PContextInterface> p2p_;
  std::unique_ptr<NatDetectorInterface> natDetector_;
  const int32_t natType_ = kNatTypeUndetected;
};

}  // namespace vnet::npm
