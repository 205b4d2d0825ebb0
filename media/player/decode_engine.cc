#include "media/player/decode_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/decoder_mft.h"
#include "media/formats/sps_parser.h"
#include "media/render/d3d9_display.h"
#include "media/render/display.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Decode";
using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using namespace vmedia::codec;  // NOLINT: the codec ids read as plain names here

constexpr uint32_t kVideoBit = 1;
constexpr uint32_t kAudioBit = 2;
constexpr uint32_t kBothBits = kVideoBit | kAudioBit;
constexpr int kWaveHeaderBytes = 44;
// How long a stream waits for its render's display before it decodes in
// software: a render makes its display within a pass of its thread, and
// one that could not (its window still holds another program's surface)
// never will.
constexpr int64_t kDisplayWaitMs = 1000;

std::atomic<bool> gSurfacesOutlive{true};

int64_t nowMs() { return vutil::steadyClockMs(); }

// The front frame once it is complete. A tail the demultiplexer is still
// filling (an RTP frame waits for the next packet to close it) shows at the
// front too, but cannot be popped and may still grow: taking it would spin
// on it, or hand the decoder half a frame.
bool peekComplete(ESBufferQueue& queue, ESBufferFrame* front) {
  return queue.Size() > 0 && queue.PeekFrontInfo(front) == 0;
}

// The NAL unit of a parameter frame: its type and where it starts (the
// start code included, which the decoders want).
bool nalOf(const uint8_t* data, int length, int32_t codec, int* type, int* headerOffset) {
  int offset = 0;
  int t = -1;
  const int found = codec == kCodecH265 ? codec::findH265NalStart(data, length, &offset, &t)
                                        : codec::findH264NalStart(data, length, &offset, &t);
  if (found != 0) return false;
  *type = t;
  *headerOffset = offset;
  return true;
}

// Reads the picture size from an SPS NAL unit (header byte first).
bool spsSize(const uint8_t* nal, int length, int32_t codec, int32_t* width, int32_t* height) {
  std::vector<uint8_t> rbsp(static_cast<size_t>(length));
  int rbspLength = 0;
  codec::removeEmulationPrevention(nal, length, rbsp.data(), &rbspLength);
  if (codec == kCodecH265) {
    codec::H265SpsInfo info{};
    if (codec::parseH265Sps(rbsp.data(), rbspLength, &info) != codec::kSpsOk) return false;
    *width = info.width;
    *height = info.height;
    return true;
  }
  codec::H264SpsInfo info{};
  if (codec::parseH264Sps(rbsp.data(), rbspLength, &info) != codec::kSpsOk) return false;
  *width = info.width;
  *height = info.height;
  return true;
}

}  // namespace

bool decodedSurfacesOutliveDecoder() { return gSurfacesOutlive.load(); }
void setDecodedSurfacesOutliveDecoderForTest(bool value) { gSurfacesOutlive.store(value); }

DecodeEngine::DecoderFactory DecodeEngine::DefaultFactory() {
  DecoderFactory f;
  f.video = [](const MediaInfo& info, const codec::ParameterSets* sets) -> std::shared_ptr<codec::Decoder> {
    auto decoder = std::make_shared<codec::DecoderFFMpeg>();
    codec::VideoInfo video;
    video.codec = info.videoCodec;
    // One decoding thread: the stage already runs each stream on a pool
    // worker, and frame threading would hold frames back.
    if (decoder->OpenVideo(video, sets, 1) != 0) return nullptr;
    return decoder;
  };
  f.hardware = [](const MediaInfo& info, int32_t width, int32_t height,
                  const std::shared_ptr<render::Display>& display) -> std::shared_ptr<codec::Decoder> {
    // Only a DXVA display shares its device with a decoder.
    auto* dxva = dynamic_cast<render::DXVADisplay*>(display.get());
    if (dxva == nullptr || dxva->getDeviceManager() == nullptr) return nullptr;
    auto decoder = std::make_shared<codec::DecoderMFT>();
    if (decoder->Init(codec::VideoInfo{info.videoCodec, width, height, 25}) != 0) return nullptr;
    if (!decoder->EnableD3D(dxva->getDeviceManager())) return nullptr;
    const auto& formats = dxva->inputFormats();
    if (decoder->SelectOutputType(formats.data(), static_cast<int>(formats.size())) == 0) return nullptr;
    return decoder;
  };
  f.audio = [](const AudioInfo& info) -> std::shared_ptr<codec::Decoder> {
    auto decoder = std::make_shared<codec::DecoderFFMpeg>();
    if (decoder->OpenAudio(info) != 0) return nullptr;
    return decoder;
  };
  return f;
}

