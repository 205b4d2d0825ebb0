/*
 * Turns calls from other threads into messages and carries them out, one after another, on the
 * thread that calls Step. A step runs the messages first, then sources, decoders, process
 * contexts, encoders and data outs, then task completions and timers, and last removes the
 * instances whose stages have all reported done. The handlers mostly change fields of a
 * MediaInstance, and the stages act on those fields later in the same step. Stage flags tie it
 * together: a set flag stops a stage from being stepped, and a full set lets a stopping instance
 * go.
 */
#include "media/player/engine/engine.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}

std::shared_ptr<Engine> Engine::Create(StatusListener* listener) {
  return std::shared_ptr<Engine>(new Engine(listener));
}

Engine::Engine(StatusListener* listener)
    : listener_(listener),
      messages_(std::make_unique<vutil::container::LinkQueue<MessagePtr>>(0x7FFFFFFF, true)),
      taskCallbacks_(std::make_shared<TaskCallbackQueue>(0x7FFFFFFF, true)) {
  // With a load factor of 1 and at least 8 buckets, the first eight programs go in without a
  // rehash.
  dataOutPrograms_.max_load_factor(1.0f);
  dataOutPrograms_.rehash(8);
  // Each collaborator is made after those it calls directly; calls back
  // into the engine go through the host it is given.
  transcode_ = std::make_unique<EngineTranscode>(static_cast<EngineTranscode::Host&>(*this),
                                                 static_cast<Encode::StatusListener&>(*this), this);
  record_ = std::make_unique<EngineRecord>(static_cast<EngineRecord::Host&>(*this), *transcode_, listener_,
                                           static_cast<DataOut::StatusListener&>(*this), dataOutPrograms_, this);
  snapshot_ = std::make_shared<EngineSnapshot>(static_cast<EngineSnapshot::Host&>(*this), listener_, instances_,
                                               taskCallbacks_, this);
  stop_ = std::make_unique<EngineStop>(static_cast<EngineStop::Host&>(*this),
                                       EngineStop::Tables{instances_, dataOutPrograms_, processContexts_}, *snapshot_,
                                       *record_, listener_, this);
}

Engine::~Engine() {
  // Queued messages die unrun, with whatever their handlers captured.
  messages_.reset();
  // Each instance leaves the map before it is destroyed, so the map never lists one that is half
  // gone. This path does not go through RemoveInstance, so the record events and program statuses
  // sent there are not sent here.
  while (!instances_.empty()) {
    auto node = instances_.extract(instances_.begin());
    DestroyInstance(std::move(node.mapped()));
  }
  dataOutPrograms_.clear();
  timers_.clear();
  taskCallbacks_.reset();
}

void Engine::DestroyInstance(std::unique_ptr<MediaInstance> instance) {
  // The programs go first, while their render handles are still registered. When Step removes an
  // instance, RemoveInstance has already unregistered these handles; when the engine itself goes,
  // this is where it happens.
  instance->programs.clear();
  for (const auto& [programId, handle] : instance->renderHandles) {
    engineRenderManager().unregisterStatusCallback(handle);
  }
}

// ---- posting ----

bool Engine::PostMessage(MessagePtr message) {
  // The id is read before the push because the message is moved away, and the failure log below
  // still needs it.
  const int32_t id = message ? message->id : -1;
  if (!message || !messages_->Push(std::move(message))) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Enqueue player msg[id=%d] failed", static_cast<void*>(this), id);
    return false;
  }
  return true;
}

bool Engine::Post(int32_t id, std::function<Error()> handler) {
  auto message = std::make_shared<PlayerMsg>();
  message->id = id;
  message->handler = std::move(handler);
  return PostMessage(std::move(message));
}

void Engine::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  // Both queues change under one lock, so two callers at the same time cannot leave the messages
  // waking one semaphore and the task callbacks another.
  std::lock_guard<std::mutex> lock(wakeMutex_);
  wakeSemaphore_ = semaphore;
  messages_->SetDataSignal(semaphore);
  taskCallbacks_->SetDataSignal(std::move(semaphore));
}

// Handlers capture `this`: the message queue dies first when the engine
// goes, so no handler outlives it.
bool Engine::SetPlayType(int32_t playType, int32_t dataId) {
  return Post(kMsgSetPlayType, [this, playType, dataId] { return HandleSetPlayType(playType, dataId); });
}

bool Engine::SetEngineMode(int32_t mode) {
  return Post(kMsgSetEngineMode, [this, mode] {
    decodeMode_ = mode;
    return -3;
  });
}

