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
// Collaborators: the engine keeps the messages, the timers, the tables of
// instances, data out programs and processing contexts, and the stages'
// events; four objects of its own do the jobs that span many of those:
// EngineSnapshot (pictures), EngineTranscode (the encode road and its
// target format), EngineRecord (data outs and their wiring) and EngineStop
// (drain, flush and the immediate stop). Each reaches the engine through
// its own small Host interface, which the engine implements privately.
//
// Ownership: the engine owns its instances, programs, data out programs and
// collaborators and holds data sources shared. The listener (the owning
// Player) is not owned and must outlive the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"
#include "media/frame/media_id.h"
#include "media/player/data_out.h"
#include "media/player/data_out_setup.h"
#include "media/player/data_source.h"
#include "media/player/decode_engine.h"
#include "media/player/encode.h"
#include "media/player/engine/engine_record.h"
#include "media/player/engine/engine_snapshot.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/player/engine/engine_stop.h"
#include "media/player/engine/engine_transcode.h"
#include "media/player/engine/engine_types.h"
#include "media/player/engine/media_instance.h"
#include "media/player/engine/task_callbacks.h"
#include "media/player/play_options.h"
#include "media/player/process_context.h"
#include "media/player/snapshot_task.h"
#include "media/player/snapshot_types.h"
#include "media/render/display_types.h"

