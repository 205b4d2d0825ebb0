/*
 * Pulls frames from a video and an audio input queue through one encoder each and writes the
 * packets to the output queues, one round per Step call. Encoders are created from the first frame
 * that needs one and replaced when the format changes or the encoder fails. An input frame is only
 * peeked until the encoder takes it, a merge absorbs it or it is given up. A packet that finds no
 * output room stays behind a pending flag and is written first next time. After SetInputEnd each
 * side drains its encoder, and the listener hears of the end once both sides have finished.
 */
#include "media/player/encode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/audio/pcm_text_marking.h"
#include "media/formats/bitstream.h"
#include "media/formats/encoder_ffmpeg.h"
#include "media/formats/frame_convert.h"
#include "media/formats/simple_encoder.h"

namespace vmedia::player {

namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

constexpr const char* kTag = "Encode";
constexpr int kAacSamples = 1024;
// This counts bytes while kAacSamples counts samples, so a slice holds 512 samples of 16 bits,
// hence the kPcmSlice / 2 where text is embedded.
constexpr int kPcmSlice = 1024;
// Parameter records and clock changes only while the output is this short.
constexpr int kControlFrameLimit = 128;
// Frames that arrive with format -1 are relabelled with this value before they are encoded or
// merged.
constexpr int32_t kFormatS16 = 20;
constexpr int64_t kLevelIntervalMs = 500;

// A lower crf means better quality and more bits. Any quality outside 0 to 2 gives -1, which is
// handed on to the encoder as it is.
int crfFromQuality(int32_t quality) {
  switch (quality) {
    case 0:
      return 39;
    case 1:
      return 28;
    case 2:
      return 23;
    default:
      return -1;
  }
}

// Kind 0 carries media data, 1 a parameter record and 2 a clock rate change. dts equals pts, and
// extra stays -1 unless the caller fills it afterwards.
ESBufferFrame headerOf(uint32_t kind, bool key, int64_t pts) {
  ESBufferFrame f;
  f.SetKind(kind);
  if (key) f.flags |= ESBufferFrame::kKeyFrame;
  f.pts = pts;
  f.dts = pts;
  f.extra = -1;
  return f;
}

}  // namespace

// Both factories return null when no encoder opens. CreateVideoEncoder relies on that to fall back
// from hardware to software.
Encode::EncoderFactory Encode::DefaultFactory() {
  EncoderFactory f;
  f.software = [](const codec::VideoInfo& info, int32_t frameFormat, int crf,
                  int threads) -> std::shared_ptr<codec::Encoder> {
    auto encoder = std::make_shared<codec::EncoderFFMpeg>();
    if (encoder->InitVideo(info, frameFormat, crf, threads) != 0) return nullptr;
    return encoder;
  };
  f.hardware = [](const codec::VideoInfo& info, int32_t frameFormat, int /*crf*/,
                  int threads) -> std::shared_ptr<codec::Encoder> {
    // Encoders over frames in device memory (VAAPI, QSV) would need the
    // pictures uploaded first; these take them as the decoder left them.
    static constexpr const char* kH264[] = {"h264_v4l2m2m", "h264_nvenc"};
    static constexpr const char* kH265[] = {"hevc_v4l2m2m", "hevc_nvenc"};
    // The names are tried in order and the first that opens wins. Whatever is not H.265 takes the
    // H.264 list, which works because CreateVideoEncoder lets only these two codecs through.
    for (const char* name : info.codec == kCodecH265 ? kH265 : kH264) {
      auto encoder = std::make_shared<codec::EncoderFFMpeg>();
      if (encoder->InitVideoNamed(name, info, frameFormat, threads) == 0) return encoder;
    }
    return nullptr;
  };
  return f;
}

Encode::Encode(StatusListener* listener, bool hardwarePreferred)
    : Encode(listener, hardwarePreferred, DefaultFactory()) {}

Encode::Encode(StatusListener* listener, bool hardwarePreferred, EncoderFactory factory)
    : listener_(listener), hardwarePreferred_(hardwarePreferred), factory_(std::move(factory)) {}

