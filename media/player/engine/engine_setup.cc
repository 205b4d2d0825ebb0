// Connecting an instance to its outside stages: the data source, the
// packet and frame queues of a program, its decode stage, its render
// program at the render manager, and the play speed split between them.
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";

// The two rule types are matched by position, so the five values must keep this order on both
// sides.
render::PlayRateRule toRenderRule(const PlayRateRule& rule) {
  return {rule.value0, rule.value1, rule.value2, rule.value3, rule.value4};
}

}  // namespace

// ---- program queues ----

std::shared_ptr<vutil::container::ESBufferQueue> MediaProgram::GetPacketQueue(bool audio) {
  // The queue is built on the first call and handed out again on later ones. Raw video counts as
  // absent here, because SetupPlayProgram lets the source write such pictures straight into the
  // frame queue.
  auto& queue = audio ? audioPackets : videoPackets;
  const bool present = audio ? HasAudio() : HasVideo() && mediaInfo.videoCodec != kRawVideoCodec;
  if (!present) {
    // A stream that went away leaves its queue in place but emptied, so no old packets are left in
    // it if the stream comes back.
    if (queue) queue->Clear();
    return nullptr;
  }
  // An existing queue comes back unchanged: this method reads lockPackets and live only while
  // building, so both must be set before the first call.
  if (queue) return queue;
  auto& pool = audio ? audioPool : videoPool;
  const uint32_t poolBytes = audio ? kAudioPoolBytes : (live ? kLiveVideoPoolBytes : kPlaybackVideoPoolBytes);
  if (!pool) pool = std::make_shared<vutil::RefCountMemPool>(poolBytes, true, 0);
  queue = std::make_shared<vutil::container::ESBufferQueue>(kPacketQueueFrames, pool, lockPackets);
  // The program owns its pool, so its queue may enlarge it when a burst
  // does not fit.
  queue->SetGrowPolicy(1, static_cast<int>(poolBytes));
  queue->growAllowed.store(true);
  return queue;
}

std::shared_ptr<FrameQueue> MediaProgram::GetFrameQueue(bool audio, bool renderSide) {
  if (audio ? !HasAudio() : !HasVideo()) return nullptr;
  auto& decoded = audio ? audioFrames : videoFrames;
  auto& rendered = audio ? renderAudioFrames : renderVideoFrames;
  if (!decoded && audio) decoded = std::make_shared<FrameQueue>(kAudioFrameQueueFrames);
  if (!decoded) {
    // The picture on screen stays in the queue after the render took it, so
    // a repaint or a snapshot of the frame shown now still finds it once a
    // render that keeps up has emptied the queue. Its own extra slot leaves
    // the decoder as much room behind the render as before.
    decoded = std::make_shared<FrameQueue>(frameQueueSize + 1);
    decoded->keepLast = true;
  }
  // Both sides share one queue unless a separate render queue was already set. A frameQueueSize of
  // 5 thus gives one video queue of 6 slots that the decoder fills and the render empties.
  if (!rendered) rendered = decoded;
  return renderSide ? rendered : decoded;
}

int64_t FrameRateConverter::Next(int64_t pts, int32_t clockRate) {
  // A rate of zero or less turns the converter off and the source's own times pass through.
  // Otherwise pts is ignored and times are counted up evenly: a clockRate of 90000 at 25 fps gives
  // 90000, 93600, 97200.
  if (fps <= 0) return pts;
  // -1 marks that no time was handed out yet. The first one is a full second of ticks, not zero.
  if (nextPts == -1) {
    nextPts = clockRate;
  } else {
    // The step is cut to whole ticks and the fraction is not carried over: 90000 at 7 fps adds
    // 12857 each time.
    nextPts += static_cast<int64_t>(static_cast<double>(clockRate) / fps);
  }
  return nextPts;
}

// ---- process contexts ----

ProcessContext* Engine::FindProcessContext(const ProgramKey& key) {
  // The callback gives a context the ids of the key asked for and the engine's wake semaphore, the
  // same preparation AttachProcessContext does for one made elsewhere.
  return findByProgramKey(processContexts_, key, [this, &key](ProcessContext& context) {
    context.SetIds(key.dataId, key.programId);
    context.SetWakeSemaphore(wakeSemaphore_);
  });
}

