// Recording operations: attaching and detaching data outs, file recordings
// and the fake-slice switch, and the remux wiring of a data out program.
#include "media/player/engine/engine_record.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/result_codes.h"
#include "media/audio/video_scale.h"
#include "media/player/data_out_file.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Engine";
// The data out format that writes raw frames as they come.
constexpr int32_t kRawFramesFormat = 7;

}  // namespace

EngineRecord::EngineRecord(Host& host, EngineTranscode& transcode, EngineStatusListener* listener,
                           DataOut::StatusListener& dataOutEvents, DataOutPrograms& dataOutPrograms, const void* logId)
    : host_(host),
      transcode_(transcode),
      listener_(listener),
      dataOutEvents_(dataOutEvents),
      dataOutPrograms_(dataOutPrograms),
      logId_(logId) {}

int32_t EngineRecord::HandleStartRecord(const std::string& uri, int32_t format, const MediaID& target) {
  std::shared_ptr<DataOut> out;
  if (uri.find("file://") == std::string::npos) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] unsupport dataout uri", logId_);
  } else {
    out = DataOutFile::Create(uri, format);
  }
  if (!out) vutil::logPrint(vutil::kLogError, kTag, "[%p] Setup dataout failed", logId_);
  return HandleAttachDataOut(std::move(out), target, vutil::kErrRecordAddress);
}

int32_t EngineRecord::HandleAttachDataOut(std::shared_ptr<DataOut> out, const MediaID& target, int32_t failCode) {
  if (out && target.dataId == -2) return SetupDataOutForAll(std::move(out), target);
  MediaInstance* instance = target.dataId == -2 ? nullptr : host_.FindInstance(target.dataId);
  if (!out) {
    if (failCode == vutil::kErrMediaOperationFailed) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Setup dataout with empty dataout", logId_);
    }
    if (instance != nullptr && instance->type == 1) {
      if (listener_ != nullptr) listener_->OnRecordEvent({false, failCode, std::string()}, target);
    } else if (instance != nullptr) {
      if (failCode == vutil::kErrRecordAddress) instance->lastError = failCode;
      host_.AbortInstance(instance);
    }
    return -1;
  }
  if (instance == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] no instance %d for the dataout", logId_, target.dataId);
    return -1;
  }
  if (instance->aborting) return -2;
  // A transcode instance may be given its data out before its source has
  // announced the program: the program's set-up wires it then.
  const bool transcode = instance->type == 2;
  MediaProgram* program = target.renderHandle != 0 ? instance->FindProgramByRenderHandle(target.renderHandle)
                                                   : instance->GetOrCreateProgram(target.programId, transcode);
  if (program == nullptr && !transcode) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] no program for the dataout dataID:%d, programID:%d", logId_,
                    target.dataId, target.programId);
    return -1;
  }
  // Unannounced, the binding waits under {dataId, -1} (or the id asked
  // for) and moves to the program's key when the program is set up.
  const int32_t programId = program != nullptr ? program->programId : target.programId;
  DataOutProgram* bound = host_.GetOrCreateDataOutProgram({target.dataId, programId});
  if (bound->dataOut) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] already set dataout dataID:%d, programID:%d", logId_, target.dataId,
                    programId);
    return -1;
  }
  bound->dataOut = std::move(out);
  bound->dataOut->SetListener(&dataOutEvents_);
  if (target.dataId == kTalkDataId) {
    // Talk encodes the captured audio for the device; until the capture
    // has announced its audio the set-up waits for the media change.
    if (program != nullptr && program->HasAudio()) SetupTalkEncode(program);
    return -3;
  }
  if (program != nullptr && (program->HasVideo() || program->HasAudio())) {
    SetupProgramDataOut(instance, program, bound);
    if (transcode) transcode_.ConnectDirectPath(instance, program->programId, bound);
  } else {
    bound->awaitingWiring = true;
  }
  if (listener_ != nullptr) listener_->OnRecordEvent({true, 0, bound->dataOut->uri()}, target);
  return -3;
}