DecodeEngine::DecodeEngine(StatusListener* listener, bool hardwareAllowed)
    : DecodeEngine(listener, hardwareAllowed, DefaultFactory()) {}

DecodeEngine::DecodeEngine(StatusListener* listener, bool hardwareAllowed, DecoderFactory factory)
    : listener_(listener), factory_(std::move(factory)), hardwareAllowed_(hardwareAllowed) {}

DecodeEngine::~DecodeEngine() = default;

void DecodeEngine::ApplyMediaInfo(const MediaInfo& info) { info_ = info; }

void DecodeEngine::SetInputQueues(std::shared_ptr<ESBufferQueue> video, std::shared_ptr<ESBufferQueue> audio) {
  videoIn_ = std::move(video);
  audioIn_ = std::move(audio);
}

void DecodeEngine::SetOutputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio) {
  videoOut_ = std::move(video);
  audioOut_ = std::move(audio);
}

void DecodeEngine::SetInputQueue(bool isAudio, std::shared_ptr<ESBufferQueue> queue) {
  (isAudio ? audioIn_ : videoIn_) = std::move(queue);
}

void DecodeEngine::SetOutputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue) {
  (isAudio ? audioOut_ : videoOut_) = std::move(queue);
}

void DecodeEngine::SetCodec(bool isAudio, int32_t codec) {
  if (isAudio) {
    info_.audio.codec = codec;
  } else {
    info_.videoCodec = codec;
  }
}

void DecodeEngine::ReportPacket(bool isAudio, const ESBufferFrame& frame) {
  if (listener_ != nullptr) listener_->OnDecodePacket(dataId_, programId_, isAudio ? 1 : 0, frame);
}

void DecodeEngine::Step() {
  if (live_) DropIfTooSlow();
  while (StepAudio()) {
  }
  StepVideo();
}

// ---------------------------------------------------------------- drops ---

void DecodeEngine::DropIfTooSlow() {
  if (!video_ || !videoIn_ || !videoOut_) return;
  const int32_t d = videoFrameMs_ < 1 ? 40 : videoFrameMs_;
  const int n = videoIn_->Size();
  if (n < 1000 / d) return;
  const int64_t now = nowMs();
  const int64_t interval = lastSendTime_ == 0 ? 0 : now - lastSendTime_;
  if (n < kDropAtOnce) {
    if (interval < 4LL * d || videoOut_->PeekWritable() == nullptr) return;
    if (now - lastDropTime_ < 501) return;
  }
  // The front may go only up to a point where decoding can start again.
  bool restartPoint = false;
  {
    std::lock_guard<std::mutex> lock(videoIn_->ListMutex());
    for (auto* node = videoIn_->HeadNoLock(); node != nullptr; node = node->next) {
      const ESBufferFrame& f = node->value;
      if (f.IsKeyFrame() || f.Kind() == ESBufferFrame::kKindParameterSet) {
        restartPoint = true;
        break;
      }
    }
  }
  if (!restartPoint) return;
  int dropped = 0;
  ESBufferFrame front;
  while (peekComplete(*videoIn_, &front)) {
    if (front.IsKeyFrame() || front.Kind() != ESBufferFrame::kKindMedia) break;
    // Recording still gets every packet.
    ReportPacket(false, front);
    videoIn_->PopFront();
    ++dropped;
  }
  resetSyncVideo_ = true;
  lastDropTime_ = now;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "decode too slow or es full! drop video frame:%d->%d, decode interval:%lld, duration:%d", n,
                  n - dropped, static_cast<long long>(interval), d);
}

// ---------------------------------------------------------------- video ---

