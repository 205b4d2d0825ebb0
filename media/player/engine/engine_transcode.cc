// The transcode road of the engine: the queues a data out program gets for
// encoding, the encode stage and decoder behind a data out whose format
// differs from its program's, the re-check after the media changed, the
// decode-only task feeds, the encode of the mix of every instance into one
// data out, and the tap that copies processed raw video into a recording.
#include "media/player/engine/engine_transcode.h"

#include <utility>
#include <vector>

#include "foundation/log.h"
#include "media/audio/video_scale.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Engine";
constexpr int32_t kCodecMjpeg = 102;
// A direct queue over the program's pools is filled at the decode stage's
// pace while the writer may lag behind it.
constexpr int32_t kLaggingPacketFrames = 2000;
constexpr int32_t kTalkAudioFrames = 20;
constexpr int32_t kTalkAudioFrameBytes = 2048;

using vutil::container::ESBufferQueue;

void setOutputAudio(EncodeParams& output, const EncodeParams& p) {
  output.audioCodec = p.audioCodec;
  output.audioOption = p.audioOption;
  output.sampleRate = p.sampleRate;
  output.channels = p.channels;
  output.audioOption2 = p.audioOption2;
}

void ConvertAudioFor(Encode& encode, const AudioInfo& source, const EncodeParams& p) {
  // The encoders follow the rate and channels of the frames they get: what
  // the target asks for is made before them.
  if (p.sampleRate > 0 && p.sampleRate != source.sampleRate) encode.SetResampleRate(p.sampleRate);
  if (p.channels > 0 && p.channels != source.channels) encode.SetChannelCount(p.channels);
}

}  // namespace

// ---- data out program queues ----

std::shared_ptr<ESBufferQueue> DataOutProgram::GetPacketQueue(bool audio, bool transcode) {
  auto& queue =
      transcode ? (audio ? transcodeAudioPackets : transcodeVideoPackets) : (audio ? audioPackets : videoPackets);
  if (queue) return queue;
  std::shared_ptr<vutil::RefCountMemPool> pool = transcode ? nullptr : (audio ? audioPool : videoPool);
  if (pool) {
    queue = std::make_shared<ESBufferQueue>(kLaggingPacketFrames, std::move(pool), true);
    return queue;
  }
  const uint32_t bytes = audio ? kAudioPoolBytes : kPlaybackVideoPoolBytes;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Create memory pool for program:%s, is for transcode:%d",
                  static_cast<void*>(this), audio ? "audio" : "video", transcode ? 1 : 0);
  queue = std::make_shared<ESBufferQueue>(kPacketQueueFrames, std::make_shared<vutil::RefCountMemPool>(bytes, true, 0),
                                          transcode ? true : lockPackets);
  // The pool is this program's own, so a burst may enlarge it.
  queue->SetGrowPolicy(1, static_cast<int>(bytes));
  queue->growAllowed.store(true);
  return queue;
}

std::shared_ptr<FrameQueue> DataOutProgram::GetFrameQueue(bool audio) {
  auto& queue = audio ? audioFrames : videoFrames;
  if (!queue) queue = std::make_shared<FrameQueue>(audio ? kAudioFrameQueueFrames : frameQueueSize);
  return queue;
}

std::shared_ptr<FrameQueue> DataOutProgram::GetTalkAudioQueue() {
  if (!captureAudio) {
    captureAudio = std::make_shared<FrameQueue>(kTalkAudioFrames);
    captureAudio->ResizeBuffers(kTalkAudioFrameBytes);
  }
  return captureAudio;
}

bool copyFrameInto(FrameQueue& queue, const Frame& frame, FrameRateConverter* times) {
  Frame* copy = queue.PeekWritable();
  if (copy == nullptr) return false;
  Frame::CopyProperties(*copy, frame);
  copy->RefFrom(frame);
  if (times != nullptr && times->fps > 0) copy->SetPts(times->Next(frame.Pts(), frame.clockRate));
  queue.Push();
  queue.Signal();
  return true;
}

