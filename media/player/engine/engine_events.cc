// The engine's reactions to its stages' events. Every stage calls these on
// the stepping thread (from its own step inside Engine::Step, or from the
// task-callback queue), so they touch the records without locking. An event
// for an unknown data id makes an empty instance, as every lookup here does;
// events for unknown programs or data outs are ignored.
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}

MediaID Engine::ProgramMediaId(MediaInstance* instance, int32_t programId) {
  return {instance->dataId, programId, instance->GetRenderHandle(programId)};
}

// ---- data source ----

void Engine::OnDataSourceStopped(int32_t dataId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] DataSource[%d] Stopped", static_cast<void*>(this), dataId);
  if (instance->aborting || instance->stopRequested) instance->stageFlags |= kStageSource;
}

void Engine::OnDataSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  MediaProgram* program = instance->GetOrCreateProgram(programId, false);
  auto report = [&](int32_t renderStatus, int32_t reportedError) {
    if (program != nullptr) program->renderStatus = renderStatus;
    if (listener_ != nullptr)
      listener_->OnProgramStatus({renderStatus, reportedError}, ProgramMediaId(instance, programId));
  };
  switch (status) {
    case -1:
    case 2:
    case 3: {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d]datasource finished status:%d, error:%d",
                      static_cast<void*>(this), dataId, status, error);
      if (instance->aborting) {
        instance->stageFlags |= kStageSource;
        return;
      }
      instance->lastError = status == 2 ? 1 : error;
      if (status == 2) {
        if (!instance->stopRequested) {
          stop_->ResetStageFlags(instance);
          instance->flushing = false;
          instance->stopRequested = true;
        }
        instance->stageFlags |= kStageSource;
        stop_->RunDrainChain(EngineStop::DrainFrom::kDecode, dataId, programId);
        return;
      }
      stop_->AbortInstance(instance);
      // Several sources feeding one transcoded output fail together.
      if (instance->type == 2 && dataOutPrograms_.size() == 1 && instances_.size() > 1) {
        for (auto& [id, other] : instances_) {
          if (other.get() == instance || other->type != 2) continue;
          other->lastError = instance->lastError;
          stop_->AbortInstance(other.get());
        }
      }
      return;
    }
    case 4:
      report(2, 0);
      return;
    case 5:
      report(4, 0);
      return;
    case 6:
      report(0, vutil::kErrStreamRefused2);
      return;
    case 7:
      report(0, vutil::kErrStreamRefused5);
      return;
    default:
      return;
  }
}

void Engine::OnMediaChange(int32_t dataId, int32_t programId, int32_t changeType, const MediaInfo* info) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (changeType == 1 || changeType == 2) {
    if (info == nullptr) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]media change with null media info",
                      static_cast<void*>(this), dataId, programId);
      return;
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]media change type:%d, audio:%d, video:%d",
                    static_cast<void*>(this), dataId, programId, changeType, info->audio.codec, info->videoCodec);
    if (instance->type == 2) {
      SetupTranscodeProgram(instance, programId, *info, changeType);
      return;
    }
    SetupPlayProgram(instance, programId, *info, changeType);
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]program remove", static_cast<void*>(this), dataId, programId);
  const ProgramKey key{dataId, programId};
  if (instance->type != 2) {
    if (instance->programs.count(programId) != 0)
      engineRenderManager().stopProgram(instance->GetRenderHandle(programId));
  }
  if (auto it = dataOutPrograms_.find(key); it != dataOutPrograms_.end()) {
    if (it->second->dataOut) it->second->dataOut->Close(false);
    record_->DisconnectCache(key);
    dataOutPrograms_.erase(it);
  }
  if (instance->type == 2) {
    instance->programs.erase(programId);
    if (auto context = processContexts_.find(key); context != processContexts_.end()) {
      context->second->Stop(true);
      processContexts_.erase(context);
    }
  }
  if (instance->dataSource) instance->dataSource->SetOutputQueues(programId, nullptr, nullptr);
}

bool Engine::OnSourceQuery(int32_t dataId, int64_t a, int64_t b) {
  GetOrCreateInstance(dataId);
  return listener_ != nullptr && listener_->OnSourceQuery({dataId, -1, 0}, a, b);
}

void Engine::OnSessionStatus(int32_t dataId, int32_t status) {
  GetOrCreateInstance(dataId);
  if (listener_ != nullptr) listener_->OnSessionStatus(status, {dataId, -1, 0});
}

