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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/msg_queue.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_annotations.h"
#include "net/npm/npm_msg.h"
#include "net/npm/npm_user_params.h"
#include "net/npm/p2p_context_interface.h"
#include "net/npm/pipe_list.h"
#include "net/npm/pipe_manager.h"

namespace vnet::statistics {
class ActivityLog;
}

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
  static constexpr int32_t kPipeListCapacity = 200;
  static constexpr const char* kNpmLogTag = "PipeLog_SF";

  // What a manager is built from; empty members get the defaults (the
  // process's P2P context and NAT detector, std::thread).
  struct Parts {
    std::unique_ptr<P2PContextInterface> p2pContext;
    std::unique_ptr<NatDetectorInterface> natDetector;
    // Starts the thread body; throws std::system_error when no thread can
    // be made, as std::thread does.
    std::function<std::thread(std::function<void()>)> startThread;
    // Where the P2P activities go; null: the process's log service.
    vnet::statistics::ActivityLog* activityLog = nullptr;
    // The NAT type every new STUN pipe gets. Nothing detects one, so it is
    // "not detected" unless a test forces another.
    int32_t natType = kNatTypeUndetected;
    // How many reusable pipes the list holds; tests make it small.
    int32_t pipeListCapacity = kPipeListCapacity;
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

  // The pipes, for tests: call only on the manager thread (from a task the
  // P2P context runs there).
  const PipeList& PipesOnManagerThread() const { return pipes_; }
  // Binds and lists a pipe the test made (a kind no request builds, or a
  // test pipe), as CreatePipe does after choosing its kind: manager thread
  // only. False when the list refuses it.
  bool AdoptPipeOnManagerThread(const std::shared_ptr<Pipe>& pipe, const NPMDevParam& dev);

 private:
  void ThreadBody();
  // One pass: the stop steps, at most kPerPassLimit messages, the pipes,
  // the periodic report.
  void Execute();
  void PostMsg(std::shared_ptr<NPMMsg> msg);
  void PostConfig(std::function<void()> apply);
  void HandleMessage(const std::shared_ptr<vutil::container::Message>& message);
  void HandleRequest(const NPMRequestMsg& msg);
  void HandlePipeOperation(const NPMMsg& msg);
  size_t PipeCount() const { return pipes_.size(); }

  // Pipe creation and hand-over. requestArgs, when given, only tells the
  // statistics who asks; the pipe takes no callback from it.
  std::shared_ptr<Pipe> CreatePipe(int32_t id, int32_t iType, const NPMDevParam& dev,
                                   const NetworkStartDetectArgs* requestArgs);
  bool AddPipe(const std::shared_ptr<Pipe>& pipe, const NetworkStartDetectArgs* requestArgs);
  void AddReusedPipe(const std::shared_ptr<Pipe>& pipe);
  void TakeOver(const std::shared_ptr<Pipe>& pipe, int32_t id, const NetworkStartDetectArgs& args);
  void NotifyResult(Pipe* pipe, const PipeResult& result, const NetworkStartDetectArgs& args, bool broken);
  NPMServerSettings GetServerSettings(const std::string& devId);

  // The per-pipe work of a pass.
  void RunPipes();
  void StartPipe(Pipe& pipe);
  void HandlePipeMsg(Pipe& pipe, const PipeResultMsg& msg);
  void ExpiryDecision(Pipe& pipe);
  void DeletePipe(size_t index);

  // Statistics: the P2P activity of each device, its punch and finish
  // events, and the NPM log lines. The results only say why nothing went.
  std::optional<int32_t> StartP2PActivity(const Pipe& pipe, const NetworkStartDetectArgs* requestArgs);
  std::optional<int32_t> SendPunchEvent(const Pipe& pipe);
  std::optional<int32_t> SendFinishEvent(const std::string& key);
  void WriteNpmLog(const std::string& tag, const std::string& line);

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
  const int32_t natType_;
  vnet::statistics::ActivityLog* activityLog_;

  // Manager thread only.
  PipeList pipes_;
  std::map<std::string, int64_t> activities_;  // by device key
};

}  // namespace vnet::npm
