#include "media/player/player.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/thread_name.h"
#include "media/player/master_thread.h"
#include "media/player/player_operation_recorder.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Player";
// A wait longer than a day is cut to a day.
constexpr int64_t kMaxWaitMs = 86400000;
}  // namespace

// What one own thread shares with its player: the loop flag, set before the
// thread starts so that a stop issued before its first pass is not lost, and
// the semaphore it sleeps on. Each start makes a fresh one, so a thread that
// is still leaving keeps seeing its own cleared flag.
struct Player::ThreadState {
  std::atomic<bool> running{true};
  std::shared_ptr<vutil::threads::Semaphore> wake;
};

Player::Player(bool ownThread) : ownThread_(ownThread) {
  programs_.max_load_factor(1.0f);
  programs_.rehash(8);
  CreateEngine();
  if (ownThread_) {
    wake_ = std::shared_ptr<vutil::threads::Semaphore>(vutil::threads::makeSemaphore());
    std::lock_guard<std::mutex> lock(apiMutex_);
    engine_->SetWakeSemaphore(wake_);
  }
}

void Player::CreateEngine() {
  std::lock_guard<std::mutex> lock(apiMutex_);
  if (engine_) return;
  engine_ = Engine::Create(this);
  engine_->SetWakeSemaphore(wake_);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player create the player engine, %p", static_cast<void*>(this),
                  static_cast<void*>(engine_.get()));
}

Player::~Player() {
  std::thread leaving;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) {
      threadState_->running = false;
      if (thread_.get_id() == std::this_thread::get_id()) {
        // The last reference died inside the thread's own pass: it sees the
        // cleared flag as soon as this returns and touches nothing of ours.
        thread_.detach();
      } else {
        leaving = std::move(thread_);
      }
    }
  }
  if (leaving.joinable()) {
    threadState_->wake->Post();
    leaving.join();
  }
  ReleaseEngine();
}

void Player::ReleaseEngine() {
  std::lock_guard<std::mutex> lock(apiMutex_);
  if (engine_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player delete the player engine, %p", static_cast<void*>(this),
                    static_cast<void*>(engine_.get()));
    engine_.reset();
  }
}

// ---- scheduling ----

bool Player::Start() {
  {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (recorder_) return recorder_->OnOperation("Start", {});
  }
  if (ownThread_) {
    StartThread();
    return true;
  }
  return MasterThread::Instance()->AddPlayer(shared_from_this());
}

void Player::StartThread() {
  if (!ownThread_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player not run independent thread", static_cast<void*>(this));
    return;
  }
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable() && threadState_->running) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player, already running", static_cast<void*>(this));
      return;
    }
    previous = std::move(thread_);
  }
  // A stopped thread may still be finishing its pass; it is waited for
  // outside the lock, which its pass may take.
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player, already running", static_cast<void*>(this));
    return;
  }
  threadState_ = std::make_shared<ThreadState>();
  threadState_->wake = wake_;
  thread_ = std::thread(&Player::ThreadMain, weak_from_this(), threadState_);
}

void Player::StopThread() {
  if (!ownThread_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player not run independent thread", static_cast<void*>(this));
    return;
  }
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable() && threadState_->running) {
    threadState_->running = false;
    threadState_->wake->Post();
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player, already stopped", static_cast<void*>(this));
  }
}

