// The ends of an instance: the drain steps, the flush, the immediate stop
// and the stop steps they share. Every step records what has finished in
// the stage flags and skips it when called again, so the stage events may
// rerun any of them without stopping a stage twice.
#include "media/player/engine/engine_stop.h"

#include "foundation/log.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/engine/engine_types.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
// The finish checks compare a program's flags with these pairs for equality, so a program passes
// only with both bits set and no other. A further bit stored in the same flags would keep its
// instance from finishing.
constexpr uint32_t kDecodeAndRender = kStageDecode | kStageRender;
constexpr uint32_t kEncodeAndDataOut = kStageEncode | kStageDataOut;
}  // namespace

// Tables is a struct of references, so the copy kept here still reads the engine's live maps, and
// entries added or removed later are seen.
EngineStop::EngineStop(Host& host, Tables tables, EngineSnapshot& snapshot, EngineRecord& record,
                       EngineStatusListener* listener, const void* logId)
    : host_(host), tables_(tables), snapshot_(snapshot), record_(record), listener_(listener), logId_(logId) {}

// -2 on either side matches at once, without a look at the program; otherwise -1 on either side
// stands for any program. For {5, 3}: key {5, -1} matches, {5, 2} does not, and {-2, 7} does.
bool EngineStop::KeyMatches(const ProgramKey& key, int32_t dataId, int32_t programId) {
  if (key.dataId == -2 || dataId == -2) return true;
  return key.dataId == dataId && (programId == -1 || key.programId == -1 || key.programId == programId);
}

// ---- checks ----

void EngineStop::ResetStageFlags(MediaInstance* instance) {
  instance->stageFlags = 0;
  for (auto& [programId, program] : instance->programs) program->flags = 0;
  // A context keyed -2 serves all instances, so resetting one instance also clears the finished
  // marks the others see on it. The data out programs below follow the same rule.
  for (auto& [key, context] : tables_.processContexts) {
    if (key.dataId != instance->dataId && key.dataId != -2) continue;
    context->videoFinished = false;
    context->audioFinished = false;
  }
  for (auto& [key, program] : tables_.dataOutPrograms) {
    if (key.dataId == instance->dataId || key.dataId == -2) program->flags = 0;
  }
}

// Sets the instance bits once each program has both of its own. It only ever adds bits, so it can
// run after any partial step. An instance without programs passes at once, which
// StopDecodersAndRenders relies on.
void EngineStop::CheckDecodeRenderFinished(MediaInstance* instance) {
  for (const auto& [programId, program] : instance->programs) {
    if (program->flags != kDecodeAndRender) return;
  }
  instance->stageFlags |= kDecodeAndRender;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d]Decode & Render Finished", logId_, instance->dataId);
}

// Both the video and the audio side must have ended in each context that serves this instance,
// shared ones included. With no such context the stage counts as finished.
void EngineStop::CheckProcessReady(MediaInstance* instance) {
  for (const auto& [key, context] : tables_.processContexts) {
    if (key.dataId != instance->dataId && key.dataId != -2) continue;
    if (!context->videoFinished || !context->audioFinished) return;
  }
  instance->stageFlags |= kStageProcess;
  vutil::logPrint(vutil::kLogDebug, kTag, "[[%p] [%d] Process Ready", logId_, instance->dataId);
}

// An instance that no data out program serves passes at once, so an immediate stop without any
// output still gets both bits.
void EngineStop::CheckEncodeDataOutFinished(MediaInstance* instance) {
  for (const auto& [key, program] : tables_.dataOutPrograms) {
    if (key.dataId != instance->dataId && key.dataId != -2) continue;
    if (program->flags != kEncodeAndDataOut) return;
  }
  instance->stageFlags |= kEncodeAndDataOut;
  vutil::logPrint(vutil::kLogDebug, kTag, "[[%p] [%d]Encode & DataOut Finished", logId_, instance->dataId);
}

// ---- drains ----