void DecodeEngine::StepVideo() {
  if (waitingForDisplay_) {
    if (CreateVideoDecoder(hardwareAllowed_) == -2) {
      if (nowMs() - displayWaitSince_ < kDisplayWaitMs) return;
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] no render display after %lld ms, software decoder",
                      static_cast<void*>(this), static_cast<long long>(kDisplayWaitMs));
      CreateVideoDecoder(false);
    }
    waitingForDisplay_ = false;
    // The sets that asked for the display are in the new decoder: the
    // parameter frame still queued must not count as a change and drain it.
    if (video_) {
      vps_.present = sps_.present = pps_.present = false;
      paramSetsChanged_ = false;
    }
  }
  ESBufferFrame front;
  while (!drainingForChange_ && videoIn_ && videoOut_ && videoOut_->PeekWritable() != nullptr &&
         peekComplete(*videoIn_, &front)) {
    if (CheckVideoFrame(front) == -2) break;
    if (!peekComplete(*videoIn_, &front)) break;
    if (info_.videoCodec == kCodecMJPEG && !video_) CreateVideoDecoder(false);
    if (front.Kind() == ESBufferFrame::kKindParameterSet) {
      const int32_t r = OnParameterSet();
      if (r == -2) break;
      ReportPacket(false, front);
      videoIn_->PopFront();
      continue;
    }
    if (front.Kind() == ESBufferFrame::kKindMedia) {
      if (SendVideo(front) != -3) videoIn_->PopFront();
      break;
    }
    ReportPacket(false, front);
    videoIn_->PopFront();
  }
  if (drainingForEnd_ && (drainPending_ & kVideoBit) != 0 && (!videoIn_ || videoIn_->Size() == 0)) {
    DrainForEnd(false);
  }
  if (video_ && videoOut_ && videoOut_->PeekWritable() != nullptr) ReceiveVideo();
}

int32_t DecodeEngine::CheckVideoFrame(const ESBufferFrame& frame) {
  if (frame.HasStatus() && listener_ != nullptr) {
    listener_->OnDecodeStatus(dataId_, programId_, static_cast<int32_t>(frame.Status()));
  }
  if (frame.HasCodecChange() && frame.CodecId() != info_.videoCodec) {
    if (video_ && !video_->drainSent()) {
      if (video_->SendDrain() == 0) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for get new video codec", static_cast<void*>(this));
        drainingForChange_ = true;
        return -2;
      }
    }
    if (video_ && video_->drainSent()) return -2;
    info_.videoCodec = frame.CodecId();
    videoIn_->UpdateCodecFromFront();
    if (listener_ != nullptr) listener_->OnCodecInfo(dataId_, programId_, &info_);
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] get new codec:%d", static_cast<void*>(this), info_.videoCodec);
  }
  if (frame.HasClockRateChange()) videoIn_->UpdateClockRateFromFront();
  if (frame.IsResetSync()) resetSyncVideo_ = true;
  if (frame.HasAbsoluteTime() && frame.AbsoluteTime() != utcBase_) {
    utcBase_ = frame.AbsoluteTime();
    ptsBase_ = frame.pts;
  }
  if (frame.IsDropped()) {
    waitKeyFrame_ = true;
    vutil::logPrint(vutil::kLogDebug, kTag, "Receive drop frame");
  }
  return 0;
}

int32_t DecodeEngine::OnParameterSet() {
  const int32_t codec = info_.videoCodec;
  if (codec != kCodecH264 && codec != kCodecH265) return 0;
  videoIn_->ReadFront([&](const uint8_t* data, int length) {
    int type = -1;
    int header = 0;
    if (data == nullptr || !nalOf(data, length, codec, &type, &header)) return;
    ParamSet* slot = nullptr;
    int32_t maxLength = 0;
    if (codec == kCodecH265) {
      if (type == 32) slot = &vps_, maxLength = 128;
      if (type == 33) slot = &sps_, maxLength = 512;
      if (type == 34) slot = &pps_, maxLength = 128;
    } else {
      if (type == 7) slot = &sps_, maxLength = 512;
      if (type == 8) slot = &pps_, maxLength = 128;
    }
    if (slot == nullptr) return;
    // Trailing zero bytes belong to the next start code.
    int end = length;
    while (end > header && data[end - 1] == 0) --end;
    const int unitLength = end;
    if (end <= header || unitLength > maxLength) {
      vutil::logPrint(vutil::kLogDebug, kTag, "ps length[%d] abnormal, max[%d]", unitLength, maxLength);
      return;
    }
    const bool same = slot->length == unitLength && std::memcmp(slot->data, data, static_cast<size_t>(unitLength)) == 0;
    if (!same) {
      std::memcpy(slot->data, data, static_cast<size_t>(unitLength));
      slot->length = unitLength;
      paramSetsChanged_ = true;
      if (slot == &sps_) {
        int32_t w = 0;
        int32_t h = 0;
        if (spsSize(data + header, end - header, codec, &w, &h)) {
          codedWidth_ = w;
          codedHeight_ = h;
        }
      }
    }
    slot->present = true;
  });
  if (paramSetsChanged_ && video_) {
    if (!video_->drainSent() && video_->SendDrain() == 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for get new video ps", static_cast<void*>(this));
      drainingForChange_ = true;
      return -2;
    }
    if (video_->drainSent()) return -2;
    ReleaseVideo();
  }
  if (!video_) {
    const bool full = sps_.present && sps_.length > 0 && pps_.present && pps_.length > 0 &&
                      (codec != kCodecH265 || (vps_.present && vps_.length > 0));
    if (full) {
      const int32_t r = CreateVideoDecoder(hardwareAllowed_);
      if (r == -2) return -2;
      vps_.present = sps_.present = pps_.present = false;
      paramSetsChanged_ = false;
    }
  }
  return 0;
}