void Player::ThreadMain(std::weak_ptr<Player> weak, std::shared_ptr<ThreadState> state) {
  vutil::threads::setThreadName("Player");
  while (state->running) {
    int64_t deadline = kMaxWaitMs;
    // The sleep is judged by the engine itself, held on its own: the player
    // may go while this thread sleeps, and its last reference must never
    // die inside the semaphore's mutex, where its destructor (or a
    // subclass's) could not post.
    std::shared_ptr<Engine> engine;
    {
      std::shared_ptr<Player> self = weak.lock();
      if (!self) break;
      self->Step();
      deadline = std::min(self->NextDeadline(), kMaxWaitMs);
      engine = self->engine_;
    }
    state->wake->WaitFor(deadline, [&] { return state->running && (!engine || engine->CanSleep()); });
    engine.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int Player::Step() {
  if (!engine_) return 0;
  engine_->Step();
  std::lock_guard<std::mutex> lock(statusMutex_);
  if (AnyProgramActive()) return 0;
  engine_->ClearTimers();
  return 1;
}

bool Player::CanSleep() { return engine_ ? engine_->CanSleep() : true; }

int64_t Player::NextDeadline() { return engine_ ? engine_->NextDeadline() : kNoDeadlineMs; }

void Player::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  wake_ = semaphore;
  std::lock_guard<std::mutex> lock(apiMutex_);
  if (engine_) engine_->SetWakeSemaphore(std::move(semaphore));
}

// ---- status plumbing ----

void Player::SetStatusFunction(StatusFunction function, void* context) {
  statusFunction_ = std::move(function);
  statusContext_ = context;
}

void Player::NotifyStatus(StatusType type, const MediaID& id) {
  if (statusFunction_) statusFunction_(type, id, statusContext_);
}

void Player::ReportProgramFinished(int32_t runState, int32_t dataId, int32_t reason) {
  OnProgramFinished({runState, reason}, {dataId, -1, 0});
}

void Player::ReportProgramStatus(int32_t state, int32_t dataId) { OnProgramStatus({state, 0}, {dataId, -1, 0}); }

void Player::SetPlayTime(int32_t dataId, int64_t playTime, int64_t extra) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  ProgramStatus& program = GetOrCreateProgramStatus(dataId);
  program.playTime = playTime;
  program.playTimeExtra = extra;
}

bool Player::AnyProgramActive() const {
  return std::any_of(programs_.begin(), programs_.end(), [](const auto& entry) { return entry.second.runState != 0; });
}

ProgramStatus* Player::FindProgramStatus(int32_t dataId) {
  if (auto it = programs_.find(dataId); it != programs_.end()) return &it->second;
  // A record reported before its data id was known serves every data id.
  if (auto it = programs_.find(-1); it != programs_.end()) return &it->second;
  return nullptr;
}

ProgramStatus& Player::GetOrCreateProgramStatus(int32_t dataId) {
  if (ProgramStatus* found = FindProgramStatus(dataId)) return *found;
  return programs_[dataId];
}

StreamStatus* Player::FindStreamStatus(const MediaID& id) {
  ProgramStatus* program = FindProgramStatus(id.dataId);
  if (program == nullptr || program->streams.empty()) return nullptr;
  const StreamKey asked{id.programId, id.renderHandle};
  if (asked.programId == -1 && asked.renderHandle == 0) return &program->streams.front().second;
  // An existing record under the asked key wins over binding another one to
  // that key, which would leave two records under one key.
  for (auto& [key, stream] : program->streams) {
    if (key == asked) return &stream;
  }
  for (auto& [key, stream] : program->streams) {
    if (key.programId != -1 && key.programId != asked.programId && key.renderHandle != asked.renderHandle) continue;
    const bool handleMatches = key.renderHandle == asked.renderHandle || asked.renderHandle == 0;
    const bool programMatches = key.programId == asked.programId || asked.programId == -1;
    if (!(handleMatches && programMatches)) key = asked;  // binds a record first reported for an unknown id
    return &stream;
  }
  return nullptr;
}

StreamStatus& Player::GetOrCreateStreamStatus(const MediaID& id) {
  if (StreamStatus* found = FindStreamStatus(id)) return *found;
  ProgramStatus& program = GetOrCreateProgramStatus(id.dataId);
  program.streams.emplace_back(StreamKey{id.programId, id.renderHandle}, StreamStatus{});
  return program.streams.back().second;
}