bool EngineStop::DrainDecode(int32_t dataId, int32_t programId) {
  MediaInstance* instance = host_.FindInstance(dataId);
  // A missing instance counts as drained, so the chain moves on to the processing stage instead of
  // ending here.
  if (instance == nullptr) return true;
  bool pending = false;
  // All programs of the instance are drained, whatever programId says; it only reaches the log
  // line at the end.
  for (auto& [id, program] : instance->programs) {
    if ((program->flags & kStageDecode) != 0) continue;
    if (program->decoder) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] send drain to decode [%d][%d]", logId_, dataId, id);
      // -2 leaves the bit clear and the loop goes on, so one busy decoder does not keep the others
      // from being told. Any other answer, or having no decoder, counts as finished.
      if (host_.DecoderDrain(program.get()) == -2) {
        pending = true;
        continue;
      }
    }
    program->flags |= kStageDecode;
  }
  if (instance->programs.empty()) {
    // Without programs there is no render to wait for either, so both bits are set here.
    instance->stageFlags |= kDecodeAndRender;
  } else {
    CheckDecodeRenderFinished(instance);
  }
  if (pending) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Decode ready [%d][%d]", logId_, dataId, programId);
  return true;
}

bool EngineStop::DrainProcess(int32_t dataId, int32_t programId) {
  // The instance may be null: the matching contexts are still told to end, and only the stage
  // flags are skipped.
  MediaInstance* instance = host_.FindInstance(dataId);
  for (auto& [key, context] : tables_.processContexts) {
    if (!KeyMatches(key, dataId, programId)) continue;
    if (context->Mode() == 1 && OtherProgramDecoding(dataId, programId)) {
      // A mix goes on while any of its other sources still decodes: the
      // drained program's pictures keep feeding it, and its end waits for
      // the last source.
      MediaProgram* program = instance != nullptr ? instance->GetOrCreateProgram(programId, false) : nullptr;
      auto queue = program != nullptr ? program->GetFrameQueue(false, false) : nullptr;
      if (queue) context->AddChainInput(ProcessContext::kVideo, std::move(queue));
      return false;
    }
    // Contexts ended by an earlier call are passed over, which lets a rerun go on to those still
    // open.
    if (context->videoFinished && context->audioFinished) continue;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] send stop until finish to process [%d][%d]", logId_, dataId,
                    programId);
    // -2 leaves at once, so matching contexts later in the table are told only when the drain runs
    // again.
    if (context->SetInputEnd() == -2) return false;
    context->videoFinished = true;
    context->audioFinished = true;
    if (instance != nullptr) instance->stageFlags |= kStageProcess;
  }
  if (instance != nullptr) {
    if (tables_.processContexts.empty()) {
      instance->stageFlags |= kStageProcess;
    } else {
      CheckProcessReady(instance);
    }
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] av process ready[%d][%d]", logId_, dataId, programId);
  return true;
}

// Looks across all instances, since a mix can take sources from several. While {1, 0} drains, a
// program {2, 0} without its decode bit makes this true; a program that has no decoder also counts
// until a drain, flush or stop sets its bit.
bool EngineStop::OtherProgramDecoding(int32_t dataId, int32_t programId) const {
  for (const auto& [id, other] : tables_.instances) {
    for (const auto& [pid, program] : other->programs) {
      if (id == dataId && pid == programId) continue;
      if ((program->flags & kStageDecode) == 0) return true;
    }
  }
  return false;
}

