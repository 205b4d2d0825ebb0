// The engine's side of the decode stage: making a program's decoder, handing
// it its queues, speed and stop requests, and reacting to its events.
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/player/decode_engine.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}

void Engine::SetDecoderFactory(DecodeEngine::DecoderFactory factory) {
  decoderFactory_ = std::make_unique<DecodeEngine::DecoderFactory>(std::move(factory));
}

std::shared_ptr<DecodeEngine> Engine::CreateDecoder(MediaInstance* instance, MediaProgram* program) {
  const bool hardware = decodeMode_ == 0;
  auto decoder = decoderFactory_ ? std::make_shared<DecodeEngine>(this, hardware, *decoderFactory_)
                                 : std::make_shared<DecodeEngine>(this, hardware);
  decoder->SetSignal(wakeSemaphore_);
  decoder->SetIds(instance->dataId, program->programId);
  decoder->SetLive(instance->playType == 1);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup DecodeEngine:%p", static_cast<void*>(this),
                  static_cast<void*>(decoder.get()));
  return decoder;
}

void Engine::ConfigureDecoder(MediaInstance* /*instance*/, MediaProgram* program, bool added, bool audioOff) {
  DecodeEngine& decoder = *program->decoder;
  if (added) decoder.ApplyMediaInfo(program->mediaInfo);
  decoder.SetOutputQueues(program->GetFrameQueue(false, false), program->GetFrameQueue(true, false));
  decoder.SetInputQueues(program->GetPacketQueue(false), program->GetPacketQueue(true));
  if (audioOff) decoder.SetAudioOff(true);
}

void Engine::SetDecoderSpeed(MediaProgram* program, float speed, bool skipAudio) {
  program->decoder->SetSpeed(speed);
  program->decoder->SetAudioOff(skipAudio);
}

int32_t Engine::DecoderDrain(MediaProgram* program) { return program->decoder->StartDrain(); }
int32_t Engine::DecoderFlush(MediaProgram* program) { return program->decoder->Flush(); }

int32_t Engine::DecoderStop(MediaProgram* program) {
  // The stage has no work of its own to finish: dropping its decoders stops
  // it at once, and a task still on the pool only finds its wrapper gone.
  program->decoder->ReleaseDecoders();
  return 0;
}

void Engine::DecoderStep(MediaProgram* program) { program->decoder->Step(); }
bool Engine::DecoderCanSleep(MediaProgram* program) { return program->decoder->CanSleep(); }

DecoderPosition decoderPosition(const MediaProgram& program, bool audio) {
  if (!program.decoder) return {};
  return {program.decoder->GetNextPts(audio), program.decoder->GetPosition(audio),
          program.decoder->GetFrameInterval(audio)};
}

// ---- decode events ----

void Engine::OnDecodePacket(int32_t dataId, int32_t programId, int32_t isAudio,
                            const vutil::container::ESBufferFrame& packet) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (isAudio == 0 && instance->snapshotParam) {
    if (MediaProgram* program = instance->GetOrCreateProgram(programId, false)) {
      snapshot_->MultiSnapshotPacket(instance, program, packet);
    }
  }
  // A transcode instance's decoder reads the data out program's own queue:
  // a copy back into it would feed the decoder its packets again.
  if (instance->type != 1) return;
  auto it = instance->programs.find(programId);
  if (it != instance->programs.end() && it->second->mediaCache) {
    MediaProgram& program = *it->second;
    // The source learns its time base only after the cache was set up,
    // and may change it: the cache and the recording it starts must
    // count in the clock the packets are stamped in.
    program.mediaCache->SetClockRates(program.videoPackets ? program.videoPackets->ClockRate() : -1,
                                      program.audioPackets ? program.audioPackets->ClockRate() : -1);
    // A connected recording is fed from the cache at the display's pace.
    program.mediaCache->CacheFrame(isAudio, &packet);
    return;
  }
  record_->FeedDataOuts(dataId, isAudio, packet);
}

void Engine::OnDecodedFrame(int32_t dataId, int32_t programId, int32_t isAudio, Frame* frame) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (frame != nullptr) transcode_->FeedDecodedFrame({dataId, programId}, isAudio, *frame, instance->type == 1);
  if (isAudio != 0) return;
  if (ProcessContext* context = FindProcessContext({dataId, programId}); context && context->VideoChainRunning()) {
    context->Signal();
  }
  if (instance->allowPlay && instance->firstFrameTask) snapshot_->CaptureFrame(instance, frame);
  snapshot_->CaptureNextFrame(instance, frame);
}