bool EngineRecord::SetupProgramDataOut(MediaInstance* /*instance*/, MediaProgram* program, DataOutProgram* target) {
  if (!target->dataOut) return true;
  DataOut& out = *target->dataOut;
  const bool noAudio = host_.AudioLeftToSyncMaster(program->renderHandle);
  const EncodeParams params = encodeParamsFor(transcode_.target(), program->mediaInfo, noAudio);
  out.ApplyMediaInfo(describedFor(program->mediaInfo, params));
  // An elementary-stream file holds one stream: audio for a ".a" name,
  // else the pictures. The other kind gets no queue, so that nothing fills
  // up unread behind it.
  const bool esFile = out.format() == kStreamFormatElementary;
  const bool esAudio = esFile && elementaryFileIsAudio(out.uri());
  if (esFile) {
    MediaInfo described = describedFor(program->mediaInfo, params);
    if (esAudio) described.videoCodec = -1;
    out.ApplyMediaInfo(described);
  }
  const TranscodeDecisions decided = decideTranscode(program->mediaInfo, params);
  if (decided.scale) {
    ProcessContext* context = host_.GetOrCreateProcessContext({target->key.dataId, program->programId});
    context->SetInputCount(ProcessContext::kVideo, 1);
    context->AddProcessor(std::make_shared<avprocess::VideoScale>(params.unused0, params.unused1));
    context->SetInputQueues(ProcessContext::kVideo, {target->GetFrameQueue(false)});
    context->GetOutputQueue(ProcessContext::kVideo, true);
    context->StartPending(ProcessContext::kVideo);
  }
  if (decided.Any()) {
    transcode_.SetupTranscode(program->mediaInfo, params, target->key.dataId, program, target);
  } else if (program->mediaInfo.videoCodec == kRawVideoCodec) {
    out.SetRawQueue(-1, target->GetFrameQueue(false));
  } else {
    if (program->HasVideo() && !esAudio) {
      target->GetPacketQueue(false, false)->SetCodecId(program->mediaInfo.videoCodec);
      if (program->videoPackets) target->videoPackets->SetClockRate(program->videoPackets->ClockRate());
    }
    if (program->HasAudio() && !noAudio && (!esFile || esAudio || !program->HasVideo())) {
      target->GetPacketQueue(true, false)->SetCodecId(program->mediaInfo.audio.codec);
      if (program->audioPackets) target->audioPackets->SetClockRate(program->audioPackets->ClockRate());
    }
    out.SetInputQueues(-1, target->videoPackets, target->audioPackets);
    // With the cache on, the file begins at the GOP on screen, before the
    // moment record was asked for, and the live packets follow from it.
    if (program->mediaCache) program->mediaCache->OutputCache(target->videoPackets.get(), target->audioPackets.get());
  }
  out.dataId = target->key.dataId;
  out.stream = program->programId;
  out.SetWakeSemaphore(host_.WakeSemaphore());
  target->awaitingWiring = false;
  // A failed start reports through OnDataOutFinished.
  out.Start();
  return true;
}

void EngineRecord::SetupTalkEncode(MediaProgram* program) {
  // The device's own format; every stream plays audio to it, so no
  // sync-master rule.
  const EncodeParams params = encodeParamsFor(transcode_.target(), program->mediaInfo, false);
  const ProgramKey key{kTalkDataId, program->programId};
  DataOutProgram* target = host_.GetOrCreateDataOutProgram(key);
  if (!target->dataOut) return;
  MediaInstance* talk = host_.GetOrCreateInstance(kTalkDataId);
  transcode_.EnsureEncode(target, kTalkDataId, program->programId).SetParams(params);
  // The device takes its own channel count whatever the capture gives.
  if (params.channels > 0 && params.channels != program->mediaInfo.audio.channels) {
    target->encode->SetChannelCount(params.channels);
  }
  std::shared_ptr<FrameQueue> input = target->GetTalkAudioQueue();
  if (ProcessContext* context = host_.FindProcessContext(key)) {
    if (auto processed = context->GetOutputQueue(ProcessContext::kAudio, false)) {
      input = std::move(processed);
      if (params.sampleRate > 0) context->SetAudioSampleRate(params.sampleRate);
      context->StartPending(ProcessContext::kAudio);
    }
  }
  target->GetPacketQueue(true, true)->SetCodecId(params.audioCodec);
  target->encode->SetInputQueues(nullptr, input);
  target->encode->SetOutputQueues(nullptr, target->transcodeAudioPackets);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup EncodeEngine:%p", logId_,
                  static_cast<void*>(target->encode.get()));
  DataOut& out = *target->dataOut;
  out.SetInputQueues(-1, nullptr, target->transcodeAudioPackets);
  out.dataId = kTalkDataId;
  out.stream = program->programId;
  MediaInfo described = describedFor(program->mediaInfo, params);
  described.videoCodec = -1;
  out.ApplyMediaInfo(described);
  out.SetWakeSemaphore(host_.WakeSemaphore());
  out.Start();
  if (talk->dataSource) talk->dataSource->SetOutputFrameQueues(nullptr, target->captureAudio);
}

void EngineRecord::FeedDataOuts(int32_t dataId, int32_t isAudio, const vutil::container::ESBufferFrame& packet) {
  for (auto& [key, program] : dataOutPrograms_) {
    if ((key.dataId != dataId && key.dataId != -2) || !program->dataOut) continue;
    const auto& queue = isAudio != 0 ? program->audioPackets : program->videoPackets;
    // The copy shares the packet's bytes; a full queue means the writer
    // fell behind, and the muxer resynchronises at the next key frame.
    if (queue && !queue->PushFrame(packet)) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] record queue full drop one packet!", logId_);
    }
  }
}