std::function<void(Frame*)> makeRawVideoTap(std::weak_ptr<FrameQueue> queue, std::weak_ptr<FrameRateConverter> rate) {
  // Runs on the processing chain's thread: the recording may be gone by
  // the time a frame arrives, so everything is reached weakly.
  return [queue = std::move(queue), rate = std::move(rate)](Frame* frame) {
    if (frame == nullptr) return;
    std::shared_ptr<FrameQueue> into = queue.lock();
    std::shared_ptr<FrameRateConverter> times = rate.lock();
    if (!into || !times) return;
    if (!copyFrameInto(*into, *frame, times.get())) {
      vutil::logPrint(vutil::kLogVerbose, kTag, "record queue full drop one frame!");
    }
  };
}

EngineTranscode::EngineTranscode(Host& host, Encode::StatusListener& encodeEvents, const void* logId)
    : host_(host), encodeEvents_(encodeEvents), logId_(logId) {}

// ---- decoded frames of play programs ----

void EngineTranscode::FeedDecodedFrame(const ProgramKey& key, int32_t isAudio, Frame& frame, bool play) {
  DataOutProgram* bound = host_.FindDataOutProgram(key);
  // The all-instances output reads the decoders' own queues.
  if (bound == nullptr || bound->key.dataId != key.dataId || !bound->dataOut) return;
  if (!play) {
    // A transcode instance's decoder wrote the frame into the data out
    // program's queue itself; the encoder takes it later in this step.
    if (isAudio == 0 && bound->ptsRegenerator && bound->ptsRegenerator->fps > 0) {
      frame.SetPts(bound->ptsRegenerator->Next(frame.Pts(), frame.clockRate));
    }
    return;
  }
  const std::shared_ptr<FrameQueue>& queue = isAudio != 0 ? bound->audioFrames : bound->videoFrames;
  if (!queue) return;
  // Times are regenerated for pictures only: audio keeps its sample clock.
  FrameRateConverter* times = isAudio != 0 ? nullptr : bound->ptsRegenerator.get();
  if (!copyFrameInto(*queue, frame, times)) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] transcode queue full drop one frame", logId_);
  }
}

// ---- encode set-up ----

Encode& EngineTranscode::EnsureEncode(DataOutProgram* target, int32_t dataId, int32_t programId) {
  if (!target->encode) {
    // As decoding does, the stage takes a hardware encoder when the
    // machine has one and falls back to software.
    target->encode = std::make_shared<Encode>(&encodeEvents_, true);
    target->encode->SetWakeSemaphore(host_.WakeSemaphore());
    target->encode->dataId = dataId;
    target->encode->stream = programId;
  }
  return *target->encode;
}