void Engine::AttachProcessContext(const ProgramKey& key, std::shared_ptr<ProcessContext> context) {
  // The context must not be null. It is prepared before it enters the map, where it takes the
  // place of one already stored under the key.
  context->SetIds(key.dataId, key.programId);
  context->SetWakeSemaphore(wakeSemaphore_);
  processContexts_[key] = std::move(context);
}

// ---- data source ----

void Engine::SetupDataSource(std::shared_ptr<DataSource> source, MediaInstance* instance) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup datasource %p", static_cast<void*>(this),
                  static_cast<void*>(source.get()));
  // The record buffer belongs to the instance, so a later source reuses it instead of allocating
  // again.
  if (!instance->recordBuffer) {
    instance->recordBuffer = std::make_shared<vutil::container::SystemBuffer>();
    instance->recordBuffer->Allocate(kRecordBufferBytes);
  }
  instance->dataSource = source;
  // The source gets its id, signal, buffer and listener before the status report below, so whoever
  // reacts to that report finds it connected. The engine passes itself as a plain pointer and must
  // outlive the source's calls to it.
  source->dataId = instance->dataId;
  source->SetSignal(wakeSemaphore_);
  source->SetInputBuffer(instance->recordBuffer);
  source->SetListener(this);
  if (listener_ == nullptr) return;
  // A type 1 instance reports once for each render handle, so with no handles it reports nothing.
  // Other types report once, with program -1 and handle 0.
  if (instance->type == 1) {
    for (const auto& [programId, handle] : instance->renderHandles) {
      listener_->OnProgramStatus({1, 0}, {instance->dataId, programId, handle});
    }
  } else {
    listener_->OnProgramStatus({1, 0}, {instance->dataId, -1, 0});
  }
}

// ---- render ----

void Engine::AddRenderProgram(MediaInstance* instance, const render::RenderProgram& program) {
  // The render manager may still call back after the engine is gone, so the callbacks hold a weak
  // reference and do nothing once it has expired.
  std::weak_ptr<Engine> weak = weak_from_this();
  // Render threads only hand their reports over; the work runs in the
  // engine's next step.
  auto post = [weak](const char* failure, std::function<void(Engine&)> work) {
    std::shared_ptr<Engine> engine = weak.lock();
    if (!engine) return;
    auto message = vutil::container::makeCallbackMessage();
    // The message holds a strong reference, which keeps the engine alive until the work has run.
    // If the queue is missing or refuses the message, the report is lost and only logged.
    message->callback = [engine, work = std::move(work)](std::shared_ptr<vutil::container::Message>) { work(*engine); };
    if (!engine->taskCallbacks_ || !engine->taskCallbacks_->Push(std::move(message))) {
      vutil::logPrint(vutil::kLogError, kTag, failure, static_cast<void*>(engine.get()));
    }
  };
  render::StatusCallbacks callbacks;
  callbacks.playTime = [post](int64_t handle, int64_t playTime, int64_t extra) {
    post("[%p] enqueue render update play time failed",
         [handle, playTime, extra](Engine& engine) { engine.OnRenderPlayTime(handle, playTime, extra); });
  };
  callbacks.playPts = [post](int64_t handle, int64_t pts) {
    post("[%p] enqueue render update play pts failed",
         [handle, pts](Engine& engine) { engine.OnRenderPts(handle, pts); });
  };
  callbacks.flushed = [post](int64_t handle) {
    post("[%p] enqueue render flush failed", [handle](Engine& engine) { engine.OnRenderFlushed(handle); });
  };
  callbacks.snapshotFinished = [post](int64_t handle, bool ok, const std::string& path, SnapshotType type) {
    post("[%p] enqueue render snapshot finished failed", [handle, ok, path, type](Engine& engine) {
      // listener_ is read when the work runs, not on the render thread. The first value is false
      // because this is an outcome, not the acceptance that HandleSnapshot has already reported.
      if (engine.listener_ == nullptr) return;
      engine.listener_->OnSnapshotResult({false, ok ? 0 : vutil::kErrMediaOperationFailed, type, path},
                                         engine.LocateRenderHandle(handle));
    });
  };
  callbacks.finished = [post](int64_t handle) {
    post("[%p] enqueue render finished failed", [handle](Engine& engine) { engine.OnRenderFinished(handle); });
  };
  render::RenderManager& manager = engineRenderManager();
  // Registered before the program is added, so a report made as soon as rendering starts already
  // has a receiver.
  manager.registerStatusCallback(program.handle, callbacks);
  manager.addProgram(program);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] add render program, handle:%lld", static_cast<void*>(this),
                  static_cast<long long>(program.handle));
  if (instance->dataSource) {
    const int64_t firstPlay = instance->dataSource->GetFirstPlayTime();
    // Zero counts as a valid first time; a negative value leaves the render manager's start
    // untouched.
    if (firstPlay >= 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] setFirstPlayPTS:%lld", static_cast<void*>(this),
                      static_cast<long long>(firstPlay));
      manager.setFirstPlayPTS(program.handle, firstPlay);
    }
  }
  // Statistics are switched on only together with a rule; without one, neither setting is touched.
  if (instance->playRateEnabled) {
    manager.setPlayRateRule(program.handle, toRenderRule(instance->playRateRule));
    manager.setStatisticsEnabled(program.handle, true);
  }
  manager.setSyncMode(program.handle, instance->playOption, 0);
}