void Engine::OnDecodeStatus(int32_t dataId, int32_t programId, int32_t status) {
  OnDataSourceStatus(dataId, programId, status, 0);
}

void Engine::OnDecodeFinished(int32_t dataId, int32_t programId, int32_t /*code*/) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]Decode Finished", static_cast<void*>(this), dataId, programId);
  MediaProgram* program = instance->GetOrCreateProgram(programId, false);
  if (program == nullptr) return;
  if (instance->stopRequested) {
    program->flags |= kStageDecode;
    stop_->CheckDecodeRenderFinished(instance);
    stop_->RunDrainChain(EngineStop::DrainFrom::kProcess, dataId, programId);
  } else if (instance->aborting) {
    program->flags |= kStageDecode;
    stop_->CheckDecodeRenderFinished(instance);
  } else {
    // The decoder gave up by itself while the program played.
    instance->lastError = vutil::kErrDecoderEnded;
    stop_->AbortInstance(instance);
  }
}

void Engine::OnDecodeStreamEnd(int32_t dataId, int32_t programId, int32_t isAudio) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->type != 1) return;
  if (ProcessContext* context = FindProcessContext({dataId, programId})) {
    // A running chain reports the end itself once it has passed it on.
    if (isAudio != 0 ? context->AudioChainRunning() : context->VideoChainRunning()) return;
  }
  engineRenderManager().markStreamEnd(instance->GetRenderHandle(programId), isAudio);
}

void Engine::OnDecodeFlushed(int32_t dataId, int32_t programId) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]Decode Flushed", static_cast<void*>(this), dataId, programId);
  if (instance->flushing) {
    if (MediaProgram* program = instance->GetOrCreateProgram(programId, false)) {
      program->flags |= kStageDecode;
      stop_->CheckDecodeRenderFinished(instance);
    }
  }
  stop_->EndFlushIfDone(instance);
}

void Engine::OnVideoInfo(int32_t dataId, int32_t programId, const MediaInfo* info) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (listener_ == nullptr || info == nullptr) return;
  listener_->OnVideoInfo({info->videoCodec, info->videoField1, info->videoField0}, ProgramMediaId(instance, programId));
}

void Engine::OnResetSync(int32_t dataId, int32_t programId, int32_t isAudio, int64_t pts) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  // The wording of this line is the system's own; log readers grep for it.
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d][%d]reset avsyc 4 pending pts, is video:%d",
                  static_cast<void*>(this), dataId, programId, isAudio == 0 ? 1 : 0);
  engineRenderManager().setPendingPts(instance->GetRenderHandle(programId), isAudio, pts);
}

void Engine::OnVideoSize(int32_t dataId, int32_t programId, int32_t width, int32_t height) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (listener_ != nullptr) listener_->OnDecodeEvent(width, height, ProgramMediaId(instance, programId));
}

int32_t Engine::GetRenderDisplay(int32_t dataId, int32_t programId, std::shared_ptr<render::Display>& out) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  if (instance->type != 1) return -1;
  out = engineRenderManager().getDisplay(instance->GetRenderHandle(programId));
  return out ? 0 : -2;
}

int32_t Engine::OnCodecInfo(int32_t dataId, int32_t programId, const MediaInfo* info) {
  MediaInstance* instance = GetOrCreateInstance(dataId);
  MediaProgram* program = instance->GetOrCreateProgram(programId, false);
  if (program == nullptr || info == nullptr) return 0;
  MediaInfo& stored = program->initialMediaInfo;
  if (stored.audio.codec == -1 && stored.audio.sampleRate == 0 && stored.audio.channels == 0) {
    stored.audio = info->audio;
  }
  const bool same = info->videoCodec == stored.videoCodec && info->audio.codec == stored.audio.codec &&
                    info->audio.innerCodec == stored.audio.innerCodec &&
                    info->audio.sampleRate == stored.audio.sampleRate && info->audio.channels == stored.audio.channels;
  if (same) return stored.audio.bitsPerSample;
  stored = *info;
  if (listener_ != nullptr) listener_->OnDecoderRestart(ProgramMediaId(instance, programId));
  return 0;
}

}  // namespace vmedia::player