StreamStatus* Player::FindStreamByHandle(int32_t dataId, int64_t renderHandle) {
  ProgramStatus* program = FindProgramStatus(dataId);
  if (program == nullptr) return nullptr;
  for (auto& [key, stream] : program->streams) {
    if (renderHandle == 0 || key.renderHandle == renderHandle) return &stream;
  }
  return nullptr;
}

// ---- listener slots ----

template <typename F>
void Player::UpdateStream(const MediaID& id, StatusType type, F write) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    write(GetOrCreateStreamStatus(id));
  }
  NotifyStatus(type, id);
}

template <typename F>
void Player::UpdateProgram(const MediaID& id, StatusType type, F write) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    write(GetOrCreateProgramStatus(id.dataId));
  }
  NotifyStatus(type, id);
}

void Player::OnProgramFinished(const StatusRecord& status, const MediaID& id) {
  if (status.status == 0) OnProgramFinishedHook(id.dataId, status.error);
  std::vector<MediaID> endedStreams;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    ProgramStatus& program = GetOrCreateProgramStatus(id.dataId);
    program.runState = status.status;
    program.finishReason = status.error;
    if (status.status == 0) {
      program.sessionStatus = 0;
      program.sessionExtra = 0;
      for (auto& [key, stream] : program.streams) {
        if (stream.state == 0) continue;
        stream.state = status.status;
        stream.stateError = status.error;
        endedStreams.push_back({id.dataId, key.programId, key.renderHandle});
      }
    }
  }
  if (status.status == 0) {
    for (const MediaID& stream : endedStreams) NotifyStatus(kStatusStreamState, stream);
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] player Finish reason:%d", static_cast<void*>(this), status.error);
  }
  NotifyStatus(kStatusRunState, id);
  bool anyActive = false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    anyActive = AnyProgramActive();
  }
  if (!anyActive && ownThread_) StopThread();
}

void Player::OnProgramStatus(const StatusRecord& status, const MediaID& id) {
  bool startedPlaying = false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    StreamStatus& stream = GetOrCreateStreamStatus(id);
    startedPlaying = stream.state == 1 && status.status == 2;
    stream.state = status.status;
    stream.stateError = status.error;
  }
  NotifyStatus(kStatusStreamState, id);
  if (status.status == 1) {
    OnSessionStatus(1, id);
  } else if (startedPlaying) {
    OnSessionStatus(4, id);
  }
}

void Player::OnRecordEvent(const RecordEvent& event, const MediaID& id) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    StreamStatus& stream = GetOrCreateStreamStatus(id);
    stream.record.ok = event.ok;
    stream.record.code = event.code;
    if (event.ok) {
      stream.record.path = event.path;
      stream.recordDuration = 0;
    } else if (!event.path.empty()) {
      stream.record.path = event.path;
    }
  }
  NotifyStatus(kStatusRecord, id);
}

void Player::OnSnapshotResult(const SnapshotStatus& status, const MediaID& id) {
  UpdateStream(id, kStatusSnapshot, [&](StreamStatus& s) { s.snapshot = status; });
}

void Player::OnPlayTime(int64_t playTime, int64_t extra, const MediaID& id) {
  SetPlayTime(id.dataId, playTime, extra);
  NotifyStatus(kStatusPlayTime, id);
}

void Player::OnRecordDuration(int64_t ms, const MediaID& id) {
  UpdateStream(id, kStatusRecordDuration, [&](StreamStatus& s) { s.recordDuration = ms; });
}

void Player::OnVolume(float volume, const MediaID& id) {
  UpdateStream(id, kStatusVolume, [&](StreamStatus& s) { s.volume = volume; });
}

void Player::OnAudioLevel(float level, const MediaID& id) {
  UpdateStream(id, kStatusVolume, [&](StreamStatus& s) { s.audioLevel = level; });
}

void Player::OnSessionStatus(int32_t status, const MediaID& id) {
  UpdateProgram(id, kStatusSessionStatus, [&](ProgramStatus& p) { p.sessionStatus = status; });
}