void EngineTranscode::SetupTranscode(const MediaInfo& s, const EncodeParams& p, int32_t dataId, MediaProgram* program,
                                     DataOutProgram* target) {
  const TranscodeDecisions d = decideTranscode(s, p);
  const bool video = d.video || d.scale;
  const ProgramKey key{dataId, program->programId};
  MediaInstance* instance = host_.FindInstance(dataId);
  const bool play = instance != nullptr && instance->type == 1;
  const bool raw = program->mediaInfo.videoCodec == kRawVideoCodec;

  std::shared_ptr<FrameQueue> videoIn;
  std::shared_ptr<FrameQueue> audioIn;
  std::shared_ptr<ESBufferQueue> videoOut;
  std::shared_ptr<ESBufferQueue> audioOut;
  EncodeParams& output = target->transcodeOutput;
  output = EncodeParams{};
  if (video) {
    videoOut = target->GetPacketQueue(false, true);
    videoOut->SetCodecId(p.videoCodec);
    videoIn = target->GetFrameQueue(false);
    output.videoCodec = p.videoCodec;
    output.fps = p.fps;
    output.threads = p.threads;
    output.quality = p.quality;
  }
  if (d.audio) {
    audioOut = target->GetPacketQueue(true, true);
    audioOut->SetCodecId(p.audioCodec);
    audioIn = target->GetFrameQueue(true);
    setOutputAudio(output, p);
  }
  if (p.fps > 0) {
    target->ptsRegenerator = std::make_shared<FrameRateConverter>();
    target->ptsRegenerator->fps = p.fps;
  }
  if (ProcessContext* context = host_.FindProcessContext(key)) {
    if (play && raw) {
      AttachRawVideoTap(p, target, context, target->GetFrameQueue(false));
    } else {
      // A play program's context also feeds its render: only what this
      // recording put in (the scaling chain) is taken from it, never the
      // render's own frames.
      if (d.audio && !play) {
        if (auto processed = context->GetOutputQueue(ProcessContext::kAudio, false)) audioIn = std::move(processed);
      }
      if (video && (d.scale || !play)) {
        if (auto processed = context->GetOutputQueue(ProcessContext::kVideo, false)) videoIn = std::move(processed);
      }
    }
  } else if (play && raw && video) {
    target->feedSourceFrames = true;
  }
  EnsureEncode(target, dataId, program->programId).SetParams(p);
  if (d.audio) ConvertAudioFor(*target->encode, s.audio, p);
  target->encode->SetInputQueues(videoIn, audioIn);
  target->encode->SetOutputQueues(videoOut, audioOut);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Setup EncodeEngine:%p", logId_,
                  static_cast<void*>(target->encode.get()));

  if (!program->decoder && !raw && instance != nullptr) {
    // Nothing plays this program: a decoder of its own feeds the encoder
    // from the data out program's packets. A scaled picture needs decoding
    // as much as a new codec does.
    program->decoder = host_.CreateDecoder(instance, program);
    // Only the kinds it decodes: the others pass it by.
    MediaInfo described;
    std::shared_ptr<ESBufferQueue> videoPackets;
    std::shared_ptr<ESBufferQueue> audioPackets;
    if (video) {
      described = s;
      described.audio = AudioInfo{};
      videoPackets = target->GetPacketQueue(false, false);
      videoOut->SetClockRate(videoPackets->ClockRate());
    }
    if (d.audio) {
      described.audio = s.audio;
      audioPackets = target->GetPacketQueue(true, false);
      audioOut->SetClockRate(audioPackets->ClockRate());
    }
    program->decoder->ApplyMediaInfo(described);
    program->decoder->SetOutputQueues(video ? target->GetFrameQueue(false) : nullptr,
                                      d.audio ? target->GetFrameQueue(true) : nullptr);
    program->decoder->SetInputQueues(videoPackets, audioPackets);
  }

  // A kind that is not re-encoded reaches the data out as it came.
  auto direct = [&](bool audio) -> std::shared_ptr<ESBufferQueue> {
    const bool present = audio ? s.audio.codec != -1 && p.audioCodec != -1 : s.videoCodec != -1 && !raw;
    if (!present) return nullptr;
    auto queue = target->GetPacketQueue(audio, false);
    queue->SetCodecId(audio ? s.audio.codec : s.videoCodec);
    const auto& source = audio ? program->audioPackets : program->videoPackets;
    if (play && source) queue->SetClockRate(source->ClockRate());
    return queue;
  };
  DataOut& out = *target->dataOut;
  out.SetInputQueues(-1, video ? videoOut : direct(false), d.audio ? audioOut : direct(true));
  if (Mux* mux = out.mux()) {
    // A re-encoded stream keeps its codec across split files whatever the
    // source turns to.
    mux->keepVideoCodec =
        target_.videoCodec >= 0 || (target_.videoCodec == kKeepCodecMjpegToH264 && s.videoCodec == kCodecMjpeg);
    mux->keepAudioCodec = target_.audioCodec != kKeepCodec;
  }
}

void EngineTranscode::AttachRawVideoTap(const EncodeParams& stream, DataOutProgram* target, ProcessContext* context,
                                        std::shared_ptr<FrameQueue> queue) {
  if (stream.videoCodec == kKeepCodec) return;
  target->tapRate = std::make_shared<FrameRateConverter>();
  target->tapRate->fps = stream.fps;
  context->SetFrameCallback(ProcessContext::kVideo, makeRawVideoTap(queue, target->tapRate));
}