bool Engine::SetRenderHandles(int32_t dataId, const std::unordered_map<int32_t, int64_t>& handles) {
  return Post(kMsgSetRenderHandles,
              [this, dataId, handles] { return HandleSetHandleMap(dataId, handles, /*renderHandles=*/true); });
}

bool Engine::SetSyncMaster(const MediaID& master) {
  return Post(kMsgSetSyncMaster, [this, master] {
    syncPlayback_ = true;
    syncMaster_ = master;
    return -3;
  });
}

bool Engine::RestartSource(const StartParams& params, int32_t dataId) {
  return Post(kMsgRestartSource, [this, params, dataId] { return HandleRestartSource(params, dataId); });
}

bool Engine::SetAudioOff(bool off, int32_t dataId) {
  return Post(kMsgSetAudioOff, [this, off, dataId]() -> Error {
    // While the old instance is aborting, the answer -2 keeps this message at the head. Once Step
    // has removed that instance, the retry creates a fresh one under the same id and the setting
    // lands there. The other handlers that test aborting work the same way.
    MediaInstance* instance = GetOrCreateInstance(dataId);
    if (instance->aborting) return -2;
    instance->audioOff = off;
    return -3;
  });
}

bool Engine::ChangePlayOptions(const PlayOptions& options, int32_t dataId) {
  return Post(kMsgChangePlayOptions, [this, options, dataId] { return HandleChangePlayOptions(options, dataId); });
}

bool Engine::ChangeResolution(int32_t resolution, int32_t dataId) {
  return Post(kMsgChangeResolution, [this, resolution, dataId] { return HandleChangeResolution(resolution, dataId); });
}

bool Engine::RequestRelaySwitch(int64_t renderHandle) {
  return Post(kMsgRequestRelaySwitch, [this, renderHandle] { return HandleRequestRelaySwitch(renderHandle); });
}

bool Engine::SetChannelParams(int32_t dataId, const std::unordered_map<int32_t, int64_t>& params) {
  return Post(kMsgSetChannelParams,
              [this, dataId, params] { return HandleSetHandleMap(dataId, params, /*renderHandles=*/false); });
}

bool Engine::UpdateLifeTime(int32_t dataId) {
  return Post(kMsgUpdateLifeTime, [this, dataId] { return HandleUpdateLifeTime(dataId); });
}

bool Engine::AttachDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId) {
  return Post(kMsgAttachDataSource, [this, source = std::move(source), kind, dataId] {
    return HandleAttachDataSource(source, kind, dataId);
  });
}

bool Engine::SetPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId) {
  return Post(kMsgSetPlayRateRule,
              [this, enable, rule = std::move(rule), dataId] { return HandleSetPlayRateRule(enable, rule, dataId); });
}

bool Engine::Pause(int64_t renderHandle, int32_t dataId) {
  return Post(kMsgPause, [this, renderHandle, dataId] { return HandlePause(renderHandle, dataId); });
}

bool Engine::Resume(int64_t renderHandle, int32_t dataId) {
  return Post(kMsgResume, [this, renderHandle, dataId] { return HandleResume(renderHandle, dataId); });
}

bool Engine::SetVolume(float volume, int64_t renderHandle, int32_t dataId) {
  return Post(kMsgSetVolume,
              [this, volume, renderHandle, dataId] { return HandleSetVolume(volume, renderHandle, dataId); });
}

bool Engine::SetRenderVolume(float volume, int64_t renderHandle, int32_t dataId) {
  return Post(kMsgSetRenderVolume, [this, volume, renderHandle, dataId]() -> Error {
    if (GetOrCreateInstance(dataId)->aborting) return -2;
    engineRenderManager().setVolume(renderHandle, volume);
    return -3;
  });
}

bool Engine::StopProgram(int32_t dataId, bool abort) {
  return Post(kMsgStopProgram, [this, dataId, abort] { return HandleStopProgram(dataId, abort); });
}

bool Engine::AttachDataOut(std::shared_ptr<DataOut> out, int32_t /*reencode*/, const MediaID& target) {
  return Post(kMsgAttachDataOut, [this, out = std::move(out), target]() mutable {
    return record_->HandleAttachDataOut(std::move(out), target, vutil::kErrMediaOperationFailed);
  });
}

bool Engine::StartRecord(const std::string& uri, int32_t format, int32_t /*reencode*/, const MediaID& target) {
  return Post(kMsgStartRecord, [this, uri, format, target] { return record_->HandleStartRecord(uri, format, target); });
}

bool Engine::StopRecord(int64_t renderHandle, int32_t dataId) {
  return Post(kMsgStopRecord, [this, renderHandle, dataId] { return record_->HandleStopRecord(renderHandle, dataId); });
}