void Engine::OnRenderPlayTime(int64_t renderHandle, int64_t playTime, int64_t extra) {
  const MediaID id = LocateRenderHandle(renderHandle);
  // The listener is told even when the instance is already gone. The instance is looked up
  // afterwards, so no pointer to it is held across the call.
  if (listener_ != nullptr) listener_->OnPlayTime(playTime, extra, id);
  MediaInstance* instance = FindInstance(id.dataId);
  // Only a type 1 instance with playType 2 feeds the played position back to its source, and a
  // stop request ends that feedback.
  if (instance != nullptr && instance->type == 1 && instance->playType == 2 && instance->dataSource &&
      !instance->stopRequested) {
    instance->dataSource->UpdatePlayTime(playTime);
  }
}

void Engine::OnRenderFlushed(int64_t renderHandle) {
  const MediaID id = LocateRenderHandle(renderHandle);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] render[%d][%d] flushed:", static_cast<void*>(this), id.dataId,
                  id.programId);
  MediaInstance* instance = FindInstance(id.dataId);
  if (instance == nullptr) return;
  // The render flag is set before the check, so the check counts this flush. A program that is no
  // longer known sets no flag, yet the check still runs.
  if (instance->flushing) {
    if (MediaProgram* program = instance->GetOrCreateProgram(id.programId, false)) program->flags |= kStageRender;
    stop_->CheckDecodeRenderFinished(instance);
  }
  // Asked on each flush report for a known instance, whether or not flushing was set.
  stop_->EndFlushIfDone(instance);
}

// ---- play programs ----