namespace vmedia::player {

class Engine : public DataSource::StatusListener,
               public DecodeEngine::StatusListener,
               public Encode::StatusListener,
               public DataOut::StatusListener,
               public ProcessContext::StatusListener,
               public std::enable_shared_from_this<Engine>,
               private EngineSnapshot::Host,
               private EngineTranscode::Host,
               private EngineRecord::Host,
               private EngineStop::Host {
 public:
  using StatusListener = EngineStatusListener;
  using Error = int32_t;
  struct PlayerMsg {
    int32_t id = 0;
    std::function<Error()> handler;
  };
  using MessagePtr = std::shared_ptr<PlayerMsg>;
  using TaskCallbackQueue = player::TaskCallbackQueue;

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
  // The decoders the engine's decode stages make from now on; before the
  // first program is set up (tests put in slow or failing decoders).
  void SetDecoderFactory(DecodeEngine::DecoderFactory factory);
  // kind 1 plays (renders) the instance, 2 transcodes it.
  bool AttachDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId);
  bool SetPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId);
  bool Pause(int64_t renderHandle, int32_t dataId);
  bool Resume(int64_t renderHandle, int32_t dataId);
  bool SetVolume(float volume, int64_t renderHandle, int32_t dataId);
  bool SetRenderVolume(float volume, int64_t renderHandle, int32_t dataId);
  // dataId -2: every instance. abort: stop now instead of draining.
  bool StopProgram(int32_t dataId, bool abort);
  // Switch one audio processor of the target's program on or off. Echo
  // cancellation reads the far end from reference (the played or captured
  // audio), which it gets before it joins the chain.
  bool EnableAEC(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& target);
  // Recording (EngineRecord). target.dataId -2: every instance.
  bool AttachDataOut(std::shared_ptr<DataOut> out, int32_t reencode, const MediaID& target);
  // Only a file:// URI whose path is plain is taken (DataOutFile::Create);
  // format -1 picks the container from the file name.
  bool StartRecord(const std::string& uri, int32_t format, int32_t reencode, const MediaID& target);
  bool StopRecord(int64_t renderHandle, int32_t dataId);
  bool SetFakeSlice(bool enable, int32_t dataId);
  bool EnableNS(bool enable, const MediaID& target);
  bool EnableVC(bool enable, const MediaID& target);
  bool EnableAGC(bool enable, const MediaID& target);
  bool EnableHS(bool enable, const MediaID& target);
  // A setting for a processor already in the target's chain.
  bool ConfigAudioProcessor(const AudioProcessorConfig& config, const MediaID& target);
  // Snapshots, message 24 (EngineSnapshot::HandleSnapshot says what each
  // type reports).
  bool SnapshotNow(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId);
  // Display settings of one render (engine_display.cc), called directly
  // from any thread: they only reach the render manager, which locks for
  // itself. mode is logged only. false, and nothing changed, for a null
  // record.
  bool SetDisplayInfo(std::shared_ptr<render::DisplayInfo> info, int64_t renderHandle, int32_t mode);
  bool SetDisplayParam(std::shared_ptr<render::DisplayParam> param, int64_t renderHandle, int32_t mode);
  bool SetScaleMode(uint32_t scaleMode, double ratio, int64_t renderHandle, int32_t mode);
  bool RepaintWindow(int64_t renderHandle);
  bool ResizeWindow(int64_t renderHandle);

  // ---- the stepping thread: stage events ----

  void OnDataSourceStopped(int32_t dataId) override;
  void OnDataSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) override;
  void OnMediaChange(int32_t dataId, int32_t programId, int32_t changeType, const MediaInfo* info) override;
  bool OnSourceQuery(int32_t dataId, int64_t a, int64_t b) override;
  void OnSessionStatus(int32_t dataId, int32_t status) override;
  void OnSourceFrame(int32_t dataId, int32_t programId, int32_t flag, Frame* frame) override;
  void OnSmartData(int32_t dataId, int32_t programId, std::list<std::shared_ptr<SmartData>>& items) override;

  void OnDecodePacket(int32_t dataId, int32_t programId, int32_t isAudio,
                      const vutil::container::ESBufferFrame& packet) override;
  void OnDecodedFrame(int32_t dataId, int32_t programId, int32_t isAudio, Frame* frame) override;
  void OnDecodeStatus(int32_t dataId, int32_t programId, int32_t status) override;
  // The code is not read: the instance's state says what the end means.
  void OnDecodeFinished(int32_t dataId, int32_t programId, int32_t code) override;
  void OnDecodeStreamEnd(int32_t dataId, int32_t programId, int32_t isAudio) override;
  void OnDecodeFlushed(int32_t dataId, int32_t programId) override;
  void OnVideoInfo(int32_t dataId, int32_t programId, const MediaInfo* info) override;
  void OnResetSync(int32_t dataId, int32_t programId, int32_t isAudio, int64_t pts) override;
  void OnVideoSize(int32_t dataId, int32_t programId, int32_t width, int32_t height) override;
  int32_t GetRenderDisplay(int32_t dataId, int32_t programId, std::shared_ptr<render::Display>& out) override;
  // Reports a codec change once: the same description again answers
  // without a report.
  int32_t OnCodecInfo(int32_t dataId, int32_t programId, const MediaInfo* info) override;

  void OnFrameEncoded(int32_t dataId, int32_t programId, int32_t flag, Frame* frame) override;
  void OnEncodeFinished(int32_t dataId, int32_t programId, int32_t ignored) override;
  void OnAudioLevel(int32_t dataId, int32_t programId, float level) override;

  void OnDataOutFinished(int32_t dataId, int32_t programId, int32_t code) override;
  void OnRecordDuration(int32_t dataId, int32_t programId, int64_t value) override;
  void OnDataOutEvent(int32_t dataId, int32_t programId, const std::string& closedPath,
                      const std::string& nextPath) override;
  void OnDataOutSessionStatus(int32_t dataId, int32_t status) override;

  void OnProcessFinished(int32_t dataId, int32_t programId, int32_t reason) override;
  void OnProcessStreamEnd(int32_t dataId, int32_t programId, int32_t isAudio) override;
  void OnProcessFlushed(int32_t dataId, int32_t programId) override;

  // Render reports, run from the task-callback queue.
  void OnRenderFinished(int64_t renderHandle);
  void OnRenderPts(int64_t renderHandle, int64_t pts);
  void OnRenderPlayTime(int64_t renderHandle, int64_t playTime, int64_t extra);
  void OnRenderFlushed(int64_t renderHandle);

  // ---- the stepping thread: the collaborators, for the owner and tests ----
  // (their own operations, e.g. transcode().SetTarget or
  // snapshot().InstallMultiSnapshot, which no message carries)

  EngineSnapshot& snapshot() { return *snapshot_; }
  EngineTranscode& transcode() { return *transcode_; }
  EngineRecord& record() { return *record_; }
  EngineStop& stop() { return *stop_; }

  // ---- the stepping thread ----

  void Step();
  bool CanSleep();
  int64_t NextDeadline();

  MediaInstance* GetOrCreateInstance(int32_t dataId) override;
  MediaInstance* FindInstance(int32_t dataId) override;
  // {dataId, programId, handle} of the last instance (in data id order)
  // whose render handles hold it; {-1, -1, 0} when none does.
  MediaID LocateRenderHandle(int64_t handle) const;
  DataOutProgram* FindDataOutProgram(const ProgramKey& key) override;
  DataOutProgram* GetOrCreateDataOutProgram(const ProgramKey& key) override;
  // The set-up of a transcode instance's program (kind 2): changeType 1
  // added, anything else changed.
  void SetupTranscodeProgram(MediaInstance* instance, int32_t programId, const MediaInfo& info, int32_t changeType);
  void RemoveInstance(MediaInstance* instance);

  void SetTimer(int32_t kind, int32_t repeat, int64_t intervalMs, bool restart, int64_t endMs) override;
  void RemoveTimer(int32_t kind) override;
  void ClearTimers();
  void OnTimer(int32_t kind);

  void SetSpeed(MediaInstance* instance, int32_t num, int32_t den);

  void SetupDataSource(std::shared_ptr<DataSource> source, MediaInstance* instance);
  void SetupPlayProgram(MediaInstance* instance, int32_t programId, const MediaInfo& info, int32_t changeType);
  void AddRenderProgram(MediaInstance* instance, const render::RenderProgram& program);

  ProcessContext* FindProcessContext(const ProgramKey& key) override;
  ProcessContext* GetOrCreateProcessContext(const ProgramKey& key) override;
  // Put a processor into, or take a type out of, the audio chain of the
  // target's program, re-routing the render's audio as the chain comes and
  // goes.
  void EnableAudioProcessor(std::shared_ptr<avprocess::Processor> processor, const MediaID& target);
  void RemoveAudioProcessor(int32_t type, const MediaID& target);
  // Puts each render left on a drained chain output back on its decoded
  // audio; called every step after the contexts ran.
  void RestoreDrainedRenderAudio();
  // For a data out of every instance mixed by the multi-input context of
  // key (engine_mix_inputs.cc): once every program of every instance with
  // video has its decoded-video queue and the key has its data out, hands
  // the context's video chain those queues in {dataId, programId} order
  // and starts it. false until then: the encode stage is not built yet.
  bool GatherMixInputs(const ProgramKey& key) override;
  // Installs a stage of another issue's making under its key.
  void AttachProcessContext(const ProgramKey& key, std::shared_ptr<ProcessContext> context);

  // Read-only views for the owner's diagnostics and for tests.
  const std::map<int32_t, std::unique_ptr<MediaInstance>>& instances() const { return instances_; }
  const std::vector<EngineTimer>& timers() const { return timers_; }
  const std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash>& dataOutPrograms() const {
    return dataOutPrograms_;
  }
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
  void ReportProgramFinished(int32_t status, int32_t error, int32_t dataId) override;

  Error HandleSetPlayType(int32_t playType, int32_t dataId);
  bool PostAudioProcessor(int32_t type, bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& target);
  // The program a target names: by its render handle when it has one (-2
  // when no program holds it), else its program id.
  static int32_t TargetProgramId(const MediaInstance& instance, const MediaID& target);
  Error HandleSetHandleMap(int32_t dataId, const std::unordered_map<int32_t, int64_t>& values, bool renderHandles);
  Error HandleRestartSource(const StartParams& params, int32_t dataId);
  Error HandleChangePlayOptions(const PlayOptions& options, int32_t dataId);
  Error HandleChangeResolution(int32_t resolution, int32_t dataId);
  Error HandleRequestRelaySwitch(int64_t renderHandle);
  Error HandleUpdateLifeTime(int32_t dataId);
  Error HandleAttachDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId);
  Error HandleSetPlayRateRule(bool enable, const std::shared_ptr<PlayRateRule>& rule, int32_t dataId);
  Error HandlePause(int64_t renderHandle, int32_t dataId);
  Error HandleResume(int64_t renderHandle, int32_t dataId);
  Error HandleSetVolume(float volume, int64_t renderHandle, int32_t dataId);
  Error HandleStopProgram(int32_t dataId, bool abort);

  // The immediate stop, for the collaborators that end an instance.
  void AbortInstance(MediaInstance* instance) override { stop_->AbortInstance(instance); }
  MediaID ProgramMediaId(MediaInstance* instance, int32_t programId);
  static bool PacketQueuesFull(const MediaInstance& instance);
  // The decode stage's answers: -2 when it reports its end later.
  int32_t DecoderDrain(MediaProgram* program) override;
  int32_t DecoderFlush(MediaProgram* program) override;
  int32_t DecoderStop(MediaProgram* program) override;
  void DecoderStep(MediaProgram* program);
  bool DecoderCanSleep(MediaProgram* program);
  std::shared_ptr<DecodeEngine> CreateDecoder(MediaInstance* instance, MediaProgram* program) override;
  std::shared_ptr<vutil::threads::Semaphore> WakeSemaphore() override { return wakeSemaphore_; }
  bool AudioLeftToSyncMaster(int64_t renderHandle) const override {
    return syncPlayback_ && renderHandle != syncMaster_.renderHandle;
  }
  void ConfigureDecoder(MediaInstance* instance, MediaProgram* program, bool added, bool audioOff);
  void SetDecoderSpeed(MediaProgram* program, float speed, bool skipAudio);
  // Audio switched off for the instance, or left to the sync master.
  bool AudioExcluded(const MediaInstance* instance, const MediaProgram* program) const;
  void RemoveProgramRender(MediaInstance* instance, int32_t programId);

  StatusListener* listener_;
  std::mutex wakeMutex_;
  std::shared_ptr<vutil::threads::Semaphore> wakeSemaphore_;
  int32_t decodeMode_ = 0;
  bool syncPlayback_ = false;
  MediaID syncMaster_{-1, -1, 0};
  std::map<int32_t, std::unique_ptr<MediaInstance>> instances_;
  std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash> dataOutPrograms_;
  std::unordered_map<ProgramKey, std::shared_ptr<ProcessContext>, ProgramKeyHash> processContexts_;
  // Declared after the records the handlers' captures may refer to, and so
  // destroyed first: queued messages are dropped unrun.
  std::unique_ptr<vutil::container::LinkQueue<MessagePtr>> messages_;
  std::shared_ptr<TaskCallbackQueue> taskCallbacks_;
  int64_t lastTimerCheckMs_ = -1;
  std::unique_ptr<DecodeEngine::DecoderFactory> decoderFactory_;
  std::vector<EngineTimer> timers_;
  // The collaborators: after the records and queues they read, and so
  // destroyed before them. The snapshot one is shared because its tasks'
  // completions hold it weakly.
  std::shared_ptr<EngineSnapshot> snapshot_;
  std::unique_ptr<EngineTranscode> transcode_;
  std::unique_ptr<EngineRecord> record_;
  std::unique_ptr<EngineStop> stop_;
};

}  // namespace vmedia::player