bool Engine::SetFakeSlice(bool enable, int32_t dataId) {
  return Post(kMsgSetFakeSlice, [this, enable, dataId] { return record_->HandleSetFakeSlice(enable, dataId); });
}

bool Engine::SnapshotNow(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId) {
  return Post(kMsgSnapshot, [this, request, renderHandle, dataId] {
    return snapshot_->HandleSnapshot(request, renderHandle, dataId);
  });
}

bool postTaskCallback(const std::weak_ptr<TaskCallbackQueue>& queue,
                      std::shared_ptr<vutil::container::CallbackMessage> message) {
  // Holding the queue shared for the length of the push keeps it alive even if the engine is
  // destroyed on another thread at that moment.
  auto target = queue.lock();
  if (!target) return false;
  return target->Push(std::move(message));
}

// ---- handlers ----

Engine::Error Engine::HandleSetPlayType(int32_t playType, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  instance->playType = playType;
  // Type 1 buffers between 30 and 1000 ms with 500 as the normal level. Any other type lifts the
  // upper limit to the largest int32 and leaves normalBufferMs as it was, so a change from type 1
  // to another keeps 500.
  instance->minBufferMs = 30;
  if (playType == 1) {
    instance->normalBufferMs = 500;
    instance->maxBufferMs = 1000;
  } else {
    instance->maxBufferMs = 2147483647;
  }
  return -3;
}

Engine::Error Engine::HandleSetHandleMap(int32_t dataId, const std::unordered_map<int32_t, int64_t>& values,
                                         bool renderHandles) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  ProgramValueMap& target = renderHandles ? instance->renderHandles : instance->channelParams;
  // The new map replaces the old one as a whole: a program id missing from values loses its entry,
  // and an empty map clears them all.
  target.clear();
  target.insert(values.begin(), values.end());
  // The windows arrive as the play starts: their displays' set-up runs
  // beside the network road rather than after the first frame.
  if (!renderHandles) {
    for (const auto& [programId, window] : values) {
      engineRenderManager().prepareDisplay(reinterpret_cast<void*>(static_cast<intptr_t>(window)));
    }
  }
  return -3;
}

Engine::Error Engine::HandleRestartSource(const StartParams& params, int32_t dataId) {
  // Goes through the existing instances, with -2 standing for all of them, so an unknown id
  // creates nothing and still answers -3.
  for (auto& [id, instance] : instances_) {
    if (dataId != -2 && id != dataId) continue;
    instance->mediaCacheEnabled = params.first != 0;
    instance->status = 2;
    if (instance->dataSource) instance->dataSource->Start(params);
    // The speed changes only when both parts are given, so a zero in either keeps the current
    // speed and never becomes a denominator.
    if (params.speedNum != 0 && params.speedDen != 0) SetSpeed(instance.get(), params.speedNum, params.speedDen);
    ReportProgramFinished(2, 0, id);
    // A statistics timer that is already running keeps its phase because restart is false. An
    // instance started 400 ms into the 1000 ms interval gets its first report after about 600 ms,
    // and its rate is then worked out over those 600 ms.
    SetTimer(kTimerDataStatistics, 0, kStatisticsIntervalMs, false, 0);
    // The first report's rate is over the time since the timer was armed,
    // not since the instance was made.
    instance->lastStatisticsMs = vutil::steadyClockMs();
  }
  return -3;
}

Engine::Error Engine::HandleChangePlayOptions(const PlayOptions& options, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] change play options", static_cast<void*>(this), dataId);
  // New options during a drain call the stop off, as long as no program's decode stage has
  // finished. Once one has, the play is too near its end to be taken back, so the options are
  // dropped and the message counts as done.
  if (instance->stopRequested) {
    for (const auto& [programId, program] : instance->programs) {
      if ((program->flags & kStageDecode) != 0) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] play finish soon ignore play options", static_cast<void*>(this));
        return 0;
      }
    }
    stop_->ResetStageFlags(instance);
    instance->stopRequested = false;
  }
  // Saved because the new speed is set before the source is asked, and an answer of -1 has to
  // bring back the old one.
  const int32_t oldNum = instance->speedNum;
  const int32_t oldDen = instance->speedDen;
  if (options.speedNum != 0 && options.speedDen != 0) SetSpeed(instance, options.speedNum, options.speedDen);
  stop_->FlushInstance(instance);
  const int32_t answer = instance->dataSource ? instance->dataSource->ChangePlayOption(options) : 0;
  if (answer == -1) {
    // The source kept its old options; so does the engine, and the flush
    // ends as if the source had taken them, instead of never.
    vutil::logPrint(vutil::kLogError, kTag, "[%p] change play option failed", static_cast<void*>(this));
    SetSpeed(instance, oldNum, oldDen);
  }
  // The source has answered by now, so its part of the flush is done and is marked here. The check
  // that follows ends the flush at once if no other stage is still owing; otherwise it stays open
  // for them.
  instance->stageFlags |= kStageSource;
  stop_->EndFlushIfDone(instance);
  return 0;
}