Encode::~Encode() = default;

// Step skips a side until both its input and its output queue are set, so one side may be left
// null.
void Encode::SetInputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio) {
  videoInput_ = std::move(video);
  audioInput_ = std::move(audio);
}

void Encode::SetOutputQueues(std::shared_ptr<ESBufferQueue> video, std::shared_ptr<ESBufferQueue> audio) {
  videoOutput_ = std::move(video);
  audioOutput_ = std::move(audio);
}

void Encode::SetInputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue) {
  (isAudio ? audioInput_ : videoInput_) = std::move(queue);
}

void Encode::SetOutputQueue(bool isAudio, std::shared_ptr<ESBufferQueue> queue) {
  (isAudio ? audioOutput_ : videoOutput_) = std::move(queue);
}

void Encode::SetCodec(bool isAudio, int32_t codec) { (isAudio ? params_.audioCodec : params_.videoCodec) = codec; }

// True from one free place downwards: with capacity 10 it holds from size 9. A queue whose
// capacity is 0 or less is never nearly full.
bool Encode::NearlyFull(const std::shared_ptr<ESBufferQueue>& q) {
  return q->Capacity() > 0 && q->Size() >= q->Capacity() - 1;
}

// The level is the mean absolute sample on a decibel scale: a mean of 6553 is about a tenth of
// 65535, so 96 - 20 gives roughly 76. Empty frames return 0, as does a zero mean, which has no
// logarithm.
float Encode::AudioLevel(const Frame& frame) {
  const auto* samples = reinterpret_cast<const int16_t*>(frame.Data(0));
  const int n = frame.NbSamples();
  if (samples == nullptr || n <= 0) return 0.0f;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += std::abs(static_cast<int>(samples[i]));
  const int64_t mean = sum / n;
  if (mean == 0) return 0.0f;
  return static_cast<float>(96.0 + 20.0 * std::log10(static_cast<double>(mean) / 65535.0));
}

// ---- video ----

void Encode::CreateVideoEncoder(const Frame& frame) {
  // With any other codec videoEncoder_ stays null, and StepVideo then discards the frames instead
  // of letting them pile up.
  if (params_.videoCodec != kCodecH264 && params_.videoCodec != kCodecH265) return;
  codec::VideoInfo info;
  info.codec = params_.videoCodec;
  info.width = frame.Width();
  info.height = frame.Height();
  info.frameRate = params_.fps > 0 ? params_.fps : 25;
  const int crf = crfFromQuality(params_.quality);
  std::shared_ptr<codec::Encoder> encoder;
  hardwareInUse_ = false;
  if (hardwarePreferred_ && !hardwareFailed_ && factory_.hardware) {
    encoder = factory_.hardware(info, frame.format, crf, params_.threads);
    hardwareInUse_ = encoder != nullptr;
    if (!encoder) {
      vutil::logPrint(vutil::kLogInfo, kTag, "[%p] no hardware encoder for codec %d, software",
                      static_cast<void*>(this), params_.videoCodec);
      // Asked once per stage: the machine does not gain one later.
      hardwareFailed_ = true;
    }
  }
  // Reached when hardware is not wanted, has failed before or has just refused. If this gives
  // nothing either, the stage stays without an encoder and the next frame tries again.
  if (!encoder && factory_.software) encoder = factory_.software(info, frame.format, crf, params_.threads);
  if (!encoder) return;
  // StepVideo compares each later frame with these three values to notice that the encoder no
  // longer fits.
  videoFormat_ = frame.format;
  videoWidth_ = frame.Width();
  videoHeight_ = frame.Height();
  videoEncoder_ = std::make_shared<EncoderWrapper>();
  videoEncoder_->SetEncoder(std::move(encoder), true, pushTask_);
  videoEncoder_->SetWakeSemaphore(wake_);
}

