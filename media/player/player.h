// Player: the facade a business player builds on, one per play handle. It
// owns exactly one Engine and
//   - forwards the public media operations to it under one API mutex (each
//     posts one engine message and returns whether it was queued);
//   - keeps per-program and per-stream status records from the engine's
//     reports (EngineStatusListener) and passes each report to the owner's
//     status function as a StatusType and a MediaID;
//   - is schedulable: the media master thread steps it, or a thread of its
//     own named "Player" when it was built with ownThread.
// Subclasses override OnProgramFinished and OnProgramFinishedHook.
//
// Threads: the forwarders, the status queries and StartThread/StopThread
// may be called from any thread. The listener slots, Step, CanSleep and
// NextDeadline run on the stepping thread. The status function runs on the
// stepping thread without any of the player's locks held, so it may call the
// status queries, post operations, or drop its owner's last reference.
//
// Ownership: always held by shared_ptr. The own thread holds the player
// weakly, and strongly only during a pass (while it sleeps it holds just the
// engine, whose CanSleep decides the sleep); the destructor stops and joins
// it (or, when the last reference dies on that very thread, lets it end by
// itself), so no thread outlives its player.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/semaphore.h"
#include "media/frame/media_id.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/player/play_options.h"

namespace vmedia::player {

class PlayerOperationRecorder;

struct StreamKey {
  int32_t programId = -1;
  int64_t renderHandle = 0;
  friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

struct StreamStatus {
  int32_t videoEvent = -1;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int64_t recordDuration = 0;
  float volume = 1.0f;
  float audioLevel = 0.0f;
  // 1 ready, 2 playing, 3 paused, 0 finished.
  int32_t state = 0;
  int32_t stateError = 0;
  RecordEvent record;
  SnapshotStatus snapshot;
  MediaInfoRecord mediaInfo;
  VideoInfo videoInfo;
};

struct ProgramStatus {
  // 0 finished; non-zero active (1, or 2 for talk).
  int32_t runState = 0;
  int32_t finishReason = 0;
  int32_t sessionStatus = 0;
  int32_t sessionExtra = 0;
  int64_t playTime = 0;
  int64_t playTimeExtra = 0;
  int64_t totalBytes = 0;
  int64_t intervalBytes = 0;
  double bytesPerSecond = 0.0;
  bool multiSnapshotOk = false;
  int32_t multiSnapshotCode = 0;
  int32_t multiSnapshotCount = 0;
  std::string multiSnapshotPath;
  // In the order the streams were first reported.
  std::list<std::pair<StreamKey, StreamStatus>> streams;
};

// A copy of one program's and one stream's records.
struct PlayerStatus {
  int32_t runState = 0;
  int32_t finishReason = 0;
  int32_t sessionStatus = 0;
  int64_t playTime = -1;
  int64_t playTimeExtra = -1;
  int64_t intervalBytes = 0;
  StreamStatus stream;
};

class Player : public EngineStatusListener, public std::enable_shared_from_this<Player> {
 public:
  enum StatusType : int32_t {
    kStatusRunState = 1,
    kStatusStreamState = 2,
    kStatusRecord = 3,
    kStatusSnapshot = 4,
    kStatusPlayTime = 5,
    kStatusRecordDuration = 6,
    kStatusVolume = 7,
    kStatusMediaInfo = 8,
    kStatusVideoEvent = 9,
    kStatusSessionStatus = 10,
    kStatusDataStatistics = 11,
    kStatusDataOut = 12,
    kStatusStreamNotice = 13,
    kStatusMultiSnapshot = 15,
    kStatusDecodeSize = 17,
    kStatusDecoderRestart = 18,
  };
  using StatusFunction = std::function<void(StatusType, const MediaID&, void*)>;