Engine::Error Engine::HandleChangeResolution(int32_t resolution, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  // The wording of this line is the system's own; log readers grep for it.
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] change resoultion", static_cast<void*>(this), dataId);
  // The flush begins before the source is told to switch, and the source stage is marked done only
  // after that call has returned.
  stop_->FlushInstance(instance);
  if (instance->dataSource) instance->dataSource->ChangeResolution(resolution);
  instance->stageFlags |= kStageSource;
  stop_->EndFlushIfDone(instance);
  return 0;
}

Engine::Error Engine::HandleRequestRelaySwitch(int64_t renderHandle) {
  const MediaID id = LocateRenderHandle(renderHandle);
  MediaInstance* instance = GetOrCreateInstance(id.dataId);
  if (instance->aborting) return -2;
  if (instance->dataSource) instance->dataSource->SwitchConnectType();
  return -3;
}

Engine::Error Engine::HandleUpdateLifeTime(int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] UpdateLifeTime", static_cast<void*>(this), dataId);
  if (instance->dataSource) instance->dataSource->UpdateLifeTime();
  return -3;
}

Engine::Error Engine::HandleAttachDataSource(std::shared_ptr<DataSource> source, int32_t kind, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  instance->type = kind;
  if (!source) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Setup datasource failed, with empty datasource",
                    static_cast<void*>(this));
    stop_->AbortInstance(instance);
    // Unlike -2, this answer takes the message off the queue, so the failed attach is not tried
    // again. It also ends message handling for this step, so the stages run before the next
    // message.
    return -1;
  }
  SetupDataSource(std::move(source), instance);
  return -3;
}

Engine::Error Engine::HandleSetPlayRateRule(bool enable, const std::shared_ptr<PlayRateRule>& rule, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  instance->playRateEnabled = enable;
  // Enabling without a rule uses the one stored earlier, and disabling keeps the stored rule for a
  // later enable.
  if (enable && rule) instance->playRateRule = *rule;
  const render::PlayRateRule renderRule{instance->playRateRule.value0, instance->playRateRule.value1,
                                        instance->playRateRule.value2, instance->playRateRule.value3,
                                        instance->playRateRule.value4};
  // Reaches only the programs that exist now. On disable the renderers are not given a rule; just
  // their statistics are switched off.
  for (const auto& [programId, program] : instance->programs) {
    if (enable) engineRenderManager().setPlayRateRule(program->renderHandle, renderRule);
    engineRenderManager().setStatisticsEnabled(program->renderHandle, enable);
  }
  return -3;
}

// Pausing and resuming a program pauses or resumes the source only when no
// other program of a non-live instance still plays; a live source never
// pauses, since the device would not hold its stream for us.
static bool otherProgramPlays(const MediaInstance& instance, const MediaProgram* except) {
  // Status 2 is playing, and it is the only status that counts here. A null except leaves no
  // program out.
  for (const auto& [programId, program] : instance.programs) {
    if (program.get() != except && program->renderStatus == 2) return true;
  }
  return false;
}

Engine::Error Engine::HandlePause(int64_t renderHandle, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  MediaProgram* program = instance->FindProgramByRenderHandle(renderHandle);
  if (program == nullptr) return -3;
  // Marked as paused before the test below, so the program does not count as playing and need not
  // be excluded. With two programs playing, pausing the first finds the second at status 2 and
  // leaves the source running; pausing the second finds none and pauses the source.
  program->renderStatus = 3;
  const bool allPaused = instance->playType != 1 && !otherProgramPlays(*instance, nullptr);
  if (allPaused && instance->dataSource) {
    instance->dataSource->Pause();
    instance->status = 3;
  }
  // When everything is paused the renderer's sync is reset and it goes into pause mode. Otherwise,
  // as with a live source or another program still playing, the renderer is only held while data
  // keeps coming.
  if (instance->type == 1) {
    for (const auto& [id, handle] : instance->renderHandles) {
      if (handle != program->renderHandle) continue;
      if (allPaused) {
        engineRenderManager().resetSync(handle);
        engineRenderManager().setRenderMode(handle, kRenderPause);
      } else {
        engineRenderManager().setRenderMode(handle, kRenderHold);
      }
    }
  }
  if (listener_ != nullptr) {
    listener_->OnProgramStatus({3, 0}, {dataId, program->programId, program->renderHandle});
    if (allPaused) ReportProgramFinished(3, 0, dataId);
  }
  return -3;
}