void Player::OnDataStatistics(int64_t totalBytes, int64_t intervalBytes, double bytesPerSecond, const MediaID& id) {
  UpdateProgram(id, kStatusDataStatistics, [&](ProgramStatus& p) {
    p.totalBytes = totalBytes;
    p.intervalBytes = intervalBytes;
    p.bytesPerSecond = bytesPerSecond;
  });
}

void Player::OnVideoEvent(int32_t event, const MediaID& id) {
  UpdateStream(id, kStatusVideoEvent, [&](StreamStatus& s) { s.videoEvent = event; });
}

void Player::OnMediaInfo(const MediaInfoRecord& info, const MediaID& id) {
  UpdateStream(id, kStatusMediaInfo, [&](StreamStatus& s) { s.mediaInfo = info; });
}

void Player::OnVideoInfo(const VideoInfo& info, const MediaID& id) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  GetOrCreateStreamStatus(id).videoInfo = info;
}

void Player::OnDataOutError(const std::string& path, const MediaID& id) {
  UpdateStream(id, kStatusDataOut, [&](StreamStatus& s) {
    if (s.record.ok) s.record.path = path;
  });
}

void Player::OnStreamNotice(const MediaID& id) { NotifyStatus(kStatusStreamNotice, id); }

void Player::OnMultiSnapshotImage(const RecordEvent& image, const MediaID& id) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    ProgramStatus& program = GetOrCreateProgramStatus(id.dataId);
    program.multiSnapshotOk = image.ok;
    if (image.ok && !image.path.empty()) {
      program.multiSnapshotPath = image.path;
      ++program.multiSnapshotCount;
    } else {
      program.multiSnapshotCode = image.code;
    }
  }
  NotifyStatus(kStatusMultiSnapshot, id);
  if (!image.ok) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    GetOrCreateProgramStatus(id.dataId).multiSnapshotCount = 0;
  }
}

void Player::OnDecodeEvent(int32_t width, int32_t height, const MediaID& id) {
  UpdateStream(id, kStatusDecodeSize, [&](StreamStatus& s) {
    s.videoWidth = width;
    s.videoHeight = height;
  });
}

bool Player::OnSourceQuery(const MediaID& /*id*/, int64_t /*a*/, int64_t /*b*/) { return false; }

void Player::OnDecoderRestart(const MediaID& id) { NotifyStatus(kStatusDecoderRestart, id); }

// ---- forwarders ----

template <typename F, typename... Args>
bool Player::WithEngine(const char* name, F&& call, const Args&... args) {
  std::lock_guard<std::mutex> lock(apiMutex_);
  if (recorder_) return recorder_->OnOperation(name, operationArgs(args...));
  return engine_ ? call(*engine_) : false;
}

void Player::SetOperationRecorder(std::shared_ptr<PlayerOperationRecorder> recorder) {
  std::lock_guard<std::mutex> lock(apiMutex_);
  recorder_ = std::move(recorder);
}

bool Player::SetPlayType(int32_t playType, int32_t dataId) {
  return WithEngine(
      "SetPlayType", [&](Engine& e) { return e.SetPlayType(playType, dataId); }, playType, dataId);
}

bool Player::SetEngineMode(int32_t mode, int32_t /*dataId*/) {
  return WithEngine(
      "SetEngineMode", [&](Engine& e) { return e.SetEngineMode(mode); }, mode);
}

bool Player::SetRenderHandles(int32_t dataId, const std::unordered_map<int32_t, int64_t>& handles) {
  return WithEngine(
      "SetRenderHandles", [&](Engine& e) { return e.SetRenderHandles(dataId, handles); }, dataId, handles);
}

bool Player::SetSyncMaster(const MediaID& master) {
  return WithEngine(
      "SetSyncMaster", [&](Engine& e) { return e.SetSyncMaster(master); }, master);
}