void Engine::SetupPlayProgram(MediaInstance* instance, int32_t programId, const MediaInfo& info, int32_t changeType) {
  // A changeType of 1 adds the program to the render. Other values only update its render record:
  // no new callbacks, decoder or cache.
  const bool added = changeType == 1;
  MediaProgram* program = instance->GetOrCreateProgram(programId, true);
  program->mediaInfo = info;
  // Keeps the description the program was added with, while mediaInfo follows each later change.
  if (added) program->initialMediaInfo = info;
  // A handle already set on the program wins over the instance's handle for this id. Zero from
  // both means there is nowhere to render, so the instance is aborted before any queue is made.
  if (program->renderHandle == 0) program->renderHandle = instance->GetRenderHandle(programId);
  if (program->renderHandle == 0) {
    // Stored first, so the reason is in place while the abort runs.
    instance->lastError = vutil::kErrNoRenderHandle;
    stop_->AbortInstance(instance);
    vutil::logPrint(vutil::kLogError, kTag, "[%p] set render handle first", static_cast<void*>(this));
    return;
  }
  // Must come before GetPacketQueue, which reads lockPackets only when it builds a queue.
  if (instance->dataSource) program->lockPackets = instance->dataSource->NeedsLockedQueues();
  auto videoPackets = program->GetPacketQueue(false);
  auto audioPackets = program->GetPacketQueue(true);
  // Sound is rendered only at normal speed: 2/2 still counts as normal, while 2/1 leaves the audio
  // queue out of the render record.
  const bool audioOff = AudioExcluded(instance, program) || instance->speedNum != instance->speedDen;
  render::RenderProgram record;
  record.handle = program->renderHandle;
  // The channel parameter is an integer that carries the window handle, hence the cast through
  // intptr_t.
  record.window = reinterpret_cast<void*>(static_cast<intptr_t>(instance->GetChannelParam(programId)));
  record.audioQueue = audioOff ? nullptr : program->GetFrameQueue(true, true);
  record.videoQueue = program->GetFrameQueue(false, true);
  if (!added) {
    engineRenderManager().updateProgram(record);
    if (record.audioQueue) engineRenderManager().setVolume(record.handle, program->volume);
  } else {
    AddRenderProgram(instance, record);
    // Without a decoder, the source fills the frame queue itself further down.
    if (info.videoCodec != kRawVideoCodec && !program->decoder) {
      program->decoder = CreateDecoder(instance, program);
    }
    program->renderStatus = 1;
    // The ratio is passed back unchanged, so SetSpeed sees no switch to or from normal speed and
    // sends only the decoder and sync speeds. It comes after the decoder is created so that the
    // new one gets its speed too.
    SetSpeed(instance, instance->speedNum, instance->speedDen);
    if (instance->mediaCacheEnabled && !program->mediaCache) {
      program->mediaCache = std::make_unique<MediaCache>();
      program->mediaCache->SetCodec(info.videoCodec);
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup MediaCache:%p for program:%d", static_cast<void*>(this),
                      static_cast<void*>(program->mediaCache.get()), programId);
    }
  }
  // Repeated on changes, since a change can add or remove a stream. A missing packet queue yields
  // a null pool and a clock rate of -1, even if the program still holds the pool from before.
  if (program->mediaCache) {
    // The cache's queues share the packet queues' pools: cached frames are
    // the decoder's packets, counted by reference, never copied.
    program->mediaCache->CreateQueues(videoPackets ? program->videoPool : nullptr,
                                      audioPackets ? program->audioPool : nullptr);
    program->mediaCache->SetClockRates(videoPackets ? videoPackets->ClockRate() : -1,
                                       audioPackets ? audioPackets->ClockRate() : -1);
  }
  if (program->decoder) {
    ConfigureDecoder(instance, program, added, audioOff);
    if (instance->dataSource) instance->dataSource->SetOutputQueues(programId, videoPackets, audioPackets);
  } else if (instance->dataSource) {
    // The source writes to the decoded side of the video queue, in the place of a decoder, and
    // gets no audio queue.
    instance->dataSource->SetOutputFrameQueues(program->GetFrameQueue(false, false), nullptr);
  }
  // The decoder's pop makes room for a source that waits on full queues.
  if (videoPackets) videoPackets->SetSpaceSignal(wakeSemaphore_);
  if (audioPackets) audioPackets->SetSpaceSignal(wakeSemaphore_);
  // Either render queue can be missing, such as the audio one of a program without sound.
  if (program->renderVideoFrames) program->renderVideoFrames->SetWakeSemaphore(wakeSemaphore_);
  if (program->renderAudioFrames) program->renderAudioFrames->SetWakeSemaphore(wakeSemaphore_);
}

