/*
 * Turns the frames of an audio and a video queue into 188-byte transport stream packets in the
 * sink. For each frame, ChooseSlot picks the queue, TakeFrameWithoutPackets absorbs what needs no
 * packets, StartFrame fixes the time stamps and builds the PES prefix, and WritePesPacket spreads
 * prefix and frame over packets. A frame can take many calls: work_ names its slot, nextKind_ the
 * packet due next and done_ the bytes written. Until its done code is returned, the frame must
 * stay at the front of its queue.
 */
#include "media/formats/ts_writer.h"

#include <algorithm>
#include <cstring>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

namespace vmedia::player {
namespace {

using namespace vmedia::codec;  // NOLINT

constexpr int kAudioBacklog = 118;
constexpr int kMaxNals = 32;

// The result 0 means that the codec has no type of its own. G.726 and IMA ADPCM are such codecs;
// ApplyAudioFormat wraps them in WAV under 0x92. Values from 0x80 up lie in the range MPEG leaves
// to private use.
uint8_t streamTypeOf(int32_t codec) {
  switch (codec) {
    case kCodecH264:
      return 0x1B;
    case kCodecH265:
      return 0x24;
    case kCodecMJPEG:
      return 0xA0;
    case kCodecAAC:
    case kCodecAACVariant:
      return 0x0F;
    case kCodecAACLatm:
      return 0x11;
    case kCodecG711A:
      return 0x90;
    case kCodecG711U:
      return 0x91;
    case kCodecWavWrapped:
      return 0x92;
    case kCodecMP2:
      return 0x04;
    default:
      return 0;
  }
}

// Spreads a 33-bit time over 3, 15 and 15 bits, each group followed by a marker bit of 1. With
// marker 0x20, 90000 (one second) becomes 21 00 05 BF 21.
void putTimestamp(uint8_t* p, uint8_t marker, int64_t t) {
  p[0] = static_cast<uint8_t>(marker | ((t >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(t >> 22);
  p[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(t >> 7);
  p[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

}  // namespace

// The CRC of MPEG sections: highest bit first, started with all ones and not inverted at the end.
uint32_t mpegCrc32(const uint8_t* data, int length) {
  uint32_t crc = 0xFFFFFFFF;
  for (int i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Slot 0 is audio and slot 1 is video throughout; ChooseSlot's results are these indexes. inBand
// says that StartFrame puts extra bytes, such as parameter sets or an audio header, before the
// frame.
TSWriter::TSWriter() {
  slots_[0].pid = kAudioPid;
  slots_[0].streamId = 0xC0;
  slots_[1].pid = kVideoPid;
  slots_[1].streamId = 0xE0;
  slots_[1].inBand = true;
}

void TSWriter::ConfigureMedia(const MediaInfo& info) {
  const bool video = info.videoCodec != -1, audio = info.audio.codec != -1;
  // Works as two bits, 1 for audio and 2 for video, so 3 means both.
  mediaKind_ = video && audio ? 3 : video ? 2 : audio ? 1 : 0;
  // Only an unset type is filled in, so a repeated call doesn't undo a video codec change taken
  // from the queue. The audio type can still be replaced by ApplyAudioFormat below.
  if (slots_[1].streamType == 0) slots_[1].streamType = streamTypeOf(info.videoCodec);
  if (slots_[0].streamType == 0) slots_[0].streamType = streamTypeOf(info.audio.codec);
  if (streamTypeOf(info.audio.codec) != 0 && info.audio.sampleRate > 0) ApplyAudioFormat(info.audio);
  if (info.videoCodec == kCodecMJPEG) slots_[1].inBand = false;
}

void TSWriter::ApplyAudioFormat(const AudioInfo& in) {
  AudioInfo info = in;
  Slot& a = slots_[0];
  const uint8_t before = a.streamType;
  if (a.streamType != 0x92) {
    // The PMT gives a stream type but no sample rate, so G.711 at other than its expected rate
    // travels with a WAV header. A-law at 8000 Hz stays 0x90, at 16000 Hz it becomes 0x92. Once
    // wrapped, the stream stays wrapped until a codec change frame resets its type.
    const bool wav = (info.codec == kCodecG711A && info.sampleRate != 8000) ||
                     (info.codec == kCodecG711U && info.sampleRate != 16000) || info.codec == kCodecG726 ||
                     info.codec == kCodecAdpcmImaWav;
    if (wav) {
      a.streamType = 0x92;
      a.inBand = true;
      info.innerCodec = info.codec;
    } else if (info.codec == kCodecAAC && info.sampleRate >= 0) {
      a.inBand = true;
      a.streamType = streamTypeOf(info.codec);
    } else {
      a.streamType = streamTypeOf(info.codec);
    }
  } else if (info.innerCodec == -1 && info.codec != kCodecWavWrapped) {
    info.innerCodec = info.codec;
  }
  if (a.streamType == 0x92) {
    AudioInfo inner = info;
    inner.codec = info.innerCodec != -1 ? info.innerCodec : info.codec;
    if (inner.bitsPerSample <= 0) inner.bitsPerSample = 8;
    writeWavHeader(inner, wavHeader_);
    info.codec = kCodecWavWrapped;
  }
  audioFormat_ = info;
  // The first format is no change. A later change of type makes StartFrame send a new PMT before
  // the next audio frame, so that readers learn the type in time.
  if (before != 0 && before != a.streamType) audioFormatChanged_ = true;
}

// This is the later of the two last written time stamps, not a difference from the first: 900000
// gives 10000 ms. With video expected it stays -1 until the first key frame is completely written.
int64_t TSWriter::GetDurationMs() const {
  if (mediaKind_ != 1 && !firstKeyWritten_) return -1;
  const int64_t last = std::max(slots_[0].lastWrittenPts, slots_[1].lastWrittenPts);
  return last < 0 ? -1 : last / 90;
}

// Returns a slot index or a code; the codes must be negative, since WritePackets tells them apart
// by sign.
int TSWriter::ChooseSlot() {
  ESBufferQueue* aq = slots_[0].queue;
  ESBufferQueue* vq = slots_[1].queue;
  ESBufferFrame a, v;
  // Only complete frames: a tail the encoder still fills cannot be popped,
  // so writing it would write it again at every step.
  bool haveA = aq != nullptr && aq->Size() > 0 && aq->PeekFrontInfo(&a) >= 0;
  bool haveV = vq != nullptr && vq->Size() > 0 && vq->PeekFrontInfo(&v) >= 0;
  if (mediaKind_ == 1) {
    if (aq == nullptr) return kNoQueue;
    return haveA ? 0 : kNoFrame;
  }
  if (mediaKind_ == 2) {
    // A recording of video only empties the audio queue so that it can't pile up.
    if (haveA) aq->Clear();
    haveA = false;
  }
  // Parameter sets and control frames pass regardless of time and start state, so the sets are
  // stored before the first key frame needs them.
  if (haveA && a.Kind() != ESBufferFrame::kKindMedia) return 0;
  if (haveV && v.Kind() != ESBufferFrame::kKindMedia) return 1;
  // State 0 waits for a key frame, 1 follows a key frame that is only decoded, and 2 means that a
  // frame to be shown was found and writing goes on normally. In state 1 smart-coded frames pass
  // as well, because they may lead to that first shown frame.
  if (startState_ != 2) {
    if (haveV) {
      if (v.IsKeyFrame() || (v.IsSmartCodec() && startState_ == 1)) {
        if (v.IsDecodeOnly()) {
          startState_ = 1;
        } else {
          startState_ = 2;
          firstKeyPts90_ = To90k(v.pts, vq->ClockRate());
          firstKeyQueuedPts_ = v.pts;
        }
        return 1;
      }
      // No decoder can start with this frame. The writer pops a frame itself only where it returns
      // kDropped.
      vq->PopFront();
      return kDropped;
    }
    // Audio waits for the first key frame, but only the newest part of it: at the limit, the
    // oldest frame goes.
    if (haveA && aq->Size() >= kAudioBacklog) {
      aq->PopFront();
      return kDropped;
    }
    return kNoFrame;
  }
  if (haveV && firstKeyPts90_ == -1 && !v.IsDecodeOnly()) {
    firstKeyPts90_ = To90k(v.pts, vq->ClockRate());
    firstKeyQueuedPts_ = v.pts;
  }
  // Until some audio is written, audio older than the first shown video frame is discarded. With
  // that frame at 90000, audio at 88000 goes and audio at 90000 stays.
  if (haveA && !audioWritten_ && firstKeyPts90_ != -1 && To90k(a.pts, aq->ClockRate()) < firstKeyPts90_) {
    aq->PopFront();
    return kDropped;
  }
  if (haveV && haveA) {
    // Video goes first unless it is more than 3000 ticks, about 33 ms, ahead. With audio at 90000,
    // video at 93000 is still chosen, while at 93001 audio is.
    return To90k(v.pts, vq->ClockRate()) > To90k(a.pts, aq->ClockRate()) + 3000 ? 0 : 1;
  }
  if (haveV) return 1;
  if (haveA) return 0;
  return kNoFrame;
}

// Returns -100 when the frame needs packets, otherwise a code that WritePackets passes straight
// on.
int TSWriter::TakeFrameWithoutPackets(int slot, const ESBufferFrame& info) {
  Slot& s = slots_[slot];
  ESBufferQueue* q = s.queue;
  const int done = slot == 0 ? kAudioDone : kVideoDone;
  // Codec and clock rate are updated before anything else, because the choice of NAL splitter
  // below and the time conversion in StartFrame depend on them.
  if (info.HasCodecChange()) {
    q->UpdateCodecFromFront();
    s.streamType = streamTypeOf(info.CodecId());
    if (slot == 1) slots_[1].inBand = info.CodecId() != kCodecMJPEG;
  }
  if (info.HasClockRateChange()) q->UpdateClockRateFromFront();
  if (info.IsDiscontinuityEnd()) s.discontinuity = true;
  // Frames after a loss may refer to the lost one, so video is discarded up to the next key frame.
  if (slot == 1 && info.IsDropped()) s.waitForKey = true;
  const uint8_t* data = q->FrontData();
  const int length = q->FrontLength();
  if (info.Kind() == ESBufferFrame::kKindParameterSet) {
    if (slot == 1) {
      int count = 0, offsets[kMaxNals], lengths[kMaxNals], types[kMaxNals];
      const bool h265 = s.streamType == 0x24;
      const auto split = h265 ? splitH265Nalus : splitH264Nalus;
      if (data != nullptr && split(data, length, true, kMaxNals, &count, offsets, lengths, types) == 0) {
        for (int i = 0; i < count; ++i) {
          // Index 0 holds the VPS, 1 the SPS and 2 the PPS. H.264 has no VPS, so StartFrame begins
          // at 1 for it. A newer set replaces the old one of its kind.
          const int k = h265 ? (types[i] == 32   ? 0
                                : types[i] == 33 ? 1
                                : types[i] == 34 ? 2
                                                 : -1)
                             : (types[i] == 7   ? 1
                                : types[i] == 8 ? 2
                                                : -1);
          if (k >= 0) sets_[k].assign(data + offsets[i], data + offsets[i] + lengths[i]);
        }
      }
      return done;
    }
    if (length >= static_cast<int>(sizeof(AudioInfo))) {
      AudioInfo a;
      std::memcpy(&a, data, sizeof(a));
      if (a.sampleRate < 0) return kBadAudioFormat;
      if (streamTypeOf(a.codec) == 0 && a.codec != kCodecG726 && a.codec != kCodecAdpcmImaWav) return kUnsupported;
      const bool changed = a.codec != audioFormat_.codec || a.sampleRate != audioFormat_.sampleRate ||
                           a.channels != audioFormat_.channels || a.bitsPerSample != audioFormat_.bitsPerSample;
      // A wrapped stream is applied even if the four values match, since the WAV header also
      // depends on the inner codec, which isn't compared.
      if (s.streamType == 0x92 || changed) ApplyAudioFormat(a);
    }
    return done;
  }
  if (info.Kind() == ESBufferFrame::kKindControl || length <= 0) return done;
  if (s.streamType == 0) return kUnsupported;
  if (slot == 1 && s.waitForKey) {
    if (!info.IsKeyFrame()) return done;
    s.waitForKey = false;
  }
  return -100;
}

void TSWriter::StartFrame(int slot, const ESBufferFrame& info) {
  Slot& s = slots_[slot];
  ESBufferQueue* q = s.queue;
  const int clock = q->ClockRate();
  int64_t pts = To90k(info.pts, clock);
  int64_t dts = info.dts >= 0 ? To90k(info.dts, clock) : -1;
  // The first frame of a slot has nothing to be measured against. For video this holds until the
  // first key frame is written.
  const bool reference = s.lastRawPts == -1 || (slot == 1 && !firstKeyWritten_);
  if (!reference) {
    const int64_t jump = pts - s.lastRawPts;
    // The frame keeps the step of the frames before it, so no two frames of
    // the stream share one time stamp.
    const int64_t keep = s.lastStep > 0 && s.lastStep <= 900000 ? s.lastStep : 0;
    // The offset absorbs the jump except for one usual step. If the last raw time is 100000, the
    // step 3600 and the next raw time 500000, the offset grows by 396400 and the frame gets
    // 103600.
    if (s.discontinuity) {
      s.offset += jump - keep;
      s.discontinuity = false;
    } else if (absorbJumps_ && (jump > 900000 || jump < -900000)) {
      s.offset += jump - keep;
    } else {
      s.lastStep = jump;
    }
  }
  // The raw time is kept, before the offset, so that the next jump compares two raw values.
  s.lastRawPts = pts;
  pts -= s.offset;
  if (dts >= 0) dts -= s.offset;
  // PES time stamps have 33 bits and wrap after about 26.5 hours. A missing DTS stays -1 and must
  // not be masked.
  pts &= 0x1FFFFFFFFLL;
  if (dts >= 0) dts &= 0x1FFFFFFFFLL;
  if (info.IsSmartCodec()) smartCoded_ = true;
  if (info.HasAbsoluteTime()) {
    wallRefMs_ = info.AbsoluteTime();
    wallRefPts_ = pts;
  }
  work_ = slot;
  workInfo_ = info;
  workPts_ = pts;
  workDts_ = dts;
  done_ = 0;

  // A true value puts a time packet, a PAT and a PMT before the frame, which makes it a point
  // where reading can begin. Audio alone has no key frames, so every 64th PES serves, the first
  // included.
  bool time = false;
  if (slot == 1 && (info.IsKeyFrame() || info.IsSmartCodec())) time = true;
  if (slot == 0 && audioFormatChanged_) {
    time = true;
    audioFormatChanged_ = false;
  }
  if (slot == 0 && mediaKind_ == 1 && pesCount_ % 64 == 0) time = true;
  nextKind_ = time ? 3 : 0;

  const uint8_t* data = q->FrontData();
  const int length = q->FrontLength();
  workLength_ = length;
  std::vector<uint8_t> inBand;
  if (slot == 1 && s.inBand) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    // The access unit delimiter must be the first NAL unit of an H.264 frame, so it goes ahead of
    // the parameter sets.
    if (s.streamType == 0x1B) inBand.insert(inBand.end(), {0, 0, 0, 1, 0x09, 0xF0});
    if (time) {
      for (int k = s.streamType == 0x24 ? 0 : 1; k < 3; ++k) {
        if (sets_[k].empty()) continue;
        inBand.insert(inBand.end(), kStart, kStart + 4);
        inBand.insert(inBand.end(), sets_[k].begin(), sets_[k].end());
      }
    }
  } else if (slot == 0 && s.inBand) {
    if (s.streamType == 0x92) {
      uint8_t header[44];
      std::memcpy(header, wavHeader_, 44);
      const uint32_t size = static_cast<uint32_t>(length);
      // Only the copy gets the frame's size, in the little-endian data length field at offset 40:
      // 320 bytes become 40 01 00 00.
      for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<uint8_t>(size >> (8 * i));
      inBand.assign(header, header + 44);
    } else if (audioFormat_.codec == kCodecAAC && !(length >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0)) {
      uint8_t adts[7];
      if (makeAdtsHeader(1, length, audioFormat_.sampleRate, audioFormat_.channels, adts)) {
        inBand.assign(adts, adts + 7);
      }
    }
  }
  const bool withDts = dts >= 0 && dts != pts;
  const int headerData = withDts ? 10 : 5;
  // The length counts what follows the length field: 1000 bytes with only a PTS give 3 + 5 + 1000
  // = 1008, or 03 F0. A size beyond 16 bits leaves the field 0, which for video means unbounded.
  const int64_t pesLength = 3 + headerData + length + static_cast<int64_t>(inBand.size());
  prefix_.assign(
      {0, 0, 1, s.streamId, 0, 0, 0x80, static_cast<uint8_t>(withDts ? 0xC0 : 0x80), static_cast<uint8_t>(headerData)});
  if (pesLength < 65536) {
    prefix_[4] = static_cast<uint8_t>(pesLength >> 8);
    prefix_[5] = static_cast<uint8_t>(pesLength);
  }
  prefix_.resize(9 + static_cast<size_t>(headerData));
  putTimestamp(&prefix_[9], withDts ? 0x30 : 0x20, pts);
  if (withDts) putTimestamp(&prefix_[14], 0x10, dts);
  prefix_.insert(prefix_.end(), inBand.begin(), inBand.end());
}

// Every packet built here has a payload, so the counter of its PID rises each time, modulo 16.
// Each PID needs a counter of its own, or readers would see losses.
void TSWriter::WriteHeader(uint8_t* p, int pid, bool start, bool adaptation, uint8_t* cc) {
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>((adaptation ? 0x30 : 0x10) | (*cc & 0x0F));
  *cc = static_cast<uint8_t>((*cc + 1) & 0x0F);
}

// The returned buffer must go to Emit before the next call: uncommitted_ doesn't move until then,
// and the same room would be handed out twice.
uint8_t* TSWriter::PacketBuffer() {
  // Built in place in the sink, behind the packets built there but not yet
  // committed, where a whole packet's room is left before its end; only a
  // packet that would wrap is built aside and copied.
  if (sink_->ContiguousFreeSpace() - uncommitted_ >= kPacket) return sink_->WritePointer() + uncommitted_;
  CommitPackets();
  return sink_->ContiguousFreeSpace() >= kPacket ? sink_->WritePointer() : packet_;
}

void TSWriter::Emit(const uint8_t* packet) {
  if (packet == packet_) {
    CommitPackets();
    sink_->Write(packet, kPacket);
  } else {
    uncommitted_ += kPacket;
  }
  ++totalPackets_;
}

void TSWriter::CommitPackets() {
  // One commit (and one wake of the sink's reader) for a run of packets.
  if (uncommitted_ == 0) return;
  sink_->CommitWrite(uncommitted_);
  uncommitted_ = 0;
}

void TSWriter::WritePrivate(bool time) {
  uint8_t* p = PacketBuffer();
  std::memset(p, 0xFF, kPacket);
  p[0] = 0x47;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  p[4] = time ? 1 : 0;
  // Counts packets since the last time packet, that one included, modulo 65536. If the time packet
  // was written at a total of 100, the counter packet at 1024 carries 924, or 03 9C.
  const int64_t since = totalPackets_ - packetsAtTime_;
  p[5] = static_cast<uint8_t>(since >> 8);
  p[6] = static_cast<uint8_t>(since);
  if (time) {
    int64_t ms = 0;
    // Carries the last known wall time forward by the stream time since. With 10000 ms noted at
    // 90000, a frame at 180000 gives 11000 ms and 11 is written. Without a reference the field is
    // 0.
    if (wallRefMs_ >= 0) ms = wallRefMs_ + (workPts_ - wallRefPts_) * 1000 / 90000;
    put64(p + 7, static_cast<uint64_t>(ms / 1000));
    std::memcpy(p + 15, "XFIT", 4);
    p[19] = static_cast<uint8_t>((workInfo_.IsDecodeOnly() ? 0x40 : 0) | (workInfo_.IsSmartCodec() ? 0x80 : 0));
    p[20] = 0;
    packetsAtTime_ = totalPackets_;
  } else {
    p[7] = 0;
  }
  Emit(p);
}

void TSWriter::WritePat() {
  uint8_t* p = PacketBuffer();
  std::memset(p, 0xFF, kPacket);
  WriteHeader(p, 0, true, false, &patCc_);
  // The first byte is the pointer field, which lies outside the CRC. The length 13 covers 9 more
  // bytes and 4 of CRC. The PMT's PID fills only the last byte, so it must stay below 256.
  const uint8_t section[] = {0, 0x00, 0xB0, 13, 0xD4, 0x9F, 0xDF, 0, 0, 0, 1, 0xE0, kPmtPid};
  std::memcpy(p + 4, section, sizeof(section));
  const uint32_t crc = mpegCrc32(p + 5, static_cast<int>(sizeof(section)) - 1);
  uint8_t* at = p + 4 + sizeof(section);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  Emit(p);
}

void TSWriter::WritePmt() {
  uint8_t* p = PacketBuffer();
  std::memset(p, 0xFF, kPacket);
  WriteHeader(p, kPmtPid, true, false, &pmtCc_);
  std::vector<uint8_t> s;
  const int streams = mediaKind_ == 3 ? 2 : 1;
  // Must name the PID on which WritePesPacketFrom places the PCR: video, or audio when recording
  // audio alone.
  const int pcrPid = mediaKind_ == 1 ? kAudioPid : kVideoPid;
  // The length is 9 fixed bytes, 4 of CRC and 11 per stream (5 for the entry, 6 for its
  // descriptor), so 35 for two streams.
  s.assign({0, 0x02, 0xB0, static_cast<uint8_t>(13 + 11 * streams), 0, 1, 0xFD, 0, 0,
            static_cast<uint8_t>(0xE0 | (pcrPid >> 8)), static_cast<uint8_t>(pcrPid), 0xF0, 0});
  for (int slot = 0; slot < 2; ++slot) {
    if (slot == 0 && mediaKind_ == 2) continue;
    if (slot == 1 && mediaKind_ == 1) continue;
    const Slot& st = slots_[slot];
    s.insert(s.end(), {st.streamType, static_cast<uint8_t>(0xE0 | (st.pid >> 8)), static_cast<uint8_t>(st.pid), 0xF0, 6,
                       0x0A, 4, 0, 0, 0, 0});
  }
  const uint32_t crc = mpegCrc32(s.data() + 1, static_cast<int>(s.size()) - 1);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  std::memcpy(p + 4, s.data(), s.size());
  Emit(p);
}

int TSWriter::WritePesPacket() {
  Slot& s = slots_[work_];
  const int64_t total = static_cast<int64_t>(prefix_.size()) + workLength_;
  bool read = false;
  // The frame's bytes are read under the pool lock: the pool is shared with
  // the program's queue, which may grow it (and so move every block) while
  // this frame is still being written. One read covers a run of packets, as
  // many as the sink has room for, up to the next counter packet and to a
  // bound that keeps the lock short for the queue's producer.
  s.queue->ReadFront([&](const uint8_t* bytes, int size) {
    read = true;
    for (int n = 0; n < kPacketsPerRead; ++n) {
      WritePesPacketFrom(bytes, size);
      // Stopping at a multiple of 1024 lets the next WritePackets insert the counter packet, even
      // inside a PES. Uncommitted packets still count as free in the sink, so they are subtracted.
      if (done_ >= total || totalPackets_ % 1024 == 0 || sink_->FreeSpace() - uncommitted_ < kPacket) break;
    }
  });
  // If the frame can't be read, a packet filled with 0xFF takes its place, which keeps the
  // announced PES length true.
  if (!read) WritePesPacketFrom(nullptr, 0);
  if (done_ < total) return kPacketWritten;
  s.lastWrittenPts = workPts_;
  ++pesCount_;
  work_ = -1;
  if (&s == &slots_[1]) {
    // Compares the time as queued, because workPts_ may be shifted and masked. From here on
    // GetDurationMs has a value and video jumps are measured.
    if (workInfo_.pts == firstKeyQueuedPts_) firstKeyWritten_ = true;
    return kVideoDone;
  }
  audioWritten_ = true;
  return kAudioDone;
}

void TSWriter::WritePesPacketFrom(const uint8_t* bytes, int size) {
  Slot& s = slots_[work_];
  const int64_t length = workLength_;
  const int64_t total = static_cast<int64_t>(prefix_.size()) + length;
  const bool first = done_ == 0;
  const bool pcr = first && (work_ == 1 || mediaKind_ == 1);
  const int64_t remaining = total - done_;
  int room = 184 - (pcr ? 8 : 0);
  uint8_t* p = PacketBuffer();
  // The last bytes of a PES rarely fill a packet, so the adaptation field pads it. With 100 bytes
  // left its length is 83: 4 + 1 + 83 + 100 = 188. With 183 left the length is 0 and only the
  // length byte is added.
  const bool adaptation = pcr || remaining < room;
  WriteHeader(p, s.pid, first, adaptation, &s.cc);
  int pos = 4;
  if (adaptation) {
    const int payload = static_cast<int>(std::min<int64_t>(remaining, room));
    const int afLength = 183 - payload;
    p[pos++] = static_cast<uint8_t>(afLength);
    if (afLength > 0) {
      p[pos++] = pcr ? 0x10 : 0x00;
      int used = 1;
      if (pcr) {
        // The PCR follows the decoding time, so without a separate DTS it equals the PTS. Its
        // 33-bit base ends in the top bit of the fifth byte; the extension is 0.
        const int64_t base = workDts_ >= 0 ? workDts_ : workPts_;
        p[pos++] = static_cast<uint8_t>(base >> 25);
        p[pos++] = static_cast<uint8_t>(base >> 17);
        p[pos++] = static_cast<uint8_t>(base >> 9);
        p[pos++] = static_cast<uint8_t>(base >> 1);
        p[pos++] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
        p[pos++] = 0;
        used += 6;
      }
      std::memset(p + pos, 0xFF, static_cast<size_t>(afLength - used));
      pos += afLength - used;
    }
    room = kPacket - pos;
  }
  int n = static_cast<int>(std::min<int64_t>(remaining, room));
  while (n > 0) {
    // At most two rounds: the rest of the prefix, then frame data in the room that is left.
    if (done_ < static_cast<int64_t>(prefix_.size())) {
      const int k = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(prefix_.size()) - done_));
      std::memcpy(p + pos, prefix_.data() + done_, static_cast<size_t>(k));
      pos += k;
      done_ += k;
      n -= k;
    } else {
      const int64_t at = done_ - static_cast<int64_t>(prefix_.size());
      if (bytes != nullptr && at + n <= size) {
        std::memcpy(p + pos, bytes + at, static_cast<size_t>(n));
      } else {
        std::memset(p + pos, 0xFF, static_cast<size_t>(n));
      }
      pos += n;
      done_ += n;
      n = 0;
    }
  }
  Emit(p);
}

int TSWriter::WriteNextPacket() {
  if (sink_ == nullptr) return kNoSink;
  const int result = WritePackets();
  // Commits after every step, so the sink's reader sees each packet once the call returns.
  CommitPackets();
  return result;
}

int TSWriter::WritePackets() {
  if (sink_->FreeSpace() < kPacket) return kSinkFull;
  // Also true at 0, so the stream opens with a counter packet. Writing it raises the total, so it
  // doesn't repeat.
  if (totalPackets_ % 1024 == 0) {
    WritePrivate(false);
    return kPacketWritten;
  }
  if (work_ < 0) {
    const int slot = ChooseSlot();
    if (slot < 0) return slot;
    Slot& s = slots_[slot];
    ESBufferFrame info;
    if (s.queue == nullptr) return kNoQueue;
    if (s.queue->PeekFrontInfo(&info) < 0) return kNoFrame;
    const int taken = TakeFrameWithoutPackets(slot, info);
    if (taken != -100) return taken;
    StartFrame(slot, info);
  }
  // Each table packet takes a call of its own, so a sink that fills up in between loses nothing:
  // nextKind_ keeps the place.
  switch (nextKind_) {
    case 3:
      WritePrivate(true);
      nextKind_ = 4;
      return kPacketWritten;
    case 4:
      WritePat();
      nextKind_ = 5;
      return kPacketWritten;
    case 5:
      WritePmt();
      nextKind_ = 0;
      return kPacketWritten;
    default:
      return WritePesPacket();
  }
}

}  // namespace vmedia::player