void EngineTranscode::RecheckDataOut(int32_t dataId, int32_t programId, const MediaInfo* info) {
  DataOutProgram* target = host_.FindDataOutProgram({dataId, programId});
  if (target == nullptr || !target->dataOut) return;
  MediaInfo s;
  if (info != nullptr) {
    s = *info;
  } else {
    target->dataOut->ReadMediaInfo(&s);
  }
  const EncodeParams p = encodeParamsFor(target_, s, false);
  const TranscodeDecisions d = decideTranscode(s, p);
  const bool videoMissing = (d.video || d.scale) && !target->transcodeVideoPackets;
  const bool audioMissing = d.audio && !target->transcodeAudioPackets;
  if (!videoMissing && !audioMissing) return;
  MediaInstance* instance = host_.FindInstance(dataId);
  MediaProgram* program = instance != nullptr ? instance->GetOrCreateProgram(programId, false) : nullptr;
  if (program == nullptr) return;
  if (!target->encode) {
    SetupTranscode(s, p, dataId, program, target);
    return;
  }
  const bool audio = !videoMissing;
  auto out = target->GetPacketQueue(audio, true);
  out->SetCodecId(audio ? p.audioCodec : p.videoCodec);
  target->encode->SetCodec(audio, audio ? p.audioCodec : p.videoCodec);
  if (audio) {
    ConvertAudioFor(*target->encode, s.audio, p);
    setOutputAudio(target->transcodeOutput, p);
  } else {
    target->transcodeOutput.videoCodec = p.videoCodec;
  }
  target->encode->SetOutputQueue(audio, out);
  target->encode->SetInputQueue(audio, target->GetFrameQueue(audio));
  // A playing decoder keeps its own queues (its frames reach the data out
  // program by copy); only a decoder that serves this data out is re-wired.
  if (program->decoder && instance->type != 1) {
    program->decoder->SetCodec(audio, audio ? s.audio.codec : s.videoCodec);
    program->decoder->SetInputQueue(audio, target->GetPacketQueue(audio, false));
    program->decoder->SetOutputQueue(audio, target->GetFrameQueue(audio));
  }
  for (bool kind : {false, true}) {
    const auto& transcoded = kind ? target->transcodeAudioPackets : target->transcodeVideoPackets;
    const auto& source = kind ? program->audioPackets : program->videoPackets;
    if (transcoded && source) transcoded->SetClockRate(source->ClockRate());
  }
  // A kind still passed through keeps its direct queue.
  target->dataOut->SetInputQueues(-1,
                                  target->transcodeVideoPackets ? target->transcodeVideoPackets : target->videoPackets,
                                  target->transcodeAudioPackets ? target->transcodeAudioPackets : target->audioPackets);
}

// ---- transcode instances ----

void EngineTranscode::ConnectDirectPath(MediaInstance* instance, int32_t programId, DataOutProgram* target) {
  // The source's packets go straight into the data out program; whoever
  // pops them (decoder or writer) makes room for the next.
  for (const auto& queue : {target->videoPackets, target->audioPackets}) {
    if (queue) queue->SetSpaceSignal(host_.WakeSemaphore());
  }
  if (instance->dataSource)
    instance->dataSource->SetOutputQueues(programId, target->videoPackets, target->audioPackets);
}

void EngineTranscode::SetupDecodeOnly(MediaInstance* instance, int32_t programId, const MediaInfo& info) {
  MediaProgram* program = instance->GetOrCreateProgram(programId, true);
  program->mediaInfo = info;
  auto videoPackets = program->GetPacketQueue(false);
  auto audioPackets = program->GetPacketQueue(true);
  if (!program->decoder) program->decoder = host_.CreateDecoder(instance, program);
  program->decoder->ApplyMediaInfo(info);
  program->decoder->SetAudioOff(true);
  program->decoder->SetOutputQueues(program->GetFrameQueue(false, false), program->GetFrameQueue(true, false));
  program->decoder->SetInputQueues(videoPackets, audioPackets);
  if (instance->dataSource) instance->dataSource->SetOutputQueues(programId, videoPackets, audioPackets);
}