void Engine::SetupTranscodeProgram(MediaInstance* instance, int32_t programId, const MediaInfo& info,
                                   int32_t changeType) {
  const int32_t dataId = instance->dataId;
  if (changeType != 1) {
    MediaProgram* program = instance->GetOrCreateProgram(programId, false);
    if (program == nullptr) return;
    DataOutProgram* target = FindDataOutProgram({dataId, programId});
    // This refers into the program itself, so the comparisons and the recheck must run before
    // mediaInfo is overwritten below.
    const MediaInfo& had = program->mediaInfo;
    // A new audio codec of -1 does not count as a codec change. For video only a gained stream
    // counts: going from -1 to a codec triggers the recheck, going from one codec to another does
    // not.
    const bool audioChanged = info.audio.codec != -1 && info.audio.codec != had.audio.codec;
    const bool videoAdded = info.videoCodec != -1 && had.videoCodec == -1;
    if (target != nullptr && target->dataOut && target->key.dataId != -2 &&
        (audioChanged || info.audio.sampleRate != had.audio.sampleRate || videoAdded)) {
      transcode_->RecheckDataOut(dataId, programId, &info);
      // A new branch may read a direct queue the source does not fill yet.
      transcode_->ConnectDirectPath(instance, programId, target);
    }
    program->mediaInfo = info;
    return;
  }
  // Talk data goes to its encoder alone, with no data-out program and no initialMediaInfo set
  // here.
  if (dataId == kTalkDataId) {
    MediaProgram* program = instance->GetOrCreateProgram(programId, true);
    program->mediaInfo = info;
    record_->SetupTalkEncode(program);
    return;
  }
  if (dataId == kTaskOnlyDataId) {
    transcode_->SetupDecodeOnly(instance, programId, info);
    return;
  }
  MediaProgram* program = instance->GetOrCreateProgram(programId, true);
  program->mediaInfo = info;
  program->initialMediaInfo = info;
  // The key of the target picks the route: data id -2 leads to the transcode encoder, any other to
  // the data output. That output is set up before the direct path is connected to it.
  DataOutProgram* target = GetOrCreateDataOutProgram({dataId, programId});
  if (target->key.dataId == -2) {
    transcode_->SetupTranscodeEncode(instance, programId, info);
    return;
  }
  record_->SetupProgramDataOut(instance, program, target);
  transcode_->ConnectDirectPath(instance, programId, target);
}

bool Engine::AudioExcluded(const MediaInstance* instance, const MediaProgram* program) const {
  // Under sync playback only the master's program is heard, so several programs do not sound at
  // once.
  return instance->audioOff || (syncPlayback_ && program->renderHandle != syncMaster_.renderHandle);
}

// ---- speed ----

void Engine::SetSpeed(MediaInstance* instance, int32_t num, int32_t den) {
  // Zero on either side is ignored, which also keeps the division below defined.
  if (num == 0 || den == 0) return;
  // Read before the new ratio is stored, because crossing between normal and changed speed decides
  // whether the render gets a new record.
  const bool wasNormal = instance->speedNum == instance->speedDen;
  const bool isNormal = num == den;
  instance->speedNum = num;
  instance->speedDen = den;
  // A source that raises its own delivery rate lets the decoders keep up
  // with it while the render plays what arrives at its normal pace.
  const bool sourceFast = instance->dataSource && instance->dataSource->AppliesSpeedItself() && den < num;
  const float speed = static_cast<float>(num) / static_cast<float>(den);
  // At 2/1 a source that applies speed itself gives the decoder 2.0 and the render 1.0; with any
  // other source it is 1.0 and 2.0. Slow play at 1/2 is left to the render in both cases.
  const float decodeSpeed = sourceFast ? speed : 1.0f;
  const float renderSpeed = sourceFast ? 1.0f : speed;
  render::RenderManager& manager = engineRenderManager();
  for (auto& [programId, program] : instance->programs) {
    if (program->decoder)
      SetDecoderSpeed(program.get(), decodeSpeed, AudioExcluded(instance, program.get()) || !isNormal);
    // Only a crossing needs a new record: going from 2/1 to 4/1 changes just the speeds. Leaving
    // normal speed sends a record without an audio queue, which takes the sound away, and coming
    // back attaches it again.
    if (instance->type == 1 && !AudioExcluded(instance, program.get()) && wasNormal != isNormal) {
      render::RenderProgram record;
      record.handle = program->renderHandle;
      record.window = reinterpret_cast<void*>(static_cast<intptr_t>(instance->GetChannelParam(programId)));
      if (isNormal && program->renderAudioFrames) {
        // Sound queued before the return to normal speed is out of date, so it is dropped before
        // the render gets the queue back.
        program->renderAudioFrames->Clear();
        program->renderAudioFrames->SetWakeSemaphore(wakeSemaphore_);
        record.audioQueue = program->renderAudioFrames;
      }
      record.videoQueue = program->renderVideoFrames;
      if (record.videoQueue) record.videoQueue->SetWakeSemaphore(wakeSemaphore_);
      manager.updateProgram(record);
      if (isNormal) manager.setVolume(program->renderHandle, program->volume);
    }
    if (instance->type == 1) manager.setSyncSpeed(program->renderHandle, renderSpeed);
  }
}

}  // namespace vmedia::player
