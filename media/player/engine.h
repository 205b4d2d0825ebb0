// Engine: the pipeline controller one Player owns. It runs the media
// instances of its data sources (MediaInstance, one per data id), their
// programs and their stages, and reports to its owner through an
// EngineStatusListener.
//
// Scheduling: the engine never blocks and owns no thread. The thread that
// steps its player (the media master thread or the player's own thread)
// calls Step whenever it wakes, then asks CanSleep whether it may sleep and
// NextDeadline for how long. Every queue and stage posts the wake semaphore
// given by SetWakeSemaphore, so that thread sleeps on one object.
//
// Threads: the public operations (SetPlayType ... UpdateLifeTime) may be
// called from any thread: each only posts one PlayerMsg whose handler runs
// inside a later Step, in posting order, and returns whether it was queued.
// Thread-pool tasks post their completions into the task-callback queue,
// which they hold weakly, so a completion that arrives after the engine is
// gone is dropped. Everything else (Step, the lookups, the timers, the
// instances and programs) belongs to the stepping thread and is not locked.
//
// Message answers: -3 done, run the next; -2 not now, the message stays at
// the head and blocks every later one until the next step; -1 failed and 0
// done, both ending message processing for this step (0 is the answer of
// the operations that start a flush, so the stages run on it first).
//
// Ownership: the engine owns its instances, programs and data out programs
// and holds data sources shared. The listener (the owning Player) is not
// owned and must outlive the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"
#include "media/frame/media_id.h"
#include "media/player/data_source.h"
#include "media/player/engine_status_listener.h"
#include "media/player/media_instance.h"
#include "media/player/play_options.h"

namespace vmedia::player {

// Message ids; the engine's one table of them.
enum EngineMessageId : int32_t {
  kMsgSetPlayType = 5,
  kMsgSetEngineMode = 6,
  kMsgSetRenderHandles = 7,
  kMsgSetSyncMaster = 11,
  kMsgRestartSource = 17,
  kMsgSetAudioOff = 22,
  kMsgChangePlayOptions = 26,
  kMsgChangeResolution = 27,
  kMsgRequestRelaySwitch = 30,
  kMsgSetChannelParams = 37,
  kMsgUpdateLifeTime = 38,
};

// Kinds of engine timer.
enum EngineTimerKind : int32_t {
  kTimerDataStatistics = 1,
  kTimerMultiSnapshot = 2,
};

// repeat: 0 periodic, 1 one-shot, any other value neither re-armed nor
// removed by firing. Times are steady-clock milliseconds; endMs 0 or less
// means no end.
struct EngineTimer {
  int32_t kind = 0;
  int32_t repeat = 0;
  int64_t startMs = 0;
  int64_t intervalMs = 0;
  int64_t endMs = 0;
};

inline constexpr int64_t kNoDeadlineMs = 2147483647;
inline constexpr int64_t kStatisticsIntervalMs = 1000;
// Timers are swept at most this often.
inline constexpr int64_t kTimerSweepMs = 10;

class Engine : public DataSource::StatusListener, public std::enable_shared_from_this<Engine> {
 public:
  using StatusListener = EngineStatusListener;
  using Error = int32_t;
  struct PlayerMsg {
    int32_t id = 0;
    std::function<Error()> handler;
  };
  using MessagePtr = std::shared_ptr<PlayerMsg>;
  using TaskCallbackQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;

  static std::shared_ptr<Engine> Create(StatusListener* listener);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- any thread ----

  bool PostMessage(MessagePtr message);
  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  // What thread-pool tasks hold to hand their completions back.
  std::weak_ptr<TaskCallbackQueue> TaskCallbacks() const { return taskCallbacks_; }

  bool SetPlayType(int32_t playType, int32_t dataId);
  bool SetEngineMode(int32_t mode);
  bool SetRenderHandles(int32_t dataId, const std::unordered_map<int32_t, int64_t>& handles);
  bool SetSyncMaster(const MediaID& master);
  bool RestartSource(const StartParams& params, int32_t dataId);
  bool SetAudioOff(bool off, int32_t dataId);
  bool ChangePlayOptions(const PlayOptions& options, int32_t dataId);
  bool ChangeResolution(int32_t resolution, int32_t dataId);
  bool RequestRelaySwitch(int64_t renderHandle);
  bool SetChannelParams(int32_t dataId, const std::unordered_map<int32_t, int64_t>& params);
  bool UpdateLifeTime(int32_t dataId);