// Pass failed as true only when the encoder broke. That rules out hardware for later encoders,
// while a drop after a format change or a finished drain leaves it allowed. A failing software
// encoder is simply replaced by a new one.
void Encode::DropVideoEncoder(bool failed) {
  if (failed && hardwareInUse_) hardwareFailed_ = true;
  videoEncoder_.reset();
  hardwareInUse_ = false;
}

// Keeps each frame's capture time under its pts, so that WriteVideoPacket can give it back to the
// packet with the same pts. Equal indices mean an empty ring, so one slot stays unused: a ring of
// 8 would remember 7 frames.
void Encode::RememberPts(int64_t pts, int64_t extra) {
  ptsRing_[static_cast<size_t>(ptsWrite_)] = {pts, extra};
  ptsWrite_ = (ptsWrite_ + 1) % static_cast<int>(ptsRing_.size());
  if (ptsWrite_ == ptsRead_) ptsRead_ = (ptsRead_ + 1) % static_cast<int>(ptsRing_.size());  // drop the oldest
}

void Encode::StepVideo() {
  // videoReconfigState_ is 0 in normal running, 1 while the old encoder drains after a format
  // change, and 2 once it is empty and waits to be replaced. The frame that caused the change
  // stays at the head of the queue throughout.
  if (Frame* frame = videoInput_->Peek()) {
    if (!videoEncoder_ && videoReconfigState_ == 0) CreateVideoEncoder(*frame);
    bool feed = true;
    if (videoReconfigState_ == 1) {
      feed = false;  // the old encoder is still draining
    } else if (videoReconfigState_ == 2) {
      DropVideoEncoder(false);
      videoReconfigState_ = 0;
      CreateVideoEncoder(*frame);
    } else if (videoEncoder_ &&
               (frame->format != videoFormat_ || frame->Width() != videoWidth_ || frame->Height() != videoHeight_)) {
      // Draining first lets the pictures still inside the old encoder come out. If the drain is
      // not accepted, the encoder is replaced at once and this same frame goes to the new one.
      if (videoEncoder_->SendDrain() == 0) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p]Video frame size or format change, send drain",
                        static_cast<void*>(this));
        videoReconfigState_ = 1;
        feed = false;
      } else {
        DropVideoEncoder(false);
        CreateVideoEncoder(*frame);
      }
    }
    if (feed && videoEncoder_) {
      videoOutput_->SetClockRate(frame->clockRate);
      const int r = videoEncoder_->SendFrame(frame);
      // 0 means taken, so the frame may leave, but its times must be read before Next. On -4 the
      // encoder is replaced and the frame stays for the next step. -3 means not now, so it stays
      // too. Any other result gives up this frame alone.
      if (r == 0) {
        if (listener_ != nullptr) listener_->OnFrameEncoded(dataId, stream, 0, frame);
        RememberPts(frame->Pts(), frame->captureTime);
        videoInput_->Next();
      } else if (r == -4) {
        vutil::logPrint(vutil::kLogError, kTag, "[%p] encode out error", static_cast<void*>(this));
        DropVideoEncoder(true);
        CreateVideoEncoder(*frame);
      } else if (r != -3) {
        videoInput_->Next();
      }
    } else if (feed) {
      videoInput_->Next();  // no encoder can take it
    }
  } else if (inputEnded_ && !videoDrainSent_) {
    SendDrainNoMore(false);
  }
  // Checked before a packet is fetched, so a full output leaves packets in the encoder.
  if (!videoEncoder_ || NearlyFull(videoOutput_)) return;
  int r = 0;
  // A packet left over from an earlier step goes first. ReceivePacket is not called then, as it
  // would fill the same videoPacket_ again.
  if (videoPacketPending_ || (r = videoEncoder_->ReceivePacket(&videoPacket_)) == 0) {
    WriteVideoPacket();
  } else if (r == -4) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] encode error, change software", static_cast<void*>(this));
    DropVideoEncoder(true);
    if (Frame* frame = videoInput_->Peek()) CreateVideoEncoder(*frame);
  } else if (r == 1) {
    // The drain is complete. After a format change only the state moves on, because the new
    // encoder is built from the waiting frame in the next step. Otherwise the encoder is dropped,
    // and after the end of input the video side counts as finished.
    if (videoReconfigState_ == 1) {
      videoReconfigState_ = 2;
      return;
    }
    if (inputEnded_) {
      videoFinished_ = true;
      videoDrainSent_ = false;
    }
    DropVideoEncoder(false);
    MaybeReportFinished();
  }
}