bool Player::RestartSource(const StartParams& params, int32_t dataId) {
  const bool posted = WithEngine(
      "RestartSource", [&](Engine& e) { return e.RestartSource(params, dataId); }, params, dataId);
  if (params.startTime > 0) SetPlayTime(dataId, params.startTime, 0);
  return posted;
}

bool Player::SetupDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId) {
  return WithEngine(
      "SetupDataSource", [&](Engine& e) { return e.AttachDataSource(std::move(source), kind, dataId); }, source, kind,
      dataId);
}

bool Player::SetPlayRateRule(int32_t enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId) {
  return WithEngine(
      "SetPlayRateRule", [&](Engine& e) { return e.SetPlayRateRule(enable != 0, std::move(rule), dataId); }, enable,
      rule, dataId);
}

bool Player::Pause(int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "Pause", [&](Engine& e) { return e.Pause(renderHandle, dataId); }, renderHandle, dataId);
}

bool Player::Resume(int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "Resume", [&](Engine& e) { return e.Resume(renderHandle, dataId); }, renderHandle, dataId);
}

bool Player::SetVolume(float volume, int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "SetVolume", [&](Engine& e) { return e.SetVolume(volume, renderHandle, dataId); }, volume, renderHandle, dataId);
}

bool Player::SetRenderVolume(float volume, int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "SetRenderVolume", [&](Engine& e) { return e.SetRenderVolume(volume, renderHandle, dataId); }, volume,
      renderHandle, dataId);
}

bool Player::RefreshWindow(int64_t renderHandle, int32_t /*mode*/) {
  return WithEngine(
      "RefreshWindow", [&](Engine& e) { return e.RepaintWindow(renderHandle); }, renderHandle);
}

bool Player::ResizeWindow(int64_t renderHandle, int32_t /*mode*/) {
  return WithEngine(
      "ResizeWindow", [&](Engine& e) { return e.ResizeWindow(renderHandle); }, renderHandle);
}

bool Player::SetDisplayMode(const render::DisplayParam& param, int64_t renderHandle, int32_t mode) {
  return WithEngine(
      "SetDisplayMode",
      [&](Engine& e) { return e.SetDisplayParam(std::make_shared<render::DisplayParam>(param), renderHandle, mode); },
      renderHandle, mode);
}

bool Player::SetFishEyeDisplayMode(std::shared_ptr<render::FishEyeDisplayInfo> info, int64_t renderHandle,
                                   int32_t mode) {
  return WithEngine(
      "SetFishEyeDisplayMode", [&](Engine& e) { return e.SetDisplayInfo(std::move(info), renderHandle, mode); },
      renderHandle, mode);
}

bool Player::SetScaleMode(int32_t scaleMode, double ratio, int64_t renderHandle, int32_t mode) {
  return WithEngine(
      "SetScaleMode",
      [&](Engine& e) { return e.SetScaleMode(static_cast<uint32_t>(scaleMode), ratio, renderHandle, mode); }, scaleMode,
      ratio, renderHandle, mode);
}

bool Player::EnableAEC(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& target) {
  return WithEngine(
      "EnableAEC", [&](Engine& e) { return e.EnableAEC(enable, std::move(reference), target); }, enable, reference,
      target);
}

bool Player::EnableNS(bool enable, const MediaID& target) {
  return WithEngine(
      "EnableNS", [&](Engine& e) { return e.EnableNS(enable, target); }, enable, target);
}

bool Player::EnableVC(bool enable, const MediaID& target) {
  return WithEngine(
      "EnableVC", [&](Engine& e) { return e.EnableVC(enable, target); }, enable, target);
}

bool Player::EnableAGC(bool enable, const MediaID& target) {
  return WithEngine(
      "EnableAGC", [&](Engine& e) { return e.EnableAGC(enable, target); }, enable, target);
}