bool EngineStop::DrainRender(int32_t dataId, int32_t programId) {
  bool pending = false;
  for (auto& [id, instance] : tables_.instances) {
    // -2 covers all instances, and programId -1 all programs of each.
    if (dataId != -2 && id != dataId) continue;
    for (auto& [pid, program] : instance->programs) {
      if (programId != -1 && pid != programId) continue;
      if ((program->flags & kStageRender) != 0) continue;
      // Only instances of type 1 have a render to ask; for the others the render bit is set
      // straight away, so the finish check can pass.
      if (instance->type == 1) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] send stop until finish to render [%d][%d]", logId_, id, pid);
        if (engineRenderManager().setRenderMode(program->renderHandle, kRenderStopWhenShown) == -2) {
          pending = true;
          continue;
        }
      }
      program->flags |= kStageRender;
    }
    if (instance->programs.empty()) {
      instance->stageFlags |= kDecodeAndRender;
    } else {
      // Runs even with a render still pending; that program lacks its render bit, so the check
      // leaves the instance flags as they are.
      CheckDecodeRenderFinished(instance.get());
    }
  }
  if (pending) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] render ready[%d][%d]", logId_, dataId, programId);
  return true;
}

bool EngineStop::DrainEncode(int32_t dataId, int32_t programId) {
  bool pending = false;
  // Works on the data out programs alone. The instance's encode bit is not set here but together
  // with the data out bit in DrainDataOut.
  for (auto& [key, program] : tables_.dataOutPrograms) {
    if (!KeyMatches(key, dataId, programId) || (program->flags & kStageEncode) != 0) continue;
    if (program->encode) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] send drain to encode [%d][%d]", logId_, key.dataId, key.programId);
      if (program->encode->SetInputEnd() == -2) {
        pending = true;
        continue;
      }
    }
    program->flags |= kStageEncode;
  }
  if (pending) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Encode ready[%d][%d]", logId_, dataId, programId);
  return true;
}

bool EngineStop::DrainDataOut(int32_t dataId, int32_t programId) {
  bool told = false;
  for (auto& [key, program] : tables_.dataOutPrograms) {
    if (!KeyMatches(key, dataId, programId) || (program->flags & kStageDataOut) != 0) continue;
    if (program->dataOut) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] send drain to dataout [%d][%d]", logId_, key.dataId, key.programId);
      // Nothing more will be shown, so the cache's frames still waiting for
      // the display go in before the end.
      record_.OutputCacheRest(key);
      // Whatever it answers, the sink reports its end by its listener.
      program->dataOut->SetInputEnd();
      told = true;
      // The data out bit stays clear for a sink that was told, so this call answers false and the
      // chain stops short of the tasks. They settle in a later run that finds the bit set.
      continue;
    }
    program->flags |= kStageDataOut;
    // A program keyed -2 is shared, so its end is recorded on all instances.
    for (auto& [id, instance] : tables_.instances) {
      if (key.dataId == -2 || id == key.dataId) instance->stageFlags |= kEncodeAndDataOut;
    }
  }
  if (MediaInstance* instance = host_.FindInstance(dataId)) {
    bool any = false;
    // Looks for a data out program that serves this instance, shared ones included. With none
    // there is nothing to wait for, and both bits are set directly.
    for (const auto& [key, program] : tables_.dataOutPrograms) any = any || key.dataId == dataId || key.dataId == -2;
    if (any) {
      CheckEncodeDataOutFinished(instance);
    } else {
      instance->stageFlags |= kEncodeAndDataOut;
    }
  }
  if (told) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Data out ready[%d][%d]", logId_, dataId, programId);
  return true;
}

void EngineStop::FinishTasksOf(int32_t dataId) {
  for (auto& [id, instance] : tables_.instances) {
    if (dataId == -2 || id == dataId) snapshot_.FinishTasks(instance.get());
  }
}