std::shared_ptr<DecoderWrapper> DecodeEngine::MakeWrapper(std::shared_ptr<codec::Decoder> decoder, int32_t kind,
                                                          bool async) {
  auto wrapper = std::make_shared<DecoderWrapper>(
      kind, [this](int32_t k) { OnWrapperFlushed(k); }, [this](int32_t k) { OnWrapperError(k); });
  auto pool = kind == 0 && videoIn_ ? videoIn_->GetPool() : nullptr;
  wrapper->Init(std::move(decoder), async, std::move(pool), signal_, factory_.pushTask);
  return wrapper;
}

int32_t DecodeEngine::CreateVideoDecoder(bool tryHardware) {
  const int32_t codec = info_.videoCodec;
  if (codec < kCodecH264 || codec > kCodecMJPEG) return -1;
  if (tryHardware && codec != kCodecMJPEG) {
    const int32_t r = CreateHardwareDecoder();
    if (r == -2) return -2;
    if (r == 0) return 0;
  }
  if (!factory_.video) return -1;
  codec::ParameterSets sets;
  const codec::ParameterSets* setsArg = nullptr;
  if (codec != kCodecMJPEG) {
    sets.vpsLength = codec == kCodecH265 ? vps_.length : 0;
    std::memcpy(sets.vps, vps_.data, static_cast<size_t>(sets.vpsLength));
    sets.spsLength = sps_.length;
    std::memcpy(sets.sps, sps_.data, static_cast<size_t>(sps_.length));
    sets.ppsLength = std::min<int32_t>(pps_.length, 128);
    std::memcpy(sets.pps, pps_.data, static_cast<size_t>(sets.ppsLength));
    setsArg = &sets;
  }
  auto decoder = factory_.video(info_, setsArg);
  if (!decoder) return -1;
  video_ = MakeWrapper(std::move(decoder), 0, true);
  hardwareInUse_ = false;
  packetsWithoutOutput_ = 0;
  decodedAny_ = false;
  waitKeyFrame_ = true;
  return 0;
}

int32_t DecodeEngine::CreateHardwareDecoder() {
  if (info_.videoCodec != kCodecH264 || codedWidth_ > kHardwareMaxWidth || codedHeight_ > kHardwareMaxHeight) {
    return -1;
  }
  if (!factory_.hardware || listener_ == nullptr) return -1;
  std::shared_ptr<render::Display> display;
  const int32_t answer = listener_->GetRenderDisplay(dataId_, programId_, display);
  if (answer == -2) {
    if (!waitingForDisplay_) displayWaitSince_ = nowMs();
    waitingForDisplay_ = true;
    return -2;
  }
  waitingForDisplay_ = false;
  if (answer != 0 || !display) return -1;
  auto decoder = factory_.hardware(info_, codedWidth_, codedHeight_, display);
  if (!decoder) return -1;
  // The hardware decoder learns the stream from its parameter sets, sent
  // ahead of the first slice as packets without a time. A decoder may
  // answer such a packet with an error because it holds no picture (the
  // transform over libavcodec does) while it has taken the sets; one that
  // really cannot decode shows it on the slices, where the fallbacks act.
  for (const ParamSet* set : {&sps_, &pps_}) {
    codec::PacketDesc packet;
    packet.data = set->data;
    packet.size = set->length;
    packet.pts = -1;
    if (decoder->SendPacket(&packet) != codec::kDecodeOk) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] parameter set of %d bytes refused by the hardware decoder",
                      static_cast<void*>(this), set->length);
    }
  }
  display_ = std::move(display);
  video_ = MakeWrapper(std::move(decoder), 0, false);
  hardwareInUse_ = true;
  packetsWithoutOutput_ = 0;
  decodedAny_ = false;
  waitKeyFrame_ = true;
  return 0;
}