bool Player::EnableHS(bool enable, const MediaID& target) {
  return WithEngine(
      "EnableHS", [&](Engine& e) { return e.EnableHS(enable, target); }, enable, target);
}

bool Player::ConfigAudioProcessor(const AudioProcessorConfig& config, const MediaID& target) {
  return WithEngine(
      "ConfigAudioProcessor", [&](Engine& e) { return e.ConfigAudioProcessor(config, target); }, config, target);
}

bool Player::StopProgram(int32_t dataId, bool abort) {
  return WithEngine(
      "StopProgram", [&](Engine& e) { return e.StopProgram(dataId, abort); }, dataId, abort);
}

bool Player::StopMediaProcess(int32_t dataId) { return StopProgram(dataId, true); }

bool Player::SetupDataOut(std::shared_ptr<DataOut> out, int32_t reencode, int32_t dataId) {
  return WithEngine(
      "SetupDataOut",
      [&](Engine& e) {
        return e.AttachDataOut(std::move(out), reencode, {dataId, -1, 0});
      },
      out, reencode, dataId);
}

bool Player::StartRecord(const std::string& uri, int32_t format, int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "StartRecord",
      [&](Engine& e) {
        return e.StartRecord(uri, format, 1, {dataId, -1, renderHandle});
      },
      uri, format, renderHandle, dataId);
}

bool Player::StopRecord(int64_t renderHandle, int32_t dataId) {
  const bool recording = ReadStream(dataId, renderHandle, false, [](const StreamStatus& s) { return s.record.ok; });
  if (!recording) return true;
  return WithEngine(
      "StopRecord", [&](Engine& e) { return e.StopRecord(renderHandle, dataId); }, renderHandle, dataId);
}

bool Player::SetFakeSlice(bool enable, int32_t dataId) {
  return WithEngine(
      "SetFakeSlice", [&](Engine& e) { return e.SetFakeSlice(enable, dataId); }, enable, dataId);
}

bool Player::SnapshotNow(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId) {
  return WithEngine(
      "SnapshotNow", [&](Engine& e) { return e.SnapshotNow(request, renderHandle, dataId); }, request, renderHandle,
      dataId);
}

bool Player::SetAudioOff(bool off, int32_t dataId) {
  return WithEngine(
      "SetAudioOff", [&](Engine& e) { return e.SetAudioOff(off, dataId); }, off, dataId);
}

bool Player::ChangePlayOptions(const PlayOptions& options, int32_t dataId) {
  const bool posted = WithEngine(
      "ChangePlayOptions", [&](Engine& e) { return e.ChangePlayOptions(options, dataId); }, options, dataId);
  if (options.startTime > 0) SetPlayTime(dataId, options.startTime, 0);
  return posted;
}

bool Player::ChangeResolution(int32_t resolution, int32_t dataId) {
  return WithEngine(
      "ChangeResolution", [&](Engine& e) { return e.ChangeResolution(resolution, dataId); }, resolution, dataId);
}

bool Player::RequestRelaySwitch(int64_t renderHandle) {
  return WithEngine(
      "RequestRelaySwitch", [&](Engine& e) { return e.RequestRelaySwitch(renderHandle); }, renderHandle);
}

bool Player::SetChannelParams(int32_t dataId, const std::unordered_map<int32_t, int64_t>& params) {
  return WithEngine(
      "SetChannelParams", [&](Engine& e) { return e.SetChannelParams(dataId, params); }, dataId, params);
}

bool Player::UpdateLifeTime(int32_t dataId) {
  return WithEngine(
      "UpdateLifeTime", [&](Engine& e) { return e.UpdateLifeTime(dataId); }, dataId);
}

// ---- queries ----

PlayerStatus Player::GetStatus(const MediaID& id) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  PlayerStatus result;
  if (ProgramStatus* program = FindProgramStatus(id.dataId)) {
    result.runState = program->runState;
    result.finishReason = program->finishReason;
    result.sessionStatus = program->sessionStatus;
    result.playTime = program->playTime;
    result.playTimeExtra = program->playTimeExtra;
    result.intervalBytes = program->intervalBytes;
  }
  if (StreamStatus* stream = FindStreamStatus(id)) result.stream = *stream;
  return result;
}