  explicit Player(bool ownThread);
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // ---- EngineStatusListener (the stepping thread) ----
  void OnProgramFinished(const StatusRecord& status, const MediaID& id) override;
  void OnProgramStatus(const StatusRecord& status, const MediaID& id) override;
  void OnRecordEvent(const RecordEvent& event, const MediaID& id) override;
  void OnSnapshotResult(const SnapshotStatus& status, const MediaID& id) override;
  void OnPlayTime(int64_t playTime, int64_t extra, const MediaID& id) override;
  void OnRecordDuration(int64_t ms, const MediaID& id) override;
  void OnVolume(float volume, const MediaID& id) override;
  void OnAudioLevel(float level, const MediaID& id) override;
  void OnSessionStatus(int32_t status, const MediaID& id) override;
  void OnDataStatistics(int64_t totalBytes, int64_t intervalBytes, double bytesPerSecond, const MediaID& id) override;
  void OnVideoEvent(int32_t event, const MediaID& id) override;
  void OnMediaInfo(const MediaInfoRecord& info, const MediaID& id) override;
  void OnVideoInfo(const VideoInfo& info, const MediaID& id) override;
  void OnDataOutError(const std::string& path, const MediaID& id) override;
  void OnStreamNotice(const MediaID& id) override;
  void OnMultiSnapshotImage(const RecordEvent& image, const MediaID& id) override;
  void OnDecodeEvent(int32_t width, int32_t height, const MediaID& id) override;
  bool OnSourceQuery(const MediaID& id, int64_t a, int64_t b) override;
  void OnDecoderRestart(const MediaID& id) override;

  // ---- scheduling (the stepping thread) ----
  // 1 when no program is active any more (the master thread then drops the
  // player), else 0; 0 without an engine.
  virtual int Step();
  virtual bool CanSleep();
  virtual int64_t NextDeadline();
  virtual void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  virtual void OnProgramFinishedHook(int32_t /*dataId*/, int32_t /*reason*/) {}

  // ---- any thread ----
  // On the own thread, or listed by the media master thread; false when the
  // master thread's command queue refused it.
  bool Start();
  void StartThread();
  void StopThread();

  void SetStatusFunction(StatusFunction function, void* context);
  void ReportProgramFinished(int32_t runState, int32_t dataId, int32_t reason);
  void ReportProgramStatus(int32_t state, int32_t dataId);
  void SetPlayTime(int32_t dataId, int64_t playTime, int64_t extra);

  bool SetPlayType(int32_t playType, int32_t dataId);
  bool SetEngineMode(int32_t mode, int32_t dataId);
  bool SetRenderHandles(int32_t dataId, const std::unordered_map<int32_t, int64_t>& handles);
  bool SetSyncMaster(const MediaID& master);
  bool RestartSource(const StartParams& params, int32_t dataId);
  bool SetAudioOff(bool off, int32_t dataId);
  bool ChangePlayOptions(const PlayOptions& options, int32_t dataId);
  bool ChangeResolution(int32_t resolution, int32_t dataId);
  bool RequestRelaySwitch(int64_t renderHandle);
  bool SetChannelParams(int32_t dataId, const std::unordered_map<int32_t, int64_t>& params);
  bool UpdateLifeTime(int32_t dataId);
  // kind 1 plays the source's programs, 2 transcodes them.
  bool SetupDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId);
  bool SetPlayRateRule(int32_t enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId);
  bool Pause(int64_t renderHandle, int32_t dataId);
  bool Resume(int64_t renderHandle, int32_t dataId);
  bool SetVolume(float volume, int64_t renderHandle, int32_t dataId);
  bool SetRenderVolume(float volume, int64_t renderHandle, int32_t dataId);
  // Audio processors of one program (see Engine).
  bool EnableAEC(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& target);
  bool EnableNS(bool enable, const MediaID& target);
  bool EnableVC(bool enable, const MediaID& target);
  bool EnableAGC(bool enable, const MediaID& target);
  bool EnableHS(bool enable, const MediaID& target);
  bool ConfigAudioProcessor(const AudioProcessorConfig& config, const MediaID& target);
  // One window's display, straight to the render manager (no message):
  // repaint, re-measure, lens description, display mode, scaling. The last
  // int32 of each is the caller's mode, logged only.
  bool RefreshWindow(int64_t renderHandle, int32_t mode);
  bool ResizeWindow(int64_t renderHandle, int32_t mode);
  bool SetDisplayMode(const render::DisplayParam& param, int64_t renderHandle, int32_t mode);
  bool SetFishEyeDisplayMode(std::shared_ptr<render::FishEyeDisplayInfo> info, int64_t renderHandle, int32_t mode);
  bool SetScaleMode(int32_t scaleMode, double ratio, int64_t renderHandle, int32_t mode);
  // dataId -2 stops every instance; abort stops at once instead of
  // letting what was received play out.
  bool StopProgram(int32_t dataId, bool abort);
  bool StopMediaProcess(int32_t dataId);
  // Recording (messages 2, 3, 23, 29).
  bool SetupDataOut(std::shared_ptr<DataOut> out, int32_t reencode, int32_t dataId);
  bool StartRecord(const std::string& uri, int32_t format, int64_t renderHandle, int32_t dataId);
  // Posts nothing (and answers true) unless that render is recording.
  bool StopRecord(int64_t renderHandle, int32_t dataId);
  bool SetFakeSlice(bool enable, int32_t dataId);
  // Message 24 (see Engine::SnapshotNow); results reach GetSnapshotResult
  // and the status function as kStatusSnapshot.
  bool SnapshotNow(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId);