// Returns 0 when written, or -2 when the output has no room. In that case the packet is kept and
// the pending flag stays set, so the next step repeats the whole call.
int32_t Encode::WriteVideoPacket() {
  videoPacketPending_ = true;
  AVPacket* p = videoPacket_.packet;
  int extraSize = 0;
  std::unique_ptr<uint8_t[]> extra;
  if (videoPacket_.keyFrame && videoEncoder_ && videoEncoder_->encoder() != nullptr) {
    extra = videoEncoder_->encoder()->GetExtraData(&extraSize);
  }
  // Room is asked for the parameter sets and the picture together, before anything is appended, so
  // a refusal cannot leave the parameter sets in the queue without their key frame.
  if (!videoOutput_->EnsureSpace(p->size + extraSize, true)) return -2;
  videoPacketPending_ = false;
  if (extra && extraSize > 0) {
    // The parameter sets travel as their own frame ahead of the key frame.
    videoOutput_->Append(extra.get(), extraSize, true);
    videoOutput_->SetTailInfo(headerOf(1, true, p->pts));
    videoOutput_->CompleteFrame();
  }
  ESBufferFrame info = headerOf(0, videoPacket_.keyFrame, p->pts);
  // Searched by pts rather than taken in order, since packets may leave the encoder in another
  // order than the frames went in. Without a match the packet goes out with no absolute time and
  // extra stays -1.
  for (int i = ptsRead_; i != ptsWrite_; i = (i + 1) % static_cast<int>(ptsRing_.size())) {
    if (ptsRing_[static_cast<size_t>(i)].pts == p->pts) {
      info.flags |= ESBufferFrame::kAbsoluteTime;
      info.SetExtra64(ptsRing_[static_cast<size_t>(i)].extra);
      break;
    }
  }
  if (p->size > 0) videoOutput_->Append(p->data, p->size, true);
  videoOutput_->SetTailInfo(info);
  videoOutput_->CompleteFrame();
  av_packet_unref(p);
  return 0;
}

// ---- audio ----

void Encode::CreateAudioEncoder(const Frame& frame) {
  // Taken from the frame only where nothing was set. The values then stay in params_ and also
  // serve encoders created later.
  if (params_.sampleRate <= 0) params_.sampleRate = frame.SampleRate();
  if (params_.channels <= 0) params_.channels = frame.Channels();
  AudioInfo info;
  info.codec = params_.audioCodec;
  info.innerCodec = params_.audioOption;
  info.sampleRate = params_.sampleRate;
  info.channels = params_.channels;
  info.bitsPerSample = params_.audioOption2;
  std::shared_ptr<codec::Encoder> encoder;
  if (params_.audioCodec == kCodecRawPcm) {
    auto simple = std::make_shared<codec::SimpleEncoder>(frame.bufferSize);
    // A failed Init leaves audioEncoder_ null, and StepAudio then drops the frame and tries again
    // with the next one.
    if (simple->Init(info) != 0) return;
    encoder = std::move(simple);
  } else {
    auto ffmpeg = std::make_shared<codec::EncoderFFMpeg>();
    if (ffmpeg->InitAudio(info, 64000) != 0) return;
    encoder = std::move(ffmpeg);
  }
  // Done for the first encoder only. Later clock changes go through StepAudio, which also puts a
  // record of the change into the output.
  if (!audioClockSet_) {
    audioOutput_->SetClockRate(frame.clockRate);
    audioClockSet_ = true;
  }
  audioEncoder_ = std::make_shared<EncoderWrapper>();
  audioEncoder_->SetEncoder(std::move(encoder), false);
  // A new encoder counts its samples from the start again, so the base pts must be taken anew from
  // the first frame it accepts.
  audioBaseSet_ = false;
}