  // ---- the stepping thread ----

  void Step();
  bool CanSleep();
  int64_t NextDeadline();

  MediaInstance* GetOrCreateInstance(int32_t dataId);
  MediaInstance* FindInstance(int32_t dataId);
  // {dataId, programId, handle} of the last instance (in data id order)
  // whose render handles hold it; {-1, -1, 0} when none does.
  MediaID LocateRenderHandle(int64_t handle) const;
  DataOutProgram* FindDataOutProgram(const ProgramKey& key);
  DataOutProgram* GetOrCreateDataOutProgram(const ProgramKey& key);
  void RemoveInstance(MediaInstance* instance);

  void SetTimer(int32_t kind, int32_t repeat, int64_t intervalMs, bool restart, int64_t endMs);
  void RemoveTimer(int32_t kind);
  void ClearTimers();
  void OnTimer(int32_t kind);

  void ResetStageFlags(MediaInstance* instance);
  void FlushInstance(MediaInstance* instance);
  void EndFlushIfDone(MediaInstance* instance);
  void CheckDecodeRenderFinished(MediaInstance* instance);
  void CheckProcessReady(MediaInstance* instance);
  void SetSpeed(MediaInstance* instance, int32_t num, int32_t den);

  // Read-only views for the owner's diagnostics and for tests.
  const std::map<int32_t, std::unique_ptr<MediaInstance>>& instances() const { return instances_; }
  const std::vector<EngineTimer>& timers() const { return timers_; }
  int32_t decodeMode() const { return decodeMode_; }
  bool syncPlayback() const { return syncPlayback_; }
  const MediaID& syncMaster() const { return syncMaster_; }

 private:
  explicit Engine(StatusListener* listener);

  bool Post(int32_t id, std::function<Error()> handler);
  void ProcessMessages();
  void ProcessTaskCallbacks();
  void SweepTimers();
  void DestroyInstance(std::unique_ptr<MediaInstance> instance);
  void ReportProgramFinished(int32_t status, int32_t error, int32_t dataId);

  Error HandleSetPlayType(int32_t playType, int32_t dataId);
  Error HandleSetHandleMap(int32_t dataId, const std::unordered_map<int32_t, int64_t>& values, bool renderHandles);
  Error HandleRestartSource(const StartParams& params, int32_t dataId);
  Error HandleChangePlayOptions(const PlayOptions& options, int32_t dataId);
  Error HandleChangeResolution(int32_t resolution, int32_t dataId);
  Error HandleRequestRelaySwitch(int64_t renderHandle);
  Error HandleUpdateLifeTime(int32_t dataId);

  StatusListener* listener_;
  std::mutex wakeMutex_;
  std::shared_ptr<vutil::threads::Semaphore> wakeSemaphore_;
  int32_t decodeMode_ = 0;
  bool syncPlayback_ = false;
  MediaID syncMaster_{-1, -1, 0};
  std::map<int32_t, std::unique_ptr<MediaInstance>> instances_;
  std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash> dataOutPrograms_;
  // Declared after the records the handlers' captures may refer to, and so
  // destroyed first: queued messages are dropped unrun.
  std::unique_ptr<vutil::container::LinkQueue<MessagePtr>> messages_;
  std::shared_ptr<TaskCallbackQueue> taskCallbacks_;
  int64_t lastTimerCheckMs_ = -1;
  std::vector<EngineTimer> timers_;
};

// Hands a task's completion to the engine that owns the queue: false, and
// the completion dropped, once that engine is gone.
bool postTaskCallback(const std::weak_ptr<Engine::TaskCallbackQueue>& queue,
                      std::shared_ptr<vutil::container::CallbackMessage> message);

}  // namespace vmedia::player