void EngineRecord::FeedRawRecording(const ProgramKey& key, const Frame& frame) {
  DataOutProgram* bound = host_.FindDataOutProgram(key);
  if (bound == nullptr || !bound->dataOut || !bound->videoFrames) return;
  // The raw writer takes the source's frames while the target keeps the
  // codec; an encoder of raw video without a processing chain always does.
  const bool rawWriter = bound->dataOut->format() == kRawFramesFormat && transcode_.target().videoCodec == kKeepCodec;
  if (!rawWriter && !bound->feedSourceFrames) return;
  if (!copyFrameInto(*bound->videoFrames, frame, bound->feedSourceFrames ? bound->ptsRegenerator.get() : nullptr)) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p]record raw queue full drop one frame", logId_);
  }
}

int32_t EngineRecord::HandleStopRecord(int64_t renderHandle, int32_t dataId) {
  MediaInstance* instance = host_.FindInstance(dataId);
  if (instance != nullptr && instance->aborting) return -2;
  int32_t programId = -1;
  if (renderHandle != 0) {
    programId = -2;
    if (instance != nullptr) {
      for (const auto& [id, handle] : instance->renderHandles) {
        if (handle == renderHandle) programId = id;
      }
    }
  }
  DataOutProgram* bound = host_.FindDataOutProgram({dataId, programId});
  if (bound != nullptr) {
    // The cache keeps its GOP, so the next recording starts at a key frame.
    DisconnectCache(bound->key);
  }
  if (bound == nullptr || !bound->dataOut) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] RecordStop failed, not found target dataout", logId_);
    return -3;
  }
  const ProgramKey key = bound->key;
  if (instance != nullptr) {
    auto it = instance->programs.find(key.programId);
    ProcessContext* context = host_.FindProcessContext(key);
    if (it != instance->programs.end() && it->second->mediaInfo.videoCodec == kRawVideoCodec && context != nullptr) {
      // The processed frames stop going to a recording that is about to go.
      context->SetFrameCallback(ProcessContext::kVideo, {});
    }
  }
  std::shared_ptr<DataOut> out = bound->dataOut;
  const int32_t code = out->Close(false) == 0 ? 0 : out->muxResult();
  if (listener_ != nullptr) listener_->OnRecordEvent({false, code, out->uri()}, {dataId, key.programId, renderHandle});
  dataOutPrograms_.erase(key);
  return -3;
}

void EngineRecord::DisconnectCache(const ProgramKey& key) {
  MediaInstance* instance = key.dataId == -2 ? nullptr : host_.FindInstance(key.dataId);
  if (instance == nullptr) return;
  auto it = instance->programs.find(key.programId);
  if (it != instance->programs.end() && it->second->mediaCache) it->second->mediaCache->StopOutput();
}

void EngineRecord::OutputCacheRest(const ProgramKey& key) {
  MediaInstance* instance = key.dataId == -2 ? nullptr : host_.FindInstance(key.dataId);
  if (instance == nullptr) return;
  auto it = instance->programs.find(key.programId);
  if (it != instance->programs.end() && it->second->mediaCache) it->second->mediaCache->OutputRest();
}

int32_t EngineRecord::HandleSetFakeSlice(bool enable, int32_t dataId) {
  MediaInstance* instance = host_.FindInstance(dataId);
  if (instance != nullptr && instance->aborting) return -2;
  DataOutProgram* bound = host_.FindDataOutProgram({dataId, -1});
  if (bound != nullptr && bound->encode) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d] set if fake slice", logId_, enable ? 1 : 0);
    bound->encode->SetFakeSlice(enable);
  } else {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] set encode fake slice failed, no Encode", logId_);
  }
  return -3;
}

// ---- every instance into one data out ----

int32_t EngineRecord::SetupDataOutForAll(std::shared_ptr<DataOut> out, const MediaID& target) {
  DataOutProgram* bound = host_.GetOrCreateDataOutProgram({target.dataId, target.programId});
  if (bound->dataOut) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] already set dataout dataID:%d, programID:%d", logId_, target.dataId,
                    target.programId);
    return -1;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup all dataout %p, data out program:%p", logId_,
                  static_cast<void*>(out.get()), static_cast<void*>(bound));
  bound->dataOut = std::move(out);
  bound->dataOut->dataId = target.dataId;
  bound->dataOut->stream = target.programId;
  bound->dataOut->SetWakeSemaphore(host_.WakeSemaphore());
  bound->dataOut->SetListener(&dataOutEvents_);
  bound->awaitingWiring = true;
  if (listener_ != nullptr) listener_->OnRecordEvent({true, 0, bound->dataOut->uri()}, target);
  return -3;
}

}  // namespace vmedia::player