// The frame in hand is either the split piece or the head of the input queue. Calling Next for a
// piece would lose the rest of the frame it was cut from.
void Encode::DropAudioFrame(Frame* frame) {
  if (frame == splitPiece_.get()) {
    splitPiece_.reset();
  } else {
    audioInput_->Next();
  }
}

// Makes *work exactly 1024 samples long, and may point it at another frame, which the caller must
// then use. 0 means ready, -1 drop the frame, -2 wait for more input. With frames of 480 samples,
// two merges give 960 and then 1440; the split takes 1024 and leaves 416 at the head for the next
// round.
int32_t Encode::BringTo1024(Frame** work) {
  for (;;) {
    Frame* f = *work;
    if (f->NbSamples() == kAacSamples) return 0;
    if (f->NbSamples() > kAacSamples) {
      if (splitPiece_) return -2;
      auto piece = std::make_unique<Frame>();
      if (codec::splitAudioFrame(kAacSamples, f, piece.get()) != 0) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] encode split audio frame error", static_cast<void*>(this));
        return -1;
      }
      piece->clockRate = f->clockRate;
      piece->SetPts(f->Pts());
      piece->format = f->format;
      if (f->SampleRate() > 0) {
        // The rest now starts 1024 samples later: at a clock of 90000 and 48000 Hz its pts moves
        // on by 1920.
        f->SetPts(f->Pts() + static_cast<int64_t>(f->clockRate) * kAacSamples / f->SampleRate());
      }
      splitPiece_ = std::move(piece);
      *work = splitPiece_.get();
      return 0;
    }
    // Fewer than 1024: merge the next frame behind this one.
    if (audioInput_->Size() < 2 || f == splitPiece_.get()) return inputEnded_ ? -1 : -2;
    Frame* next = audioInput_->PeekAfter(f);
    if (next == nullptr) return inputEnded_ ? -1 : -2;
    if (next->format == -1) next->format = kFormatS16;
    Frame merged;
    if (codec::mergeAudioFrames(f, next, &merged) != 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] encode merge audio frame error", static_cast<void*>(this));
      return -1;
    }
    // Saved before Next releases f. The merged samples begin with those of f, so they must carry
    // its pts and not that of the second frame.
    const int64_t pts = f->Pts();
    const int32_t clockRate = f->clockRate;
    audioInput_->Next();  // f leaves; next takes the merged samples
    Frame::CopyProperties(*next, merged);
    next->MoveFrom(merged);
    next->SetPts(pts);
    // The merge knows samples, not the stream's clock.
    next->clockRate = clockRate;
    *work = next;
  }
}

void Encode::ConvertQueued() {
  // Every queued frame, not only the head: splitting and merging to 1024
  // samples reads the frames behind it, which must be at the same rate.
  for (Frame* f = audioInput_->Peek(); f != nullptr; f = audioInput_->PeekAfter(f)) {
    // A target of 0 or less leaves that property as it is. Frames converted in an earlier call
    // already match and are passed over, so calling this on every step does not convert twice.
    const bool rate = resampleRate_ > 0 && f->SampleRate() != resampleRate_;
    const bool channels = channelCount_ > 0 && f->Channels() != channelCount_;
    if ((!rate && !channels) || f->NbSamples() <= 0) continue;
    Frame converted;
    if (resampler_->Convert(*f, resampleRate_, &converted, channelCount_) != 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] encode resample audio frame error", static_cast<void*>(this));
      // The frames from here on keep their old rate for now, and the next StepAudio tries them
      // again.
      return;
    }
    f->MoveFrom(converted);
    f->format = kFormatS16;
  }
}