Engine::Error Engine::HandleResume(int64_t renderHandle, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  MediaProgram* program = instance->FindProgramByRenderHandle(renderHandle);
  if (program == nullptr) return -3;
  // The resumed program does not count itself: the source resumes when no
  // other program was playing.
  const bool resumeSource = instance->playType != 1 && !otherProgramPlays(*instance, program);
  if (resumeSource && instance->dataSource) instance->dataSource->Resume();
  // Set even when the source was not paused. CanSleep skips the source and decoders of an instance
  // with another status, so without this the thread could sleep while they have work.
  instance->status = 2;
  if (instance->type == 1) {
    for (const auto& [id, handle] : instance->renderHandles) {
      if (handle != program->renderHandle) continue;
      engineRenderManager().resetSync(handle);
      engineRenderManager().setRenderMode(handle, kRenderPlay);
    }
  }
  program->renderStatus = 2;
  if (listener_ != nullptr) {
    // The program's own status goes out first, and the status of the whole data id follows only if
    // the source was resumed too.
    listener_->OnProgramStatus({2, 0}, {dataId, program->programId, program->renderHandle});
    if (resumeSource) ReportProgramFinished(2, 0, dataId);
  }
  return -3;
}

Engine::Error Engine::HandleSetVolume(float volume, int64_t renderHandle, int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->aborting) return -2;
  // The volume is kept on the program when there is one. The renderer and the listener are told in
  // either case, so a volume set before the program exists still reaches the renderer.
  if (MediaProgram* program = instance->FindProgramByRenderHandle(renderHandle)) program->volume = volume;
  engineRenderManager().setVolume(renderHandle, volume);
  if (listener_ != nullptr) {
    listener_->OnVolume(volume, {dataId, instance->ProgramIdByRenderHandle(renderHandle), renderHandle});
  }
  return -3;
}

Engine::Error Engine::HandleStopProgram(int32_t dataId, bool abort) {
  // The targets are gathered first so that the stop code, which works on the same table, is not
  // called while this loop walks the map. An unknown id gives an empty list and creates no
  // instance.
  std::vector<MediaInstance*> targets;
  for (auto& [id, instance] : instances_) {
    if (dataId == -2 || id == dataId) targets.push_back(instance.get());
  }
  for (MediaInstance* instance : targets) {
    if (abort) {
      stop_->AbortInstance(instance);
      continue;
    }
    // A drain already under way keeps the flags it has gathered.
    if (!instance->stopRequested) {
      stop_->ResetStageFlags(instance);
      instance->stopRequested = true;
      // Step reports lastError when the instance is removed, so clearing it keeps an earlier error
      // out of the report of this stop.
      instance->lastError = 0;
    }
    stop_->StopDataSource(instance);
    stop_->RunDrainChain(EngineStop::DrainFrom::kDecode, instance->dataId, -1);
  }
  // The stages run before any later message.
  return 0;
}

// ---- stepping ----

void Engine::ProcessMessages() {
  while (messages_->Size() > 0) {
    MessagePtr head;
    {
      // Only the copy of the head is made under the lock. The handler runs without it, so it may
      // post messages itself and other threads are not held up while it works.
      std::lock_guard<std::mutex> lock(messages_->ListMutex());
      auto* node = messages_->HeadNoLock();
      if (node == nullptr) return;
      head = node->value;
    }
    if (!head || !head->handler) {
      MessagePtr dropped;
      messages_->TryPopFront(&dropped);
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] Unknown msg handle msg id:%d", static_cast<void*>(this),
                      head ? head->id : -1);
      return;
    }
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] Recv msg id:%d", static_cast<void*>(this), head->id);
    const Error answer = head->handler();
    // The message is taken off only after its handler has run, which is how -2 leaves it in place.
    // If three queued messages answer -3, 0 and -3, this step runs the first two and the third
    // waits for the next step.
    if (answer == -2) return;
    MessagePtr done;
    messages_->TryPopFront(&done);
    if (answer != -3) return;
  }
}

void Engine::ProcessTaskCallbacks() {
  std::shared_ptr<vutil::container::CallbackMessage> message;
  // Runs until the queue is empty, so a completion posted by one of these callbacks is handled in
  // the same step.
  while (taskCallbacks_->TryPopFront(&message)) {
    if (message && message->callback) {
      message->callback(message);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown task callback", static_cast<void*>(this));
    }
  }
}