void EngineTranscode::SetupTranscodeEncode(MediaInstance* instance, int32_t programId, const MediaInfo& info) {
  const ProgramKey key{instance->dataId, programId};
  ProcessContext* context = host_.FindProcessContext(key);
  if (context == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p]setup media process first", logId_);
    return;
  }
  if (context->Mode() != 1) return;
  DataOutProgram* target = host_.FindDataOutProgram(key);
  MediaProgram* program = instance->GetOrCreateProgram(programId, true);
  program->mediaInfo = info;
  auto videoPackets = program->GetPacketQueue(false);
  auto audioPackets = program->GetPacketQueue(true);
  if (!program->decoder) {
    program->decoder = host_.CreateDecoder(instance, program);
    program->decoder->SetLive(false);
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p]setup Encode[%p]", logId_, static_cast<void*>(program->decoder.get()));
  }
  program->decoder->ApplyMediaInfo(info);
  // A target audio codec of "keep" is this program's own.
  const int32_t targetAudio = target_.audioCodec == kKeepCodec ? info.audio.codec : target_.audioCodec;
  const bool haveAudioSource = target != nullptr && target->mixAudioSource.dataId != -1;
  const bool sameAudio = info.audio.codec == targetAudio;
  program->decoder->SetAudioOff(haveAudioSource || sameAudio);
  // The first program with audio whose codec is already the target's
  // hands its packets to the data out unchanged: its decoder leaves them.
  const bool decodeAudio = haveAudioSource || !sameAudio;
  program->decoder->SetOutputQueues(program->GetFrameQueue(false, false),
                                    decodeAudio ? program->GetFrameQueue(true, false) : nullptr);
  program->decoder->SetInputQueues(videoPackets, decodeAudio ? audioPackets : nullptr);
  if (instance->dataSource) instance->dataSource->SetOutputQueues(programId, videoPackets, audioPackets);
  if (target != nullptr && !haveAudioSource && program->HasAudio()) target->mixAudioSource = key;

  // The mix starts only once every video program of every instance has
  // its queue and the data out is there.
  if (!host_.GatherMixInputs(key)) return;

  EnsureEncode(target, target->key.dataId, target->key.programId);
  EncodeParams params = encodeParamsFor(target_, info, true);
  auto videoIn = context->GetOutputQueue(ProcessContext::kVideo, true);
  auto videoOut = target->GetPacketQueue(false, true);
  videoOut->SetCodecId(params.videoCodec);
  std::shared_ptr<FrameQueue> audioIn;
  std::shared_ptr<ESBufferQueue> audioOut;
  std::shared_ptr<ESBufferQueue> dataOutAudio;
  MediaInstance* audioInstance = host_.FindInstance(target->mixAudioSource.dataId);
  MediaProgram* audioSource =
      audioInstance != nullptr ? audioInstance->GetOrCreateProgram(target->mixAudioSource.programId, false) : nullptr;
  if (audioSource != nullptr) {
    const int32_t wanted = target_.audioCodec == kKeepCodec ? audioSource->mediaInfo.audio.codec : target_.audioCodec;
    if (wanted != audioSource->mediaInfo.audio.codec) {
      // The target's audio block resolved against the audio source; the
      // video stays as resolved for the mix.
      const int32_t videoCodec = params.videoCodec;
      params = encodeParamsFor(target_, audioSource->mediaInfo, false);
      params.videoCodec = videoCodec;
      audioIn = audioSource->GetFrameQueue(true, false);
      audioOut = target->GetPacketQueue(true, true);
      audioOut->SetCodecId(params.audioCodec);
      dataOutAudio = audioOut;
    } else {
      dataOutAudio = audioSource->GetPacketQueue(true);
    }
  }
  target->encode->SetParams(params);
  target->encode->SetInputQueues(videoIn, audioIn);
  target->encode->SetOutputQueues(videoOut, audioOut);
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] setup encode:%p", logId_, static_cast<void*>(target->encode.get()));
  DataOut& out = *target->dataOut;
  out.SetInputQueues(-1, videoOut, dataOutAudio);
  MediaInfo described = info;
  described.videoCodec = params.videoCodec;
  if (dataOutAudio) {
    if (audioSource != nullptr) described.audio = audioSource->mediaInfo.audio;
    if (audioOut)
      described.audio = {params.audioCodec, params.audioOption, params.sampleRate, params.channels,
                         params.audioOption2};
  } else {
    described.audio = AudioInfo{};
  }
  out.ApplyMediaInfo(described);
  out.dataId = target->key.dataId;
  out.stream = target->key.programId;
  out.SetWakeSemaphore(host_.WakeSemaphore());
  target->awaitingWiring = false;
  out.Start();
}

}  // namespace vmedia::player