  // Test seam (player_operation_recorder.h): from now on every engine
  // operation and Start go to the recorder instead; null restores the engine.
  void SetOperationRecorder(std::shared_ptr<PlayerOperationRecorder> recorder);

  // ---- status queries (any thread; defaults when nothing matches) ----
  PlayerStatus GetStatus(const MediaID& id);
  PlayerStatus GetStatus(int32_t dataId, int64_t renderHandle);
  StatusRecord GetProgramRunState(int32_t dataId);
  int32_t GetSessionStatus(int32_t dataId);
  int64_t GetPlayTime(int32_t dataId);
  int64_t GetTotalBytes(int32_t dataId);
  int64_t GetIntervalBytes(int32_t dataId);
  double GetByteRate(int32_t dataId);
  StatusRecord GetStreamState(const MediaID& id);
  float GetVolume(int32_t dataId, int64_t renderHandle);
  int64_t GetRecordDuration(int32_t dataId, int64_t renderHandle);
  RecordEvent GetRecordEvent(int32_t dataId, int64_t renderHandle);
  SnapshotStatus GetSnapshotResult(int32_t dataId, int64_t renderHandle);
  VideoInfo GetVideoInfo(int32_t dataId, int64_t renderHandle);
  ProgramStatus GetProgramStatus(int32_t dataId);
  // 1 when no program with that data id (any with -2) is active, else 0.
  int IsStopped(int32_t dataId);
  // Checks IsStopped at most count + 1 times, 1 ms apart.
  bool WaitProgramsFinished(int32_t dataId, int count);

 protected:
  void NotifyStatus(StatusType type, const MediaID& id);
  // Lets the engine go before the player does (the destructor's last act);
  // the forwarders then answer false and the player never asks to run.
  // Only on the stepping thread, or before the player starts: Step and the
  // sleep predicate read the engine there without the API mutex, which a
  // poster holds while it wakes the stepping thread.
  void ReleaseEngine();

 private:
  struct ThreadState;

  static void ThreadMain(std::weak_ptr<Player> weak, std::shared_ptr<ThreadState> state);
  void CreateEngine();
  // call(engine) under the API mutex, or the recorder's answer to name and
  // args when one is installed.
  template <typename F, typename... Args>
  bool WithEngine(const char* name, F&& call, const Args&... args);

  // Under statusMutex_.
  ProgramStatus* FindProgramStatus(int32_t dataId);
  ProgramStatus& GetOrCreateProgramStatus(int32_t dataId);
  StreamStatus* FindStreamStatus(const MediaID& id);
  StreamStatus& GetOrCreateStreamStatus(const MediaID& id);
  // The first stream of the program whose render handle matches (any for
  // 0); null when none does.
  StreamStatus* FindStreamByHandle(int32_t dataId, int64_t renderHandle);
  bool AnyProgramActive() const;
  // write(record) under the status mutex, then the report of that kind
  // without it.
  template <typename F>
  void UpdateStream(const MediaID& id, StatusType type, F write);
  template <typename F>
  void UpdateProgram(const MediaID& id, StatusType type, F write);
  // read(record) of the program's (or the stream's) record under the status
  // mutex, fallback when there is none.
  template <typename T, typename F>
  T ReadProgram(int32_t dataId, T fallback, F read);
  template <typename T, typename F>
  T ReadStream(int32_t dataId, int64_t renderHandle, T fallback, F read);

  const bool ownThread_;
  StatusFunction statusFunction_;
  void* statusContext_ = nullptr;
  std::shared_ptr<vutil::threads::Semaphore> wake_;

  std::mutex threadMutex_;
  std::thread thread_;
  std::shared_ptr<ThreadState> threadState_;

  std::mutex apiMutex_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<PlayerOperationRecorder> recorder_;

  std::mutex statusMutex_;
  std::unordered_map<int32_t, ProgramStatus> programs_;
};

}  // namespace vmedia::player