// Returns -3 when a packet was written and another call may bring more, -2 when it must wait for
// input or output room, and 0 when there is nothing more to do now.
int32_t Encode::StepAudio() {
  if (resampleRate_ > 0 || channelCount_ > 0) ConvertQueued();
  Frame* frame = splitPiece_ ? splitPiece_.get() : audioInput_->Peek();
  if (frame != nullptr) {
    if (audioEncoder_ && params_.audioCodec != kCodecRawPcm) {
      const codec::EncoderParams current = audioEncoder_->encoder()->GetParams();
      // An encoder cannot change rate or channels while running, so it is dropped and a new one is
      // made below from this frame. The record tells the reader of the output the new values ahead
      // of the data, in the order codec, option, rate, channels, second option.
      if (current.sampleRate != frame->SampleRate() || current.channels != frame->Channels()) {
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "[%p] codec info change: before:sampleRate:%d, channels:%d after:sampleRate:%d, channels:%d",
                        static_cast<void*>(this), current.sampleRate, current.channels, frame->SampleRate(),
                        frame->Channels());
        audioEncoder_.reset();
        params_.audioOption = -1;
        params_.sampleRate = frame->SampleRate();
        params_.channels = frame->Channels();
        params_.audioOption2 = 0;
        if (audioOutput_->Size() < kControlFrameLimit) {
          const int32_t record[5] = {params_.audioCodec, -1, params_.sampleRate, params_.channels, 0};
          audioOutput_->Append(record, sizeof record, true);
          audioOutput_->SetTailInfo(headerOf(1, false, frame->Pts()));
          audioOutput_->CompleteFrame();
        }
      }
    }
    if (!audioEncoder_ && params_.audioCodec != -1) CreateAudioEncoder(*frame);
    if (audioEncoder_) {
      // For the codecs that are sliced, the unfinished tail belongs to the old clock and is thrown
      // away. audioDiscontinuity_ then makes the next packet open a frame of its own.
      if (frame->clockRate != audioOutput_->ClockRate()) {
        if (params_.audioCodec != kCodecAAC) audioOutput_->DiscardIncomplete();
        if (audioOutput_->Size() < kControlFrameLimit) {
          ESBufferFrame change = headerOf(2, false, frame->Pts());
          change.flags |= ESBufferFrame::kClockRateChange;
          change.SetExtra(frame->clockRate);
          audioOutput_->PushFrame(change);
        }
        audioOutput_->SetClockRate(frame->clockRate);
        audioDiscontinuity_ = true;
      }
      if (frame->format == -1) frame->format = kFormatS16;
      bool send = true;
      if (params_.audioCodec == kCodecAAC) {
        const int32_t r = BringTo1024(&frame);
        // Leaves before the drain below. That cannot block the end of input, since a short last
        // frame then yields -1 and is dropped, which lets the queue run empty.
        if (r == -2) return -2;
        if (r == -1) {
          DropAudioFrame(frame);
          send = false;
        }
      }
      if (send) {
        const int64_t framePts = frame->Pts();
        const int r = audioEncoder_->SendFrame(frame);
        if (r == 0) {
          // Set only once the encoder has accepted a frame, so the base belongs to the first
          // samples it really counts.
          if (!audioBaseSet_) {
            audioBasePts_ = framePts;
            audioBaseSet_ = true;
          }
          if (params_.audioCodec != kCodecAAC) audioLevel_ = fakeSlice_ ? 0.0f : AudioLevel(*frame);
          DropAudioFrame(frame);
        } else if (r != -3) {
          DropAudioFrame(frame);
        }
      }
    } else {
      DropAudioFrame(frame);
    }
  }
  // The split piece counts as input too: draining while it waits would cut off its samples.
  if (inputEnded_ && !audioDrainSent_ && audioInput_->Size() == 0 && !splitPiece_) SendDrainNoMore(true);
  if (!audioEncoder_ || NearlyFull(audioOutput_)) return 0;
  if (audioPacketPending_) return WriteAudioPacket() == -2 ? -2 : -3;
  const int r = audioEncoder_->ReceivePacket(&audioPacket_);
  if (r == 0) return WriteAudioPacket() == -2 ? -2 : -3;
  if (r == 1) {
    // The last slices too stay within what one RTP packet carries.
    if (params_.audioCodec != kCodecAAC) {
      SlicePcmTail(-1);
      // SlicePcmTail cuts only while more than 1024 bytes remain, so a tail of exactly 1024 is
      // left over and gets its mark here.
      if (fakeSlice_ && audioOutput_->BackLength() == kPcmSlice) {
        audio::embedTextInPcmLsb(reinterpret_cast<int16_t*>(audioOutput_->BackData()), kPcmSlice / 2, "MUTE");
      }
    }
    if (audioOutput_->BackLength() > 0) audioOutput_->CompleteFrame();
    if (inputEnded_) {
      audioFinished_ = true;
      audioDrainSent_ = false;
    }
    audioEncoder_.reset();
    MaybeReportFinished();
  }
  return 0;
}