void EngineStop::RunDrainChain(DrainFrom from, int32_t dataId, int32_t programId) {
  // Each case falls into the next: a stage drains only after the one before
  // has finished, and a stage still busy ends the chain until its event.
  switch (from) {
    // The stages before the entry point are not checked again, so the caller must know they have
    // finished. Starting at kRender with a busy render, for example, returns before encode, data
    // out and the tasks; a later call from kRender picks them up.
    case DrainFrom::kDecode:
      if (!DrainDecode(dataId, programId)) return;
      [[fallthrough]];
    case DrainFrom::kProcess:
      if (!DrainProcess(dataId, programId)) return;
      [[fallthrough]];
    case DrainFrom::kRender:
      if (!DrainRender(dataId, programId)) return;
      [[fallthrough]];
    case DrainFrom::kEncode:
      if (!DrainEncode(dataId, programId)) return;
      [[fallthrough]];
    case DrainFrom::kDataOut:
      if (!DrainDataOut(dataId, programId)) return;
  }
  // Reached only when each stage from the entry point on has answered true, so the waiting tasks
  // settle after the last output.
  FinishTasksOf(dataId);
}

// ---- flush ----

void EngineStop::FlushInstance(MediaInstance* instance) {
  instance->flushing = true;
  // The flush asks nothing of these three stages, yet EndFlushIfDone waits for the full set of
  // bits, so they are granted up front.
  instance->stageFlags |= kStageEncode | kStageDataOut | kStageTasks;
  if (instance->programs.empty()) {
    // The source bit is left out, as this method does not touch the source; the flush ends only
    // once that bit is set elsewhere.
    instance->stageFlags |= kStageAll & ~kStageSource;
    return;
  }
  for (auto& [programId, program] : instance->programs) {
    program->ready = false;
    // A bit that is already set skips the flush of that stage, so the program flags must be clear
    // when a flush begins.
    if ((program->flags & kStageDecode) == 0) {
      if (!program->decoder || host_.DecoderFlush(program.get()) != -2) program->flags |= kStageDecode;
    }
    if ((program->flags & kStageRender) == 0) {
      // The type is tested first, so the render manager is asked only for type 1; other instances
      // get the render bit at once. -2 leaves it clear for the render's later report.
      if (instance->type != 1 || engineRenderManager().flush(program->renderHandle) != -2) {
        program->flags |= kStageRender;
      }
    }
    if (ProcessContext* context = host_.FindProcessContext({instance->dataId, programId})) context->Flush();
    if (program->mediaCache) program->mediaCache->ClearCache();
    // A recording goes on across the jump: its next duration report must
    // not wait for the old position to be passed by a second.
    if (DataOutProgram* bound = host_.FindDataOutProgram({instance->dataId, programId});
        bound != nullptr && bound->dataOut && bound->dataOut->mux() != nullptr) {
      bound->dataOut->mux()->ResetLastMark();
    }
  }
  CheckDecodeRenderFinished(instance);
  CheckProcessReady(instance);
}

void EngineStop::EndFlushIfDone(MediaInstance* instance) {
  // Tests for the full set, so a single stage still flushing keeps the jump open. The call does
  // nothing outside a flush and can be made after any stage event.
  if (!instance->flushing || instance->stageFlags != kStageAll) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Flush[%d] finished", logId_, instance->dataId);
  instance->flushing = false;
  // Has to come before play goes on: bits left from the flush would make the next drain, flush or
  // stop skip its stages.
  ResetStageFlags(instance);
  bool anyPlaying = false;
  for (auto& [programId, program] : instance->programs) {
    if (program->renderStatus == 3 || program->renderStatus == 4) {
      engineRenderManager().resetSync(program->renderHandle);
      engineRenderManager().setRenderMode(program->renderHandle, kRenderPlay);
      if (listener_ != nullptr) {
        listener_->OnProgramStatus({2, 0}, {instance->dataId, programId, program->renderHandle});
      }
      program->renderStatus = 2;
    } else if (program->renderStatus == 2) {
      // Counts only programs that were at 2 before this call. With programs at 3 and 4, both move
      // to 2 and the source below is resumed; with 3 and 2, it is not.
      anyPlaying = true;
    }
  }
  if ((instance->status == 3 || instance->status == 4) && listener_ != nullptr) {
    host_.ReportProgramFinished(2, 0, instance->dataId);
    instance->status = 2;
  }
  if (instance->dataSource && instance->playType != 1 && !anyPlaying) instance->dataSource->Resume();
}