void Engine::SweepTimers() {
  const int64_t now = vutil::steadyClockMs();
  if (now - lastTimerCheckMs_ < kTimerSweepMs) return;
  for (size_t i = 0; i < timers_.size();) {
    EngineTimer& timer = timers_[i];
    // The end is tested before the interval, so a timer past its end does not fire one last time.
    // A timer whose end equals now may still fire.
    if (timer.endMs > 0 && timer.endMs < now) {
      const bool snapshots = timer.kind == kTimerMultiSnapshot;
      // The kind was read beforehand because the erase invalidates the reference. The index stays
      // put, since the next timer has moved into this place.
      timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
      // A timed series ends with its timer.
      if (snapshots) snapshot_->EndTimedSnapshots();
      continue;
    }
    if (now - timer.startMs >= timer.intervalMs) {
      const int32_t kind = timer.kind;
      OnTimer(kind);
      // Looked up again because a timer added inside OnTimer can make the vector move its storage.
      // The index is right only as long as OnTimer removes no entry at or before it.
      EngineTimer& fired = timers_[i];
      if (fired.repeat == 0) {
        // Counting on from the planned time keeps the rhythm: a 1000 ms timer started at 0 that
        // fires at 1007 is next due at 2000, not 2007. After a long delay it catches up one firing
        // per sweep: at 3500 it moves to 1000, then to 2000 and 3000 in the next two sweeps.
        fired.startMs += fired.intervalMs;
      } else if (fired.repeat == 1) {
        timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
  lastTimerCheckMs_ = now;
}

void Engine::Step() {
  // Messages come first, so a stop, flush or new setting is in place before the stages of this
  // step look at it.
  ProcessMessages();
  for (auto& [dataId, instance] : instances_) {
    // A stage whose flag is set has finished its part of a flush or stop and is left alone until
    // the flags are reset.
    if (instance->dataSource && (instance->stageFlags & kStageSource) == 0) instance->dataSource->Step();
    for (auto& [programId, program] : instance->programs) {
      if (program->decoder && (program->flags & kStageDecode) == 0) DecoderStep(program.get());
    }
  }
  for (auto& [key, context] : processContexts_) context->Step();
  RestoreDrainedRenderAudio();
  for (auto& [key, program] : dataOutPrograms_) {
    if (program->encode && (program->flags & kStageEncode) == 0) program->encode->Step();
    if (program->dataOut && (program->flags & kStageDataOut) == 0 && !program->awaitingWiring) {
      program->dataOut->Step();
    }
  }
  // Completions and timers come after the stages, so what they change is seen by the stages in the
  // next step. The removal below already sees it in this one.
  ProcessTaskCallbacks();
  SweepTimers();
  for (auto it = instances_.begin(); it != instances_.end();) {
    MediaInstance* instance = it->second.get();
    if ((instance->aborting || instance->stopRequested) && instance->stageFlags == kStageAll) {
      // Both values are copied because the instance no longer exists when the final report is
      // sent.
      const int32_t dataId = instance->dataId;
      const int32_t lastError = instance->lastError;
      // Runs while the instance is still in the map, because it reads the render handles and sends
      // one last statistics report that covers this instance. Only then does the instance leave
      // the map and get destroyed, so the listener's final status arrives when the id is free
      // again.
      RemoveInstance(instance);
      std::unique_ptr<MediaInstance> owned = std::move(it->second);
      it = instances_.erase(it);
      DestroyInstance(std::move(owned));
      ReportProgramFinished(0, lastError, dataId);
      continue;
    }
    // stopRequested is not tested, so a draining instance keeps its buffering control and can
    // still start a program that became ready late. That way a short stream plays even if its stop
    // came before playback began.
    if (instance->type == 1 && !instance->aborting) {
      for (auto& [programId, program] : instance->programs) {
        instance->ControlBuffering(program.get());
        if (program->renderStatus == 1 && program->ready && instance->allowPlay) {
          program->renderStatus = 2;
          if (listener_ != nullptr) {
            listener_->OnProgramStatus({2, 0}, {instance->dataId, programId, program->renderHandle});
          }
        }
      }
    }
    ++it;
  }
}

// A source whose packet queues have no room cannot make progress until the
// decoder takes a packet, and that pop posts the wake semaphore: waiting is
// right, spinning would only starve the other players.
bool Engine::PacketQueuesFull(const MediaInstance& instance) {
  for (const auto& [programId, program] : instance.programs) {
    for (auto* queue : {program->videoPackets.get(), program->audioPackets.get()}) {
      // One full queue is enough, even if the program's other queue has room. A missing queue is
      // skipped.
      if (queue != nullptr && packetQueueFull(*queue, 0)) return true;
    }
  }
  return false;
}

bool Engine::CanSleep() {
  if (messages_->Size() > 0 || taskCallbacks_->Size() > 0) return false;
  for (const auto& [dataId, instance] : instances_) {
    // These states need steps to move on, so the thread stays awake until they are over.
    if (instance->aborting || instance->stopRequested || instance->flushing) return false;
    // Sources and decoders of an instance that is not playing do not keep the thread awake. The
    // data outs below are asked whatever the status, since they may still have queued data to
    // write.
    if (instance->status != 2) continue;
    if (instance->dataSource && !instance->dataSource->CanSleep() && !PacketQueuesFull(*instance)) return false;
    for (const auto& [programId, program] : instance->programs) {
      if (program->decoder && !DecoderCanSleep(program.get())) return false;
    }
  }
  for (const auto& [key, program] : dataOutPrograms_) {
    if (program->encode && !program->encode->IsIdle()) return false;
    if (program->dataOut && !program->awaitingWiring && !program->dataOut->IsIdle()) return false;
  }
  return true;
}

int64_t Engine::NextDeadline() {
  // This is a length of time to wait in milliseconds, not a point in time, and kNoDeadlineMs
  // remains when nothing is due.
  int64_t deadline = kNoDeadlineMs;
  for (const auto& [dataId, instance] : instances_) {
    if (instance->dataSource) deadline = std::min(deadline, instance->dataSource->NextDeadline());
  }
  if (timers_.empty()) return deadline;
  const int64_t now = vutil::steadyClockMs();
  // A timer that is due fires at the next sweep, not before: answering 0
  // until then would spin the stepping thread for the rest of the sweep
  // interval at every firing.
  const int64_t nextSweep = std::max<int64_t>(0, lastTimerCheckMs_ + kTimerSweepMs - now);
  for (const EngineTimer& timer : timers_) {
    const int64_t remaining = timer.startMs + timer.intervalMs - now;
    // With the last sweep at 5000 and now at 5004, nextSweep is 6, so a timer overdue by 20 ms
    // gives 6 and not -20. One due in 300 ms gives 300.
    deadline = std::min(deadline, std::max(remaining, nextSweep));
  }
  return deadline;
}

// ---- lookups ----

MediaInstance* Engine::GetOrCreateInstance(int32_t dataId) {
  if (auto it = instances_.find(dataId); it != instances_.end()) return it->second.get();
  // Creating on demand lets settings arrive before the source is attached: they are stored in the
  // new instance and found there later. The map holds pointers, so the address stays the same
  // until Step removes the instance.
  auto instance = std::make_unique<MediaInstance>();
  instance->dataId = dataId;
  instance->lastStatisticsMs = vutil::steadyClockMs();
  vutil::logPrint(vutil::kLogDebug, kTag, "Setup MediaInstance:%p", static_cast<void*>(instance.get()));
  MediaInstance* created = instance.get();
  instances_.emplace(dataId, std::move(instance));
  return created;
}

MediaInstance* Engine::FindInstance(int32_t dataId) {
  auto it = instances_.find(dataId);
  return it == instances_.end() ? nullptr : it->second.get();
}

MediaID Engine::LocateRenderHandle(int64_t handle) const {
  MediaID found{-1, -1, 0};
  for (const auto& [dataId, instance] : instances_) {
    for (const auto& [programId, value] : instance->renderHandles) {
      if (value == handle) found = {dataId, programId, handle};
    }
  }
  return found;
}

DataOutProgram* Engine::FindDataOutProgram(const ProgramKey& key) {
  return findByProgramKey(dataOutPrograms_, key, [&key](DataOutProgram& program) { program.key = key; });
}

DataOutProgram* Engine::GetOrCreateDataOutProgram(const ProgramKey& key) {
  if (DataOutProgram* found = FindDataOutProgram(key)) return found;
  auto program = std::make_unique<DataOutProgram>();
  // The id -2 belongs to no single instance, so none is looked up or created for it and the
  // program gets no pools.
  MediaInstance* instance = key.dataId == -2 ? nullptr : GetOrCreateInstance(key.dataId);
  MediaProgram* source =
      instance != nullptr && instance->type == 1 ? instance->GetOrCreateProgram(key.programId, false) : nullptr;
  // A type 1 instance has programs of its own, and the data out shares their frame pools. In the
  // other case it has no such pools, and the source decides whether its packet queues need
  // locking.
  if (source != nullptr) {
    program->videoPool = source->videoPool;
    program->audioPool = source->audioPool;
    program->frameQueueSize = instance->dataOutFrameQueueSize;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] setup dataout program:%p with external mempool",
                    static_cast<void*>(this), static_cast<void*>(program.get()));
  } else {
    program->lockPackets = instance != nullptr && instance->dataSource && instance->dataSource->NeedsLockedQueues();
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] setup dataout context:%p", static_cast<void*>(this),
                    static_cast<void*>(program.get()));
  }
  program->key = key;
  // Taken before the move empties program. The object itself does not move, so the pointer also
  // survives a later rehash of the table.
  DataOutProgram* created = program.get();
  dataOutPrograms_[key] = std::move(program);
  return created;
}

