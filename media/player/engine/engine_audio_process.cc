// The audio processor operations of the engine: one message switches a
// processor type on or off for a program or configures one in its chain.
#include "foundation/log.h"
#include "media/audio/audio_processor.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {
namespace {

constexpr const char* kTag = "Engine";

// Points the program's render at audio, keeping its video on the context's
// video output when there is one.
void routeRenderAudio(MediaInstance& instance, MediaProgram& program, int32_t programId, const MediaID& target,
                      ProcessContext& context, std::shared_ptr<FrameQueue> audio) {
  program.renderAudioFrames = audio;
  render::RenderProgram record;
  record.handle = target.renderHandle != 0 ? target.renderHandle : program.renderHandle;
  record.window = reinterpret_cast<void*>(static_cast<intptr_t>(instance.GetChannelParam(programId)));
  record.audioQueue = std::move(audio);
  auto video = context.GetOutputQueue(ProcessContext::kVideo, false);
  record.videoQueue = video ? video : program.renderVideoFrames;
  engineRenderManager().updateProgram(record);
}

}  // namespace

int32_t Engine::TargetProgramId(const MediaInstance& instance, const MediaID& target) {
  if (target.renderHandle == 0) return target.programId;
  for (const auto& [programId, handle] : instance.renderHandles) {
    if (handle == target.renderHandle) return programId;
  }
  return -2;
}

ProcessContext* Engine::GetOrCreateProcessContext(const ProgramKey& key) {
  if (ProcessContext* found = FindProcessContext(key)) return found;
  auto context = std::make_shared<ProcessContext>(this);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] setup process context:%p", static_cast<void*>(this),
                  static_cast<void*>(context.get()));
  ProcessContext* raw = context.get();
  AttachProcessContext(key, std::move(context));
  return raw;
}

bool Engine::PostAudioProcessor(int32_t type, bool enable, std::shared_ptr<FrameQueue> reference,
                                const MediaID& target) {
  return Post(kMsgAudioProcessor, [this, type, enable, reference = std::move(reference), target]() -> Error {
    MediaInstance* instance = GetOrCreateInstance(target.dataId);
    if (instance->aborting) return -2;
    if (!enable) {
      RemoveAudioProcessor(type, target);
      return -3;
    }
    auto processor = avprocess::createProcessor(type);
    // The canceller must know the far end before its first block runs.
    if (processor && type == avprocess::kTypeAudioAEC) processor->SetReferenceQueue(reference);
    EnableAudioProcessor(std::move(processor), target);
    return -3;
  });
}

bool Engine::EnableAEC(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& target) {
  return PostAudioProcessor(avprocess::kTypeAudioAEC, enable, std::move(reference), target);
}
bool Engine::EnableNS(bool enable, const MediaID& target) {
  return PostAudioProcessor(avprocess::kTypeAudioNS, enable, nullptr, target);
}
bool Engine::EnableVC(bool enable, const MediaID& target) {
  return PostAudioProcessor(avprocess::kTypeAudioVC, enable, nullptr, target);
}
bool Engine::EnableAGC(bool enable, const MediaID& target) {
  return PostAudioProcessor(avprocess::kTypeAudioAGC, enable, nullptr, target);
}
bool Engine::EnableHS(bool enable, const MediaID& target) {
  return PostAudioProcessor(avprocess::kTypeAudioHS, enable, nullptr, target);
}

bool Engine::ConfigAudioProcessor(const AudioProcessorConfig& config, const MediaID& target) {
  return Post(kMsgAudioProcessor, [this, config, target]() -> Error {
    MediaInstance* instance = GetOrCreateInstance(target.dataId);
    if (instance->aborting) return -2;
    const int32_t programId = TargetProgramId(*instance, target);
    if (ProcessContext* context = FindProcessContext({target.dataId, programId})) context->ConfigureProcessor(config);
    return -3;
  });
}