void DecodeEngine::SwitchToSoftware() {
  ReleaseVideo();
  CreateVideoDecoder(false);
}

int32_t DecodeEngine::SendVideo(const ESBufferFrame& frame) {
  if (frame.IsKeyFrame() && hardwareInUse_ && !decodedAny_ && packetsWithoutOutput_ > kHardwareSilentLimit) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] no decode out, change software decoder", static_cast<void*>(this));
    SwitchToSoftware();
  }
  if (!video_) return 0;
  if (waitKeyFrame_ && !frame.IsKeyFrame()) {
    ReportPacket(false, frame);
    return 0;
  }
  if (resetSyncVideo_) {
    resetSyncVideo_ = false;
    if (listener_ != nullptr) listener_->OnResetSync(dataId_, programId_, 0, frame.pts);
  }
  const int sent = video_->SendPacket(videoIn_.get(), frame);
  if (sent == codec::kDecodeExternal) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Hardware decode out error", static_cast<void*>(this));
    if (hardwareInUse_) SwitchToSoftware();
    ReportPacket(false, frame);
    return -1;
  }
  if (sent == codec::kDecodeAgain) return -3;
  ++packetsWithoutOutput_;
  const int clockRate = videoIn_->ClockRate() > 0 ? videoIn_->ClockRate() : 90000;
  if (lastVideoPtsSent_ >= 0 && frame.pts > lastVideoPtsSent_) {
    videoFrameMs_ = static_cast<int32_t>((frame.pts - lastVideoPtsSent_) * 1000 / clockRate);
  }
  const int64_t utc =
      utcBase_ < 0
          ? -1
          : utcBase_ + static_cast<int64_t>(static_cast<double>(frame.pts - ptsBase_) * speed_ * 1000.0 / clockRate);
  PendingEntry& slot = pending_[pendingNext_];
  slot = PendingEntry{true, frame.IsDecodeOnly(), frame.flags, frame.pts, utc};
  pendingNext_ = (pendingNext_ + 1) % kPendingSlots;
  lastVideoPtsSent_ = frame.pts;
  lastSendTime_ = nowMs();
  if (frame.IsKeyFrame()) waitKeyFrame_ = false;
  ReportPacket(false, frame);
  return 0;
}

void DecodeEngine::ReceiveVideo() {
  Frame* out = videoOut_->PeekWritable();
  if (out == nullptr) return;
  const int r = video_->ReceiveFrame(out);
  if (r == codec::kDecodeExternal) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Hardware decode error, change software", static_cast<void*>(this));
    out->Unref();
    if (hardwareInUse_) SwitchToSoftware();
    return;
  }
  if (r == codec::kDecodeEnd) {
    out->Unref();
    if (drainingForChange_) {
      drainingForChange_ = false;
    } else if (drainingForEnd_) {
      MarkFinished(false);
    }
    // The next complete parameter sets (or MJPEG frame) build a new one.
    ReleaseVideo();
    return;
  }
  if (r != codec::kDecodeOk) return;
  packetsWithoutOutput_ = 0;
  decodedAny_ = true;
  out->clockRate = videoIn_ && videoIn_->ClockRate() > 0 ? videoIn_->ClockRate() : 90000;
  const PendingEntry* entry = nullptr;
  for (auto& slot : pending_) {
    if (slot.used && slot.pts == out->Pts()) {
      entry = &slot;
      break;
    }
  }
  if (entry == nullptr || entry->decodeOnly) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] skip decode only frame", static_cast<void*>(this));
    if (entry != nullptr) const_cast<PendingEntry*>(entry)->used = false;
    out->Unref();
    return;
  }
  out->captureTime = entry->utcMs;
  out->extra = static_cast<int32_t>(entry->flags);
  const_cast<PendingEntry*>(entry)->used = false;
  lastVideoPtsDecoded_ = out->Pts();
  if (out->Width() != width_ || out->Height() != height_) {
    width_ = out->Width();
    height_ = out->Height();
    if (listener_ != nullptr) listener_->OnVideoSize(dataId_, programId_, width_, height_);
  }
  videoOut_->Push();
  videoOut_->Signal();
  if (listener_ != nullptr) listener_->OnDecodedFrame(dataId_, programId_, 0, out);
}