void Encode::SlicePcmTail(int64_t pts) {
  // The audio of these codecs leaves in slices of 1024 bytes.
  while (audioOutput_->Size() >= 0 && audioOutput_->BackLength() > kPcmSlice) {
    if (fakeSlice_) {
      audio::embedTextInPcmLsb(reinterpret_cast<int16_t*>(audioOutput_->BackData()), kPcmSlice / 2, "MUTE");
    }
    ESBufferFrame info = headerOf(0, false, pts);
    if (pts <= 0) {
      if (params_.sampleRate > 0 && params_.channels > 0) {
        // Without a usable pts the time is counted from the slice length, with 2 bytes a sample:
        // at 8000 Hz mono and a clock of 8000, 1024 bytes add 512.
        audioPts_ += static_cast<int64_t>(audioOutput_->ClockRate()) * kPcmSlice /
                     (static_cast<int64_t>(params_.sampleRate) * params_.channels * 2);
      }
      info.pts = info.dts = audioPts_;
    }
    audioOutput_->SetTailInfo(info);
    // The split leaves the slice complete and the rest as the tail still
    // being filled; completing that rest here would let the next packet
    // grow a frame the muxer may already be reading.
    if (!audioOutput_->SplitTail(kPcmSlice)) break;
  }
}

int32_t Encode::WriteAudioPacket() {
  audioPacketPending_ = true;
  AVPacket* p = audioPacket_.packet;
  if (params_.audioCodec == kCodecAAC) {
    // The 7 bytes are the ADTS header. Room for header and payload is secured together, so a
    // refusal leaves no lone header behind.
    if (!audioOutput_->EnsureSpace(p->size + 7, true)) return -2;
    uint8_t adts[7];
    codec::makeAdtsHeader(1, p->size, params_.sampleRate, params_.channels, adts);
    audioOutput_->Append(adts, sizeof adts, true);
    // The encoder counts samples from its first frame; the output runs on
    // the frames' clock, from where that frame was.
    int64_t pts = p->pts;
    // With a base of 90000, a clock of 90000 and 48000 Hz, a packet pts of 1024 becomes 90000 +
    // 1920 = 91920.
    if (audioBaseSet_ && params_.sampleRate > 0 && pts != AV_NOPTS_VALUE) {
      pts = audioBasePts_ + pts * audioOutput_->ClockRate() / params_.sampleRate;
    }
    audioOutput_->SetTailInfo(headerOf(0, false, pts));
    if (p->size > 0) audioOutput_->Append(p->data, p->size, false);
    audioOutput_->CompleteFrame();
  } else {
    const bool newFrame = audioDiscontinuity_;
    // audioDiscontinuity_ is cleared only after this succeeds. A retry would otherwise append to
    // the old frame.
    if (!audioOutput_->EnsureSpace(p->size, newFrame)) return -2;
    audioDiscontinuity_ = false;
    // Cuts what earlier packets left in the tail before this one is added: a tail of 2560 bytes
    // gives two slices and keeps 512 to be filled further.
    SlicePcmTail(p->pts);
    if (fakeSlice_ && p->size > 0) std::memset(p->data, 0xFF, static_cast<size_t>(p->size));
    if (p->size > 0) audioOutput_->Append(p->data, p->size, newFrame || audioOutput_->BackLength() == 0);
  }
  if (audioLevel_ >= 0 && listener_ != nullptr) {
    const int64_t now = vutil::steadyClockMs();
    // A negative time means nothing was reported yet, so the first level goes out at once and
    // later ones at least 500 ms apart.
    if (lastLevelReportMs_ < 0 || now - lastLevelReportMs_ >= kLevelIntervalMs) {
      listener_->OnAudioLevel(dataId, stream, audioLevel_);
      lastLevelReportMs_ = now;
    }
  }
  audioPacketPending_ = false;
  av_packet_unref(p);
  return 0;
}