// ---- the immediate stop ----

void EngineStop::AbortInstance(MediaInstance* instance) {
  // The mark is set before any stage is stopped, so a second call, even one made from within the
  // stops below, returns here.
  if (instance->aborting) return;
  if (instance->flushing || instance->stopRequested) {
    instance->flushing = false;
    instance->stopRequested = false;
    // Bits from an unfinished flush or drain do not mean stopped. Kept, a process bit set by a
    // flush would skip the Stop of the contexts below.
    ResetStageFlags(instance);
  }
  instance->aborting = true;
  // Cancelled before the list lets go of them. FinishTasks then settles the tasks that are still
  // waiting.
  for (auto& task : instance->runningTasks) task->Cancel();
  instance->runningTasks.clear();
  snapshot_.FinishTasks(instance);
  StopDataSource(instance);
  StopDecodersAndRenders(instance);
  if ((instance->stageFlags & kStageProcess) == 0) {
    for (auto& [key, context] : tables_.processContexts) {
      // Shared contexts are stopped as well, and the bit is set without waiting for a later
      // report.
      if (key.dataId == instance->dataId || key.dataId == -2) context->Stop(true);
    }
    instance->stageFlags |= kStageProcess;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] MediaProcess stopped", logId_, instance->dataId);
  }
  StopEncodersAndDataOuts(instance);
}

void EngineStop::StopDataSource(MediaInstance* instance) {
  if ((instance->stageFlags & kStageSource) != 0) return;
  if (instance->dataSource) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] send stop to DataSource", logId_, instance->dataId);
    // -1: the source reports OnDataSourceStopped when it has stopped.
    if (instance->dataSource->Stop() == -1) return;
  }
  // Reached without a source too, so the stage still counts as stopped.
  instance->stageFlags |= kStageSource;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] DataSource stopped", logId_, instance->dataId);
}

void EngineStop::StopDecodersAndRenders(MediaInstance* instance) {
  for (auto& [programId, program] : instance->programs) {
    if ((program->flags & kStageDecode) == 0) {
      // Unlike the drain, this does not wait for the decoder: on -2 only its bit stays clear, and
      // the render is stopped in the same pass.
      if (!program->decoder || host_.DecoderStop(program.get()) != -2) {
        program->flags |= kStageDecode;
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] Decoder stopped", logId_, instance->dataId);
      }
    }
    if ((program->flags & kStageRender) != 0) continue;
    if (instance->type == 1) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] send stop to Render, program ID:%d", logId_, instance->dataId,
                      programId);
      // -2: the render finishes later and OnRenderFinished sets the flag.
      if (engineRenderManager().setRenderMode(program->renderHandle, kRenderStopNow) == -2) continue;
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] Render stopped, program ID:%d", logId_, instance->dataId,
                    programId);
    program->flags |= kStageRender;
  }
  CheckDecodeRenderFinished(instance);
}

void EngineStop::StopEncodersAndDataOuts(MediaInstance* instance) {
  for (auto& [key, program] : tables_.dataOutPrograms) {
    if (key.dataId != instance->dataId && key.dataId != -2) continue;
    // The encode stage needs no call: it stops when its inputs stop.
    program->flags |= kStageEncode;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] Encoder stopped", logId_, instance->dataId);
    if ((program->flags & kStageDataOut) != 0) continue;
    if (program->dataOut) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] send stop to Dataout:%d", logId_, instance->dataId,
                      key.programId);
      // -1 leaves the data out bit clear, so the check below fails until the sink's end is
      // recorded. The loop still goes on to close the other sinks.
      if (program->dataOut->Close(false) == -1) continue;
    }
    program->flags |= kStageDataOut;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] Dataout stopped:%d", logId_, instance->dataId, key.programId);
  }
  CheckEncodeDataOutFinished(instance);
}

}  // namespace vmedia::player