void Engine::EnableAudioProcessor(std::shared_ptr<avprocess::Processor> processor, const MediaID& target) {
  MediaInstance* instance = GetOrCreateInstance(target.dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p]Enable one audio processor:%d[%p]", static_cast<void*>(this),
                  processor ? processor->GetType() : -1, static_cast<void*>(processor.get()));
  const int32_t programId = TargetProgramId(*instance, target);
  ProcessContext* context = GetOrCreateProcessContext({target.dataId, programId});
  MediaProgram* program = nullptr;
  if (instance->type == 1) {
    auto found = instance->programs.find(programId);
    program = found != instance->programs.end() ? found->second.get() : nullptr;
    if (program != nullptr) {
      context->SetInputQueues(ProcessContext::kAudio, {program->audioFrames});
      context->GetOutputQueue(ProcessContext::kAudio, true);
    }
  }
  // Transcode and talk instances feed the chain from their data out
  // program's audio queues, which that stage wires when it is built.
  context->AddProcessor(std::move(processor));
  if (program == nullptr) return;
  auto output = context->GetOutputQueue(ProcessContext::kAudio, false);
  // Re-route whenever the render is not on the chain's output yet: a chain
  // emptied by an earlier disable stays "running", and leaving the render
  // on the decoder's queue then would let the chain and the render take
  // turns at the same frames.
  auto audio = output ? output : program->audioFrames;
  if (program->renderAudioFrames == audio) return;
  // The render's next pull must find processed audio: moving it onto an
  // empty output would play a block of mute and put the program that much
  // behind its live edge. The chain runs here on the decoded frames first.
  if (output && context->IsRunning(ProcessContext::kAudio)) {
    context->Step();
    // A chain failing on its first blocks ends the program's processing,
    // and the engine may drop the context from there.
    context = FindProcessContext({target.dataId, programId});
    if (context == nullptr) return;
  }
  if (audio) audio->SetWakeSemaphore(wakeSemaphore_);
  routeRenderAudio(*instance, *program, programId, target, *context, audio);
}

void Engine::RemoveAudioProcessor(int32_t type, const MediaID& target) {
  MediaInstance* instance = GetOrCreateInstance(target.dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p]remove one audio processor:%d", static_cast<void*>(this), type);
  const int32_t programId = TargetProgramId(*instance, target);
  ProcessContext* context = FindProcessContext({target.dataId, programId});
  if (context == nullptr) return;
  context->RemoveProcessor(type);
  if (context->HasAudioProcessors()) return;
  if (instance->type != 1) return;
  auto found = instance->programs.find(programId);
  if (found == instance->programs.end()) return;
  MediaProgram* program = found->second.get();
  if (program->renderAudioFrames == program->audioFrames) return;
  // Frames the chain already put out were taken from the decoded queue:
  // switching the render away now would drop them from what is heard.
  auto output = context->GetOutputQueue(ProcessContext::kAudio, false);
  if (output && program->renderAudioFrames == output && output->Size() > 0) {
    program->restoreAudioOnDrain = true;
    program->restoreAudioTarget = target;
    return;
  }
  routeRenderAudio(*instance, *program, programId, target, *context, program->audioFrames);
}

void Engine::RestoreDrainedRenderAudio() {
  for (auto& [dataId, instance] : instances_) {
    for (auto& [programId, program] : instance->programs) {
      if (!program->restoreAudioOnDrain) continue;
      ProcessContext* context = FindProcessContext({dataId, programId});
      auto output = context ? context->GetOutputQueue(ProcessContext::kAudio, false) : nullptr;
      if (context != nullptr && context->HasAudioProcessors()) {
        program->restoreAudioOnDrain = false;  // enabled again: the render stays on the chain
        continue;
      }
      if (output && output->Size() > 0 && program->renderAudioFrames == output) continue;
      program->restoreAudioOnDrain = false;
      if (context != nullptr && program->renderAudioFrames != program->audioFrames) {
        routeRenderAudio(*instance, *program, programId, program->restoreAudioTarget, *context, program->audioFrames);
      }
    }
  }
}

}  // namespace vmedia::player