void DecodeEngine::ReleaseVideo() {
  if (!video_) return;
  if (hardwareInUse_ && !decodedSurfacesOutliveDecoder()) {
    // Frames still refer to the decoder's surfaces: drop them when nothing
    // is queued, else keep the decoder alive until the next replacement.
    if (videoOut_ && videoOut_->Size() == 0) {
      videoOut_->Clear();
      keptHardware_.reset();
    } else {
      keptHardware_ = video_;
    }
  }
  video_.reset();
  hardwareInUse_ = false;
  waitKeyFrame_ = true;
}

// ---------------------------------------------------------------- audio ---

// Only the video decoder needs a key frame to start again: making video
// wait after an audio rebuild dropped up to a group of pictures each time.
void DecodeEngine::ReleaseAudio() { audio_.reset(); }

int32_t DecodeEngine::RebuildAudio() {
  ReleaseAudio();
  if (info_.audio.codec < 0 || !factory_.audio) return -1;
  auto decoder = factory_.audio(info_.audio);
  if (!decoder) return -1;
  audio_ = MakeWrapper(std::move(decoder), 1, false);
  return 0;
}

bool DecodeEngine::StepAudio() {
  if (!audioIn_ || !audioOut_) return false;
  ESBufferFrame front;
  while (audioOut_->PeekWritable() != nullptr && peekComplete(*audioIn_, &front)) {
    if (front.HasCodecChange() && front.CodecId() != info_.audio.codec) {
      info_.audio.codec = front.CodecId();
      audioIn_->UpdateCodecFromFront();
      RebuildAudio();
      if (listener_ != nullptr) listener_->OnCodecInfo(dataId_, programId_, &info_);
    }
    if (front.HasClockRateChange()) audioIn_->UpdateClockRateFromFront();
    if (front.IsResetSync()) resetSyncAudio_ = true;
    if (front.Kind() == ESBufferFrame::kKindParameterSet) {
      AudioInfo described;
      bool have = false;
      audioIn_->ReadFront([&](const uint8_t* data, int length) {
        if (data != nullptr && length >= static_cast<int>(sizeof(AudioInfo))) {
          std::memcpy(&described, data, sizeof(AudioInfo));
          have = true;
        }
      });
      if (have && info_.audio.codec != kCodecWavWrapped) {
        const bool differs = described.codec != info_.audio.codec || described.sampleRate != info_.audio.sampleRate ||
                             described.channels != info_.audio.channels;
        info_.audio = described;
        if (differs || !audio_) RebuildAudio();
      }
      ReportPacket(true, front);
      audioIn_->PopFront();
      continue;
    }
    if (front.Kind() == ESBufferFrame::kKindMedia) {
      if (!audio_ && info_.audio.codec >= 0) RebuildAudio();
      if (SendAudio(front) != -3) audioIn_->PopFront();
      break;
    }
    ReportPacket(true, front);
    audioIn_->PopFront();
  }
  if (drainingForEnd_ && (drainPending_ & kAudioBit) != 0 && audioIn_->Size() == 0) DrainForEnd(true);
  if (!audio_) return false;
  Frame* out = audioOut_->PeekWritable();
  if (out == nullptr) return false;
  const int r = audio_->ReceiveFrame(out);
  if (r == codec::kDecodeEnd) {
    out->Unref();
    MarkFinished(true);
    ReleaseAudio();
    return false;
  }
  if (r != codec::kDecodeOk) {
    out->Unref();
    return false;
  }
  if (out->SampleRate() != info_.audio.sampleRate || out->Channels() != info_.audio.channels) {
    info_.audio.sampleRate = out->SampleRate();
    info_.audio.channels = out->Channels();
    info_.audio.bitsPerSample = 16;
    if (listener_ != nullptr) {
      listener_->OnVideoInfo(dataId_, programId_, &info_);
      listener_->OnCodecInfo(dataId_, programId_, &info_);
    }
  }
  lastAudioPtsDecoded_ = out->Pts();
  out->clockRate = audioIn_->ClockRate() > 0 ? audioIn_->ClockRate() : info_.audio.sampleRate;
  audioOut_->Push();
  audioOut_->Signal();
  return true;
}