PlayerStatus Player::GetStatus(int32_t dataId, int64_t renderHandle) { return GetStatus({dataId, -1, renderHandle}); }

template <typename T, typename F>
T Player::ReadProgram(int32_t dataId, T fallback, F read) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  ProgramStatus* program = FindProgramStatus(dataId);
  return program ? read(*program) : fallback;
}

template <typename T, typename F>
T Player::ReadStream(int32_t dataId, int64_t renderHandle, T fallback, F read) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  StreamStatus* stream = FindStreamByHandle(dataId, renderHandle);
  return stream ? read(*stream) : fallback;
}

StatusRecord Player::GetProgramRunState(int32_t dataId) {
  return ReadProgram(dataId, StatusRecord{}, [](const ProgramStatus& p) {
    return StatusRecord{p.runState, p.finishReason};
  });
}

int32_t Player::GetSessionStatus(int32_t dataId) {
  return ReadProgram(dataId, int32_t{0}, [](const ProgramStatus& p) { return p.sessionStatus; });
}

int64_t Player::GetPlayTime(int32_t dataId) {
  return ReadProgram(dataId, int64_t{-1}, [](const ProgramStatus& p) { return p.playTime; });
}

int64_t Player::GetTotalBytes(int32_t dataId) {
  return ReadProgram(dataId, int64_t{0}, [](const ProgramStatus& p) { return p.totalBytes; });
}

int64_t Player::GetIntervalBytes(int32_t dataId) {
  return ReadProgram(dataId, int64_t{0}, [](const ProgramStatus& p) { return p.intervalBytes; });
}

double Player::GetByteRate(int32_t dataId) {
  return ReadProgram(dataId, 0.0, [](const ProgramStatus& p) { return p.bytesPerSecond; });
}

StatusRecord Player::GetStreamState(const MediaID& id) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  StreamStatus* stream = FindStreamStatus(id);
  return stream ? StatusRecord{stream->state, stream->stateError} : StatusRecord{};
}

float Player::GetVolume(int32_t dataId, int64_t renderHandle) {
  return ReadStream(dataId, renderHandle, 0.0f, [](const StreamStatus& s) { return s.volume; });
}

int64_t Player::GetRecordDuration(int32_t dataId, int64_t renderHandle) {
  return ReadStream(dataId, renderHandle, int64_t{0}, [](const StreamStatus& s) { return s.recordDuration; });
}

RecordEvent Player::GetRecordEvent(int32_t dataId, int64_t renderHandle) {
  return ReadStream(dataId, renderHandle, RecordEvent{}, [](const StreamStatus& s) { return s.record; });
}

SnapshotStatus Player::GetSnapshotResult(int32_t dataId, int64_t renderHandle) {
  return ReadStream(dataId, renderHandle, SnapshotStatus{}, [](const StreamStatus& s) { return s.snapshot; });
}

VideoInfo Player::GetVideoInfo(int32_t dataId, int64_t renderHandle) {
  return ReadStream(dataId, renderHandle, VideoInfo{}, [](const StreamStatus& s) { return s.videoInfo; });
}

ProgramStatus Player::GetProgramStatus(int32_t dataId) {
  return ReadProgram(dataId, ProgramStatus{}, [](const ProgramStatus& p) { return p; });
}

int Player::IsStopped(int32_t dataId) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  for (const auto& [id, program] : programs_) {
    if ((dataId == -2 || id == dataId) && program.runState != 0) return 0;
  }
  return 1;
}

bool Player::WaitProgramsFinished(int32_t dataId, int count) {
  for (int i = 0; i <= count; ++i) {
    if (IsStopped(dataId) == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace vmedia::player