void Engine::OnSourceFrame(int32_t dataId, int32_t programId, int32_t flag, Frame* frame) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (flag != 0 || frame == nullptr) return;
  snapshot_->MultiSnapshotSourceFrame(instance, programId, frame);
  record_->FeedRawRecording({dataId, programId}, *frame);
  // The processing chain waits for this frame.
  if (ProcessContext* context = FindProcessContext({dataId, programId}); context && context->VideoChainRunning()) {
    context->Signal();
  }
}

void Engine::OnSmartData(int32_t dataId, int32_t programId, std::list<std::shared_ptr<SmartData>>& items) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  MediaProgram* program = instance->GetOrCreateProgram(programId, false);
  if (program == nullptr) return;
  if (!program->smartData) program->smartData = std::make_shared<render::SmartDataQueue>(0, true);
  if (!program->smartDataHandedOver) {
    engineRenderManager().setSmartDataQueue(program->renderHandle, program->smartData);
    program->smartDataHandedOver = true;
  }
  for (auto& item : items) {
    if (program->smartData->Full()) break;
    program->smartData->Push(item);
  }
}

// ---- encode ----

void Engine::OnFrameEncoded(int32_t dataId, int32_t programId, int32_t flag, Frame* /*frame*/) {
  if (flag != 0) return;
  if (ProcessContext* context = FindProcessContext({dataId, programId}); context && context->VideoChainRunning()) {
    context->Signal();
  }
}

void Engine::OnEncodeFinished(int32_t dataId, int32_t programId, int32_t /*ignored*/) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]Encode Finished", static_cast<void*>(this), dataId, programId);
  DataOutProgram* program = FindDataOutProgram({dataId, programId});
  if (program == nullptr) return;
  program->flags |= kStageEncode;
  for (auto& [id, instance] : instances_) {
    if (dataId != -2 && id != dataId) continue;
    if (instance->stopRequested) {
      if (stop_->DrainDataOut(id, -1)) stop_->FinishTasksOf(id);
    } else if (instance->aborting) {
      stop_->CheckEncodeDataOutFinished(instance.get());
    }
  }
}

void Engine::OnAudioLevel(int32_t dataId, int32_t programId, float level) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (listener_ != nullptr) listener_->OnAudioLevel(level, ProgramMediaId(instance, programId));
}

// ---- data out ----

void Engine::OnDataOutFinished(int32_t dataId, int32_t programId, int32_t code) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]DataOut Finished", static_cast<void*>(this), dataId, programId);
  DataOutProgram* program = FindDataOutProgram({dataId, programId});
  if (program == nullptr) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] can not found dataout program", static_cast<void*>(this));
    return;
  }
  auto settle = [&](MediaInstance* instance) {
    if (instance->lastError >= 0 && code < 0) instance->lastError = code;
    program->flags |= kStageDataOut;
    stop_->CheckEncodeDataOutFinished(instance);
    if (instance->stopRequested) stop_->FinishTasksOf(instance->dataId);
  };
  if (dataId != -2) {
    MediaInstance* instance = GetOrCreateInstance(dataId);
    if (instance->stopRequested || instance->aborting) {
      settle(instance);
    } else if (instance->type == 1) {
      // A recording of a playing program ended by itself: the stop-record
      // operation takes it down; the program keeps playing either way.
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d] recording ended by itself", static_cast<void*>(this),
                      dataId, programId);
    } else {
      instance->lastError = code;
      stop_->AbortInstance(instance);
    }
    return;
  }
  program->flags |= kStageDataOut;
  for (auto& [id, instance] : instances_) {
    if (instance->stopRequested || instance->aborting) {
      settle(instance.get());
    } else {
      instance->lastError = code;
      stop_->AbortInstance(instance.get());
    }
  }
}

void Engine::OnRecordDuration(int32_t dataId, int32_t programId, int64_t value) {
  if (listener_ == nullptr) return;
  if (dataId != -2) {
    listener_->OnRecordDuration(value, ProgramMediaId(GetOrCreateInstance(dataId), programId));
    return;
  }
  for (auto& [id, instance] : instances_) listener_->OnRecordDuration(value, {id, -1, 0});
}