int32_t DecodeEngine::SendAudio(const ESBufferFrame& frame) {
  if (resetSyncAudio_) {
    resetSyncAudio_ = false;
    if (listener_ != nullptr) listener_->OnResetSync(dataId_, programId_, 1, frame.pts);
  }
  int skip = 0;
  if (info_.audio.codec == kCodecWavWrapped) {
    codec::WavHeader header{};
    bool parsed = false;
    audioIn_->ReadFront([&](const uint8_t* data, int length) {
      parsed = data != nullptr && codec::parseWavHeader(data, length, &header);
    });
    if (!parsed) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] parse wave header error", static_cast<void*>(this));
      ReportPacket(true, frame);
      return 0;
    }
    int32_t inner = -1;
    if (header.formatTag == 1) inner = header.bitsPerSample == 8 ? kCodecPcmU8 : kCodecPcmS16LE;
    if (header.formatTag == 6) inner = kCodecG711A;
    if (header.formatTag == 7) inner = kCodecG711U;
    if (inner < 0) {
      vutil::logPrint(vutil::kLogError, kTag,
                      "[%p] render not support wave format 0x%X, samplerate %u, just advance frame",
                      static_cast<void*>(this), header.formatTag, header.sampleRate);
      ReportPacket(true, frame);
      return 0;
    }
    if (!audio_ || inner != info_.audio.innerCodec ||
        static_cast<int32_t>(header.sampleRate) != info_.audio.sampleRate || header.channels != info_.audio.channels) {
      info_.audio.innerCodec = inner;
      info_.audio.sampleRate = static_cast<int32_t>(header.sampleRate);
      info_.audio.channels = header.channels;
      info_.audio.bitsPerSample = header.bitsPerSample;
      ReleaseAudio();
      AudioInfo open = info_.audio;
      open.codec = inner;
      if (factory_.audio) {
        if (auto decoder = factory_.audio(open)) audio_ = MakeWrapper(std::move(decoder), 1, false);
      }
    }
    skip = kWaveHeaderBytes;
  }
  if (!audio_ || audioOff_ || frame.IsDecodeOnly()) {
    ReportPacket(true, frame);
    return 0;
  }
  int sent = codec::kDecodeFailed;
  if (skip == 0) {
    sent = audio_->SendPacket(audioIn_.get(), frame);
  } else {
    // The header stays in the queue's bytes (a recorder still wants it);
    // only the samples after it go to the decoder.
    audioIn_->ReadFront([&](const uint8_t* data, int length) {
      codec::PacketDesc packet;
      packet.data = length > skip ? data + skip : nullptr;
      packet.size = length > skip ? length - skip : 0;
      packet.pts = frame.pts;
      sent = packet.size > 0 ? audio_->decoder()->SendPacket(&packet) : codec::kDecodeOk;
    });
  }
  if (sent == codec::kDecodeAgain) return -3;
  const int clockRate = audioIn_->ClockRate() > 0 ? audioIn_->ClockRate() : 0;
  if (clockRate > 0 && lastAudioPtsSent_ >= 0 && frame.pts > lastAudioPtsSent_) {
    audioPacketMs_ = static_cast<int32_t>((frame.pts - lastAudioPtsSent_) * 1000 / clockRate);
  }
  lastAudioPtsSent_ = frame.pts;
  ReportPacket(true, frame);
  return 0;
}

// ---------------------------------------------------- drain and flush ---

void DecodeEngine::MarkFinished(bool isAudio) {
  const uint32_t bit = isAudio ? kAudioBit : kVideoBit;
  if ((finished_ & bit) != 0) return;
  finished_ |= bit;
  drainPending_ &= ~bit;
  if (listener_ != nullptr) listener_->OnDecodeStreamEnd(dataId_, programId_, isAudio ? 1 : 0);
  if (finished_ == kBothBits) {
    drainingForEnd_ = false;
    if (listener_ != nullptr) listener_->OnDecodeFinished(dataId_, programId_, 0);
  }
}

void DecodeEngine::DrainForEnd(bool isAudio) {
  const uint32_t bit = isAudio ? kAudioBit : kVideoBit;
  auto& wrapper = isAudio ? audio_ : video_;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for no more data", static_cast<void*>(this));
  if (wrapper && wrapper->SendDrain() == 0) {
    drainPending_ &= ~bit;
    return;
  }
  vutil::logPrint(
      vutil::kLogError, kTag,
      isAudio ? "[%p] sen drain failed Audio decode finished" : "[%p] sen drain failed Video decode finished",
      static_cast<void*>(this));
  MarkFinished(isAudio);
}

int32_t DecodeEngine::StartDrain() {
  drainingForEnd_ = true;
  drainPending_ = kBothBits;
  finished_ = 0;
  const bool videoIdle = (!videoIn_ || videoIn_->Size() == 0) && !video_;
  const bool audioIdle = ((!audioIn_ || audioIn_->Size() == 0) && !audio_) || audioOff_;
  if (videoIdle) finished_ |= kVideoBit, drainPending_ &= ~kVideoBit;
  if (audioIdle) finished_ |= kAudioBit, drainPending_ &= ~kAudioBit;
  if (finished_ == kBothBits) {
    drainingForEnd_ = false;
    drainPending_ = 0;
    return 0;
  }
  return -2;
}