// ---- end of input ----

void Encode::MaybeReportFinished() {
  // Runs when either side finishes, and the second one to do so triggers the report. inputEnded_
  // is cleared before the listener is called.
  if (!videoFinished_ || !audioFinished_) return;
  inputEnded_ = false;
  if (listener_ != nullptr) listener_->OnEncodeFinished(dataId, stream, 0);
}

void Encode::StreamFinished(bool isAudio) {
  vutil::logPrint(vutil::kLogDebug, kTag, isAudio ? "[%p] Audio encode finished" : "[%p] Video encode finished",
                  static_cast<void*>(this));
  (isAudio ? audioDrainSent_ : videoDrainSent_) = false;
  (isAudio ? audioFinished_ : videoFinished_) = true;
  MaybeReportFinished();
}

void Encode::SendDrainNoMore(bool isAudio) {
  const std::shared_ptr<EncoderWrapper>& wrapper = isAudio ? audioEncoder_ : videoEncoder_;
  // With no encoder there is nothing to drain, so the stream is finished on the spot.
  if (!wrapper) {
    StreamFinished(isAudio);
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for no more", static_cast<void*>(this));
  const int r = wrapper->SendDrain();
  // -1 counts as finished. After any other failure the sent flag stays false, so a later step asks
  // again.
  if (r == 0) {
    (isAudio ? audioDrainSent_ : videoDrainSent_) = true;
  } else if (r == -1) {
    StreamFinished(isAudio);
  }
}

// Returns 0 when both sides are already empty, in which case the listener is not called. -2 means
// the end comes later, through OnEncodeFinished, while Step keeps being called. A missing queue
// counts as empty.
int32_t Encode::SetInputEnd() {
  inputEnded_ = true;
  if ((!videoInput_ || videoInput_->Size() == 0) && !videoEncoder_) {
    videoDrainSent_ = false;
    videoFinished_ = true;
  }
  if ((!audioInput_ || audioInput_->Size() == 0) && !audioEncoder_ && !splitPiece_) {
    audioDrainSent_ = false;
    audioFinished_ = true;
  }
  if (videoFinished_ && audioFinished_) {
    inputEnded_ = false;
    return 0;
  }
  return -2;
}

int32_t Encode::Step() {
  if (audioInput_ && audioOutput_ && !audioFinished_) {
    // Audio runs until no further packet comes out, while video takes at most one frame and writes
    // at most one packet per step.
    while (StepAudio() == -3) {
    }
  }
  if (videoInput_ && videoOutput_ && !videoFinished_) StepVideo();
  return 0;
}

// Tells whether a Step would find nothing to do. Waiting input or encoder messages count only
// while that side's output has room, and once the input has ended the stage stays busy until both
// sides finish.
bool Encode::IsIdle() {
  if (inputEnded_) return false;
  if (videoEncoder_ && videoEncoder_->HasMessages() && videoOutput_ && !NearlyFull(videoOutput_)) return false;
  if (audioEncoder_ && audioEncoder_->HasMessages() && audioOutput_ && !NearlyFull(audioOutput_)) return false;
  if (videoInput_ && videoInput_->Size() > 0 && videoOutput_ && !NearlyFull(videoOutput_)) return false;
  if (splitPiece_ && audioOutput_ && !NearlyFull(audioOutput_)) return false;
  if (!audioInput_ || audioInput_->Size() == 0) return true;
  return audioOutput_ && NearlyFull(audioOutput_);
}

}  // namespace vmedia::player