void Engine::OnDataOutEvent(int32_t dataId, int32_t programId, const std::string& closedPath,
                            const std::string& /*nextPath*/) {
  if (listener_ != nullptr) {
    const MediaID id =
        dataId == -2 ? MediaID{-2, programId, 0} : ProgramMediaId(GetOrCreateInstance(dataId), programId);
    listener_->OnDataOutError(closedPath, id);
  }
  // The next file may carry media the current wiring cannot write.
  transcode_->RecheckDataOut(dataId, programId, nullptr);
}

void Engine::OnDataOutSessionStatus(int32_t dataId, int32_t status) {
  if (listener_ != nullptr) listener_->OnSessionStatus(status, {dataId, -1, 0});
}

// ---- processing contexts ----

void Engine::OnProcessFinished(int32_t dataId, int32_t programId, int32_t reason) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] MediaProcessFinish[%d][%d], finish reason:%d", static_cast<void*>(this),
                  dataId, programId, reason);
  for (auto& [id, instance] : instances_) {
    if (dataId != -2 && id != dataId) continue;
    if (instance->stopRequested) {
      if (instance->lastError >= 0 && reason < 0) instance->lastError = vutil::kErrProcessingFailed;
      stop_->CheckProcessReady(instance.get());
      stop_->RunDrainChain(EngineStop::DrainFrom::kRender, id, -1);
    } else if (reason < 0) {
      instance->lastError = vutil::kErrProcessingFailed;
      stop_->AbortInstance(instance.get());
    }
  }
}

void Engine::OnProcessStreamEnd(int32_t dataId, int32_t programId, int32_t isAudio) {
  if (dataId == -2) return;
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->type != 1) return;
  engineRenderManager().markStreamEnd(instance->GetRenderHandle(programId), isAudio);
}

void Engine::OnProcessFlushed(int32_t dataId, int32_t programId) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] process[%d][%d] flushed:", static_cast<void*>(this), dataId, programId);
  for (auto& [id, instance] : instances_) {
    if ((dataId != -2 && id != dataId) || !instance->flushing) continue;
    stop_->CheckProcessReady(instance.get());
    stop_->EndFlushIfDone(instance.get());
  }
}

// ---- render reports ----

void Engine::OnRenderFinished(int64_t renderHandle) {
  const MediaID located = LocateRenderHandle(renderHandle);
  // A handle no instance holds any more (its instance is gone) has nothing
  // left to finish.
  if (located.dataId == -1) return;
  MediaInstance* instance = GetOrCreateInstance(located.dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] render[%d][%d] finished:", static_cast<void*>(this), located.dataId,
                  located.programId);
  if (instance->aborting || instance->stopRequested) {
    if (MediaProgram* program = instance->GetOrCreateProgram(located.programId, false)) {
      program->flags |= kStageRender;
    }
    stop_->CheckDecodeRenderFinished(instance);
    if (instance->stopRequested)
      stop_->RunDrainChain(EngineStop::DrainFrom::kEncode, located.dataId, located.programId);
    return;
  }
  // The window was closed while playing: only its program goes.
  RemoveProgramRender(instance, located.programId);
}

void Engine::RemoveProgramRender(MediaInstance* instance, int32_t programId) {
  auto it = instance->programs.find(programId);
  if (it == instance->programs.end()) return;
  engineRenderManager().unregisterStatusCallback(it->second->renderHandle);
  instance->programs.erase(it);
  if (auto context = processContexts_.find({instance->dataId, programId}); context != processContexts_.end()) {
    context->second->Stop(true);
    processContexts_.erase(context);
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Remove program[%d][%d]", instance->dataId, programId);
}

void Engine::OnRenderPts(int64_t renderHandle, int64_t pts) {
  const MediaID located = LocateRenderHandle(renderHandle);
  if (MediaInstance* instance = FindInstance(located.dataId)) {
    auto it = instance->programs.find(located.programId);
    if (it != instance->programs.end() && it->second->mediaCache) it->second->mediaCache->OnPlayPts(pts, false);
  }
  if (ProcessContext* context = FindProcessContext({located.dataId, located.programId});
      context && context->VideoChainRunning()) {
    context->Signal();
  }
  if (MediaInstance* instance = FindInstance(located.dataId); instance && instance->snapshotParam) {
    auto it = instance->programs.find(located.programId);
    if (it != instance->programs.end()) snapshot_->MultiSnapshotRenderFrame(instance, it->second.get());
  }
}

}  // namespace vmedia::player