void DecodeEngine::ResetTiming() {
  for (auto& slot : pending_) slot = PendingEntry{};
  pendingNext_ = 0;
  utcBase_ = ptsBase_ = -1;
  lastVideoPtsSent_ = lastVideoPtsDecoded_ = -1;
  lastAudioPtsSent_ = lastAudioPtsDecoded_ = -1;
  videoFrameMs_ = audioPacketMs_ = 0;
  lastSendTime_ = lastDropTime_ = 0;
}

int32_t DecodeEngine::Flush() {
  flushing_ = true;
  flushed_ = 0;
  if (videoIn_) videoIn_->Clear();
  if (audioIn_) audioIn_->Clear();
  ResetTiming();
  waitKeyFrame_ = true;
  if (drainingForEnd_) {
    // The end drain is abandoned; a stream that had not finished gets a
    // fresh decoder from its next parameter sets.
    drainingForEnd_ = false;
    drainPending_ = 0;
    if ((finished_ & kVideoBit) == 0) ReleaseVideo();
    if ((finished_ & kAudioBit) == 0) ReleaseAudio();
    finished_ = 0;
  }
  drainingForChange_ = false;
  if (!video_ || video_->Flush() == 0) flushed_ |= kVideoBit;
  if (!audio_ || audio_->Flush() == 0) flushed_ |= kAudioBit;
  if (flushed_ == kBothBits) {
    flushing_ = false;
    return 0;
  }
  return -2;
}

void DecodeEngine::OnWrapperFlushed(int32_t kind) {
  if (!flushing_) return;
  flushed_ |= kind == 0 ? kVideoBit : kAudioBit;
  if (flushed_ == kBothBits) {
    flushing_ = false;
    if (listener_ != nullptr) listener_->OnDecodeFlushed(dataId_, programId_);
  }
}

void DecodeEngine::OnWrapperError(int32_t kind) {
  if (kind == 0 && hardwareInUse_) return;  // the send/receive path falls back to software
  if (listener_ != nullptr) listener_->OnDecodeFinished(dataId_, programId_, -1);
}

bool DecodeEngine::CanSleep() {
  if (drainingForEnd_) return false;
  const bool videoRoom = videoOut_ && videoOut_->PeekWritable() != nullptr;
  const bool audioRoom = audioOut_ && audioOut_->PeekWritable() != nullptr;
  if (video_ && videoRoom && (video_->HasPendingEvents() || video_->DecodedCount() > 0)) return false;
  if (audio_ && audioRoom && audio_->HasPendingEvents()) return false;
  if (videoIn_ && videoIn_->Size() > 0 && videoRoom && !drainingForChange_) {
    if (!video_ || video_->TaskInputSize() < DecoderWrapper::kTaskInputCapacity) return false;
  }
  if (audioIn_ && audioIn_->Size() > 0 && audioRoom) return false;
  return true;
}

void DecodeEngine::ReleaseDecoders() {
  if (!hardwareInUse_ || decodedSurfacesOutliveDecoder()) ReleaseVideo();
  ReleaseAudio();
}

int64_t DecodeEngine::GetPosition(bool isAudio) {
  const int64_t decoded = isAudio ? lastAudioPtsDecoded_ : lastVideoPtsDecoded_;
  if (decoded != -1) return decoded;
  const int64_t sent = isAudio ? lastAudioPtsSent_ : lastVideoPtsSent_;
  if (sent != -1) return sent;
  return GetNextPts(isAudio) == -1 ? -1 : GetNextPts(isAudio);
}

int64_t DecodeEngine::GetNextPts(bool isAudio) {
  auto& queue = isAudio ? audioIn_ : videoIn_;
  if (queue) {
    std::lock_guard<std::mutex> lock(queue->ListMutex());
    for (auto* node = queue->HeadNoLock(); node != nullptr; node = node->next) {
      if (node->value.Kind() == ESBufferFrame::kKindMedia) return node->value.pts;
    }
  }
  const int64_t sent = isAudio ? lastAudioPtsSent_ : lastVideoPtsSent_;
  if (sent != -1) return sent;
  return isAudio ? lastAudioPtsDecoded_ : lastVideoPtsDecoded_;
}

}  // namespace vmedia::player