void Engine::RemoveInstance(MediaInstance* instance) {
  const int32_t dataId = instance->dataId;
  for (auto it = dataOutPrograms_.begin(); it != dataOutPrograms_.end();) {
    // Programs under the id -2 are removed along with the instance's own, so removing any one
    // instance ends them too.
    if (it->first.dataId != -2 && it->first.dataId != dataId) {
      ++it;
      continue;
    }
    // The listener is told and the cache disconnected while the table entry still exists, since
    // both use its key and the erase destroys it.
    if (listener_ != nullptr) {
      listener_->OnRecordEvent({false, 0, std::string()},
                               {it->first.dataId, it->first.programId, instance->GetRenderHandle(it->first.programId)});
    }
    record_->DisconnectCache(it->first);
    it = dataOutPrograms_.erase(it);
  }
  for (const auto& [programId, handle] : instance->renderHandles) {
    engineRenderManager().unregisterStatusCallback(handle);
  }
  if (instance->type == 1 && listener_ != nullptr) {
    for (const auto& [programId, program] : instance->programs) {
      listener_->OnProgramStatus({0, instance->lastError}, {dataId, programId, program->renderHandle});
    }
  }
  // Sends the closing figures outside the timer's rhythm. The instance is still in the map, so the
  // bytes received since the last report are counted; the other instances with a source get an
  // extra report as well.
  OnTimer(kTimerDataStatistics);
}

void Engine::ReportProgramFinished(int32_t status, int32_t error, int32_t dataId) {
  // Program id -1 and handle 0 show that the status is for the whole data id. Besides the end (0)
  // it also carries play (2) and pause (3).
  if (listener_ != nullptr) listener_->OnProgramFinished({status, error}, {dataId, -1, 0});
}

// ---- timers ----

void Engine::SetTimer(int32_t kind, int32_t repeat, int64_t intervalMs, bool restart, int64_t endMs) {
  const int64_t now = vutil::steadyClockMs();
  // There is one timer per kind, so a second call changes the first timer. Without restart the
  // time already waited counts: a timer 600 ms into its interval that is changed to 2000 ms is due
  // in 1400 ms.
  for (EngineTimer& timer : timers_) {
    if (timer.kind != kind) continue;
    timer.repeat = repeat;
    timer.intervalMs = intervalMs;
    timer.endMs = endMs;
    if (restart) timer.startMs = now;
    return;
  }
  timers_.push_back({kind, repeat, now, intervalMs, endMs});
}

void Engine::RemoveTimer(int32_t kind) {
  // Stopping at the first match is enough because SetTimer never adds a second timer of a kind.
  auto it = std::find_if(timers_.begin(), timers_.end(), [kind](const EngineTimer& t) { return t.kind == kind; });
  if (it != timers_.end()) timers_.erase(it);
}

void Engine::ClearTimers() { timers_.clear(); }

void Engine::OnTimer(int32_t kind) {
  if (kind == kTimerMultiSnapshot) snapshot_->MultiSnapshotTimer();
  if (kind != kTimerDataStatistics) return;
  for (auto& [dataId, instance] : instances_) {
    if (!instance->dataSource) continue;
    const int64_t total = instance->dataSource->GetReceivedBytes();
    // A negative total means there is no count to report, and the stored figures are kept for the
    // next time.
    if (total < 0) continue;
    const int64_t now = vutil::steadyClockMs();
    const int64_t interval = total - instance->lastStatisticsBytes;
    const int64_t elapsedMs = now - instance->lastStatisticsMs;
    const double perSecond =
        elapsedMs > 0 ? static_cast<double>(interval) / (static_cast<double>(elapsedMs) / 1000.0) : 0.0;
    if (listener_ != nullptr) listener_->OnDataStatistics(total, interval, perSecond, {dataId, -1, 0});
    // Both move forward together, so the next report covers just the bytes and the time after this
    // one.
    instance->lastStatisticsBytes = total;
    instance->lastStatisticsMs = now;
  }
}

}  // namespace vmedia::player
