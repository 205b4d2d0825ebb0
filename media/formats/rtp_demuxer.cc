/*
 * Splits an interleaved byte stream into RTP packets ('$') and channel descriptions ('@'), and
 * rebuilds elementary-stream frames in the queues of each track. Step finds a whole packet with
 * Resync, copies it and passes it on. Descriptions set the codecs and interleave numbers by which
 * HandlePacket finds a track, so a packet that matches no described channel is skipped. H.264 and
 * H.265 frames grow in the open tail of the video queue until the next frame, a sequence gap or
 * the end of input; JPEG and audio frames are closed as soon as they are whole. When a queue is
 * full, the packet stays in the input.
 */
#include "media/formats/rtp_demuxer.h"

#include <algorithm>
#include <cstring>

#include "foundation/bit_reader.h"
#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/demux.h"

namespace vmedia::demux {

namespace {

using namespace vmedia::codec;  // NOLINT: the codec names

constexpr char kTag[] = "RTPDemux";
// Video is refused above 117 entries and audio from 118 on, so both stop at 118. That is below
// kMaxDescribed, which leaves room for codec and audio descriptions while media is held back.
constexpr int kMaxQueuedVideo = 117;
constexpr int kMaxQueuedAudio = 118;
constexpr int kMaxDescribed = 128;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool isMarker(uint8_t b) { return b == '$' || b == '@'; }

bool isVideo(int32_t codec) { return codec == kCodecH264 || codec == kCodecH265 || codec == kCodecMJPEG; }

}  // namespace

// The difference is taken modulo 65536 and read as signed, so a wrap counts as a small step: a =
// 2, b = 65535 gives 3, and the reverse gives -3.
int rtpSequenceDistance(int a, int b) {
  if (a == b) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

// Logs only when the count is a power of two (1, 2, 4, 8 and so on), so a long run of bad packets
// does not flood the log.
void RTPDemuxer::LogRefusal(const char* what) {
  ++refusals_;
  if ((refusals_ & (refusals_ - 1)) == 0) {
    logPrint(vutil::kLogDebug, kTag, "%s (%lld so far)\n", what, static_cast<long long>(refusals_));
  }
}

// A removed channel keeps its place with id -1, so a negative id must not match.
RTPDemuxer::TrackDescription* RTPDemuxer::FindTrack(int id) {
  if (id < 0) return nullptr;
  for (TrackDescription& t : tracks_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

RTPDemuxer::TrackDescription* RTPDemuxer::AddTrack(int id) {
  // A removed channel's place is taken again first.
  for (TrackDescription& t : tracks_) {
    if (t.id == -1) {
      // The queues stay with the place while everything else returns to its defaults, so the new
      // channel feeds the queues that were set here before.
      ESBufferQueue* video = t.video;
      ESBufferQueue* audio = t.audio;
      t = TrackDescription{};
      t.id = id;
      t.video = video;
      t.audio = audio;
      return &t;
    }
  }
  if (static_cast<int>(tracks_.size()) >= kMaxChannels) {
    if (!channelCapLogged_) {
      logPrint(vutil::kLogWarning, kTag, "[%p] more than %d channels described, channel %d and later ignored\n",
               static_cast<void*>(this), kMaxChannels, id);
      channelCapLogged_ = true;
    }
    return nullptr;
  }
  tracks_.emplace_back();
  tracks_.back().id = id;
  return &tracks_.back();
}

void RTPDemuxer::SetQueues(TrackDescription* t, ESBufferQueue* video, ESBufferQueue* audio) {
  if (t == nullptr) return;
  t->video = video;
  if (video != nullptr) video->SetCodecId(t->videoCodec);
  if (audio != nullptr && audio != t->audio) {
    t->audio = audio;
    audio->SetCodecId(t->audioCodec);
    if (t->sampleRate > 0) audio->SetClockRate(t->sampleRate);
    // With the codec already known the description goes out now, and the cleared flag keeps
    // HandlePacket from pushing it a second time.
    if (t->audioCodec != -1) {
      PushAudioInfo(t);
      t->audioInfoPending = false;
    }
  }
}

// Keeps the channels, their codecs and their queues. With no last sequence number the next packet
// cannot count as a gap, and the audio description is pushed again ahead of the media that
// follows.
void RTPDemuxer::Reset() {
  inputEnded_ = false;
  for (TrackDescription& t : tracks_) {
    t.frameComplete = false;
    t.frameStarted = false;
    t.lastSequence = -1;
    t.audioInfoPending = true;
  }
}

// Returns kHandled only with a whole packet at the front of the input. A marker byte can also
// occur inside a payload, so the byte behind the body must be a marker too: for a length of 10
// that is byte 14, which takes 15 bytes of input. On a mismatch one byte is dropped and the search
// goes on, so a true packet start inside the rejected span is still found.
int RTPDemuxer::Resync() {
  bool skipping = false;
  int result = kNeedData;
  while (input_->Size() >= 4) {
    if (!isMarker(input_->ByteAt(0))) {
      if (!skipping) logPrint(vutil::kLogDebug, kTag, "just advance one byte\n");
      skipping = true;
      input_->Consume(1);
      continue;
    }
    const int length = (input_->ByteAt(2) << 8) | input_->ByteAt(3);
    if (length > kMaxBody) {
      if (!skipping) logPrint(vutil::kLogDebug, kTag, "packet length abnormal just advance one byte\n");
      skipping = true;
      input_->Consume(1);
      continue;
    }
    const int size = input_->Size();
    if (size < length + 5) {
      // The byte after the body tells whether the length was right; at the
      // end there is none.
      if (inputEnded_ && size >= length + 4) result = kHandled;
      break;
    }
    if (!isMarker(input_->ByteAt(length + 4))) {
      if (!skipping) logPrint(vutil::kLogDebug, kTag, "just advance 1 byte\n");
      skipping = true;
      input_->Consume(1);
      continue;
    }
    result = kHandled;
    break;
  }
  return result;
}

int RTPDemuxer::Step() {
  if (!input_) return kNoInput;
  if (Resync() != kHandled) return kNeedData;
  const int length = (input_->ByteAt(2) << 8) | input_->ByteAt(3);
  input_->Peek(0, length + 4, copy_);
  if (copy_[0] == '@') {
    const int result = HandleDescription(copy_[1], copy_ + 4, length);
    input_->Consume(length + 4);
    return result;
  }
  // HandlePacket consumes the input itself, because it must leave the packet there when a queue is
  // missing or full.
  return HandlePacket(copy_[1], copy_ + 4, length);
}

// The codec id is set directly only on a queue that has none. Otherwise the change travels as
// frames behind the media already queued, so a consumer meets it where the new format begins.
void RTPDemuxer::PushAudioInfo(TrackDescription* t) {
  ESBufferQueue* queue = t->audio;
  if (queue == nullptr || queue->Size() >= kMaxDescribed) return;
  if (queue->CodecId() == -1) queue->SetCodecId(t->audioCodec);
  pushAudioDescription(queue, AudioInfo{t->audioCodec, -1, t->sampleRate, t->channels, t->bitsPerSample});
  queue->PushFrame(controlFrame(ESBufferFrame::kClockRateChange, t->sampleRate));
}

// Kinds 0 and 1 describe channels, 2 removes them, 3 resets the synchronisation and 4 reports a
// status. Kinds 0 to 2 return kDescribed and leave in changes_ what happened to each channel: 1
// added, 2 changed, 3 removed.
int RTPDemuxer::HandleDescription(int kind, const uint8_t* body, int length) {
  switch (kind) {
    case 0:
    case 1: {
      changes_.clear();
      int pos = 0;
      // An entry is a 16-bit id, a flags byte, two video bytes if bit 1 is set and five audio
      // bytes if bit 0 is set, with four more for AAC. Flags 3 with AAC thus take 3 + 2 + 9 = 14
      // bytes.
      while (pos + 3 <= length) {
        const int id = (body[pos] << 8) | body[pos + 1];
        const int flags = body[pos + 2];
        pos += 3;
        const int videoBytes = (flags & 2) ? 2 : 0;
        int audioBytes = (flags & 1) ? 5 : 0;
        // The length is checked twice: first so that the audio codec byte may be read, then again
        // with the four AAC bytes that codec may add. A cut entry ends the loop, and the entries
        // before it stay applied.
        if (pos + videoBytes + audioBytes > length) break;
        if (audioBytes > 0 && body[pos + videoBytes + 1] == kCodecAAC) audioBytes += 4;
        if (pos + videoBytes + audioBytes > length) break;
        const uint8_t* entry = body + pos;
        // Moves on before the track lookup, so an entry for which no place is left is passed over
        // and the next one is still read.
        pos += videoBytes + audioBytes;
        TrackDescription* t = FindTrack(id);
        if (t == nullptr) t = AddTrack(id);
        if (t == nullptr) continue;
        const int32_t oldVideo = t->videoCodec, oldAudio = t->audioCodec;
        if (flags & 2) {
          t->videoInterleave = entry[0];
          const int32_t codec = entry[1];
          if (codec != t->videoCodec && t->video != nullptr && t->video->Size() < kMaxDescribed) {
            if (t->video->CodecId() == -1) t->video->SetCodecId(codec);
            t->video->PushFrame(controlFrame(ESBufferFrame::kCodecChange, codec));
          }
          t->videoCodec = codec;
          entry += 2;
        }
        if (flags & 1) {
          const int32_t codec = entry[1];
          const int rate = aacSampleRateFromIndex(entry[2]);
          bool changed = codec != t->audioCodec || rate != t->sampleRate || entry[3] != t->bitsPerSample ||
                         entry[4] != t->channels;
          t->audioInterleave = entry[0];
          t->audioCodec = codec;
          t->sampleRate = rate;
          t->bitsPerSample = entry[3];
          t->channels = entry[4];
          if (codec == kCodecAAC) {
            changed = changed || entry[5] != t->sizeLength || entry[6] != t->indexLength ||
                      entry[7] != t->indexDeltaLength || entry[8] != t->profile;
            t->sizeLength = entry[5];
            t->indexLength = entry[6];
            t->indexDeltaLength = entry[7];
            t->profile = entry[8];
          }
          if (changed && t->audio != nullptr) PushAudioInfo(t);
        }
        // Kind 0 reports only differences: replacing a known codec gives 2, and this wins over 1,
        // a codec where there was none. Kind 1 reports every entry it stores, as 1 if the channel
        // had no codec at all and else as 2.
        int change = 0;
        if (kind == 0) {
          if (t->audio != nullptr && t->sampleRate > 0) t->audio->SetClockRate(t->sampleRate);
          if ((oldVideo != -1 && oldVideo != t->videoCodec) || (oldAudio != -1 && oldAudio != t->audioCodec)) {
            change = 2;
          } else if ((oldVideo == -1 && t->videoCodec != -1) || (oldAudio == -1 && t->audioCodec != -1)) {
            change = 1;
          }
        } else {
          change = oldVideo == -1 && oldAudio == -1 ? 1 : 2;
        }
        if (change != 0) changes_.push_back({id, change});
      }
      return kDescribed;
    }
    case 2: {
      changes_.clear();
      if (length < 2) return kDescribed;
      // The count is limited to the id bytes present: a count of 3 in a body of 4 bytes yields 2
      // ids.
      const int count = std::min((body[0] << 8) | body[1], length - 2);
      for (int i = 0; i < count; ++i) {
        const int id = body[2 + i];
        TrackDescription* t = FindTrack(id);
        if (t == nullptr) continue;
        // Frees the place for AddTrack. The queue pointers stay in it, and HandlePacket passes
        // over a track whose id is -1.
        t->id = -1;
        t->audioInterleave = -1;
        t->videoInterleave = -1;
        t->audioCodec = -1;
        t->videoCodec = -1;
        t->audioInfoPending = true;
        changes_.push_back({id, 3});
      }
      return kDescribed;
    }
    case 3:
      logPrint(vutil::kLogInfo, kTag, "reset avsync\n");
      for (TrackDescription& t : tracks_) {
        if (t.video != nullptr) t.video->PushFrame(controlFrame(ESBufferFrame::kResetSync, 0));
        if (t.audio != nullptr) t.audio->PushFrame(controlFrame(ESBufferFrame::kResetSync, 0));
      }
      return kHandled;
    case 4: {
      if (length < 2) return kHandled;
      const int id = body[0], status = body[1];
      logPrint(vutil::kLogInfo, kTag, "channel %d status change, channel status=%d\n", id, status);
      int64_t value;
      uint32_t flags = ESBufferFrame::kStatus;
      // Status 0 ends a discontinuity, 2 and 4 only pass a value on, and every other status begins
      // one.
      if (status == 0) {
        logPrint(vutil::kLogInfo, kTag, "channel %d status discontinue end\n", id);
        value = 4;
        flags |= ESBufferFrame::kDiscontinuityEnd;
      } else if (status == 2) {
        value = 6;
      } else if (status == 4) {
        value = 7;
      } else {
        logPrint(vutil::kLogInfo, kTag, "channel %d status discontinue begin\n", id);
        value = 5;
        flags |= ESBufferFrame::kDiscontinuityBegin;
      }
      if (TrackDescription* t = FindTrack(id)) {
        if (t->video != nullptr) t->video->PushFrame(controlFrame(flags, value));
        if (t->audio != nullptr) t->audio->PushFrame(controlFrame(flags, value));
      }
      return kHandled;
    }
    default:
      return kHandled;
  }
}

// Describes the frame in the queue's tail but does not close it; that is left to the callers. For
// a picture of several slices it runs once per finished NAL unit, each time over all bytes
// gathered so far. A tail without bytes is discarded.
void RTPDemuxer::FinishFrame(int64_t timestamp, ESBufferQueue* queue, int64_t utcMs, bool smartCoded,
                             bool noValidTimestamp, int32_t codec) {
  if (codec == -1) codec = queue->CodecId();
  const uint8_t* data = queue->BackData();
  const int length = queue->BackLength();
  if (data == nullptr || length <= 0) {
    queue->DiscardIncomplete();
    return;
  }
  ESBufferFrame header;
  header.SetKind(ESBufferFrame::kKindMedia);
  if ((codec == kCodecH264 || codec == kCodecH265) && length > 4) {
    // Byte 4 is the first one behind the start code, so the first NAL unit decides the kind: 0x67
    // in H.264 gives type 7, and 0x40 in H.265 gives 32, both parameter sets.
    const int type = codec == kCodecH264 ? data[4] & 0x1F : (data[4] >> 1) & 0x3F;
    const bool parameters = codec == kCodecH264 ? type >= 6 && type <= 9 : type >= 32 && type <= 34;
    if (parameters) {
      header.SetKind(ESBufferFrame::kKindParameterSet);
    } else {
      header.SetKeyFrame(isKeyFrame(data, length, codec));
    }
  } else if (codec == kCodecMJPEG) {
    header.SetKeyFrame(true);
  }
  header.pts = timestamp;
  header.dts = timestamp;
  if (utcMs != -1) {
    header.SetHasAbsoluteTime(true);
    header.extra = utcMs;
  }
  header.SetSmartCodec(smartCoded);
  header.SetDecodeOnly(noValidTimestamp);
  queue->SetTailInfo(header);
}

// Finds the track by interleave number, classifies the payload and hands it to the depacketizer of
// its codec. The packet is consumed on every path except kNoQueue and kQueueFull.
int RTPDemuxer::HandlePacket(int interleave, const uint8_t* frame, int length) {
  TrackDescription* t = nullptr;
  for (TrackDescription& candidate : tracks_) {
    if (candidate.id != -1 && (candidate.audioInterleave == interleave || candidate.videoInterleave == interleave)) {
      t = &candidate;
      break;
    }
  }
  auto consume = [&] { input_->Consume(length + 4); };
  if (t == nullptr) {
    consume();
    return kSkipped;
  }
  if (!rtp_.Parse(frame, length)) {
    consume();
    LogRefusal("malformed rtp packet, just ignore the packet");
    return kHandled;
  }
  int64_t utcMs;
  bool smartCoded, noValidTimestamp;
  rtp_.ParseExtension(&utcMs, &smartCoded, &noValidTimestamp);
  const int pt = rtp_.payloadType;
  int32_t codec = -1;
  // The payload type only chooses between the audio and the video side; the codec itself comes
  // from the description. Type 8 takes the audio codec, 96 the video codec, and a type outside
  // these ranges, such as 110, is refused.
  if (pt <= 23 || (pt >= 101 && pt <= 104)) {
    codec = t->audioCodec;
  } else if ((pt >= 24 && pt <= 34) || (pt >= 95 && pt <= 100)) {
    codec = t->videoCodec;
  }
  const uint8_t* p = rtp_.payload;
  const int n = rtp_.payloadLength;
  bool start = false, end = false, refused = codec == -1;
  if (codec == kCodecH264) {
    refused = n < 2;
    if (!refused) {
      const int type = p[0] & 0x1F;
      if (type >= 1 && type <= 23) {
        start = end = true;
      } else if (type == 28) {
        // Type 28 is a fragment (FU-A), whose second byte flags the first and the last piece of
        // the NAL unit. Reading it is why payloads under 2 bytes are refused.
        start = (p[1] & 0x80) != 0;
        end = (p[1] & 0x40) != 0;
      } else {
        refused = true;
      }
    }
  } else if (codec == kCodecH265) {
    refused = n < 3;
    if (!refused) {
      const int type = (p[0] >> 1) & 0x3F;
      // 48 is an aggregation packet: several NAL units, refused like STAP-A.
      if (type < 48) {
        start = end = true;
      } else if (type == 49) {
        start = (p[2] & 0x80) != 0;
        end = (p[2] & 0x40) != 0;
      } else {
        refused = true;
      }
    }
  } else if (codec == kCodecMJPEG) {
    // JPEG packets are split into pictures by the RTP marker alone: the packet behind a marked one
    // starts a picture, and a marked one ends it.
    start = t->lastMarker;
    end = rtp_.marker;
    t->lastMarker = rtp_.marker;
    refused = n < 1;
  } else if (codec != -1) {
    start = end = true;
  }
  if (refused) {
    // A refused packet arrived all the same: it is no gap in the sequence.
    if (isVideo(codec) && t->video != nullptr) CheckSequence(t);
    consume();
    LogRefusal("parse rtp playload failed, just ignore the packet");
    return kHandled;
  }
  if (t->audioInfoPending && t->audio != nullptr && t->audioCodec != -1) {
    PushAudioInfo(t);
    t->audioInfoPending = false;
  }
  int result = kHandled;
  if (isVideo(codec)) {
    ESBufferQueue* queue = t->video;
    if (queue == nullptr) return kNoQueue;
    if (queue->Size() > kMaxQueuedVideo) return kQueueFull;
    CheckSequence(t);
    // After a gap or an unusable start, the remaining fragments are dropped until a packet that
    // starts a NAL unit or picture.
    if (!start && !t->frameStarted) {
      consume();
      LogRefusal("the first packet is not start, just ignore the packet");
      return kHandled;
    }
    const int written = DepacketizeVideo(t, rtp_, start, codec);
    // CheckSequence has already stored this packet's number, so at the next try the distance is 0
    // and no second loss mark is pushed.
    if (written == kQueueFull) return kQueueFull;
    if (written == kNoQueue) {
      t->frameStarted = false;
      LogRefusal("not first slice in frame, just ignore the packet");
    } else {
      // The time and flags are those of the packet that began the frame; later packets of the same
      // frame do not replace them.
      if (written == 1) {
        t->utcMs = utcMs;
        t->smartCoded = smartCoded;
        t->noValidTimestamp = noValidTimestamp;
      }
      if (start) t->frameStarted = true;
      t->frameComplete = false;
      if (end) {
        FinishFrame(rtp_.timestamp, queue, t->utcMs, t->smartCoded, t->noValidTimestamp, codec);
        t->frameComplete = true;
        t->frameStarted = false;
        // A JPEG picture is whole here. In H.264 and H.265 only a NAL unit has ended, and more
        // slices of the same picture may follow, so the tail stays open.
        if (codec == kCodecMJPEG) {
          queue->CompleteFrame();
          t->tailOpen = false;
        }
      }
    }
  } else if (codec == kCodecAAC) {
    if (t->audio == nullptr) return kNoQueue;
    if (t->audio->Size() >= kMaxQueuedAudio) return kQueueFull;
    const int r = DepacketizeAAC(t, rtp_);
    if (r == kQueueFull) return kQueueFull;
    if (r < 0) result = kBadPayload;
  } else if (codec == kCodecG711A || codec == kCodecG711U) {
    ESBufferQueue* queue = t->audio;
    if (queue == nullptr) return kNoQueue;
    if (queue->Size() >= kMaxQueuedAudio) return kQueueFull;
    if (n > 0) {
      if (!queue->EnsureSpace(n, true)) return kQueueFull;
      queue->Append(p, n, true);
      FinishFrame(rtp_.timestamp, queue, utcMs, smartCoded, noValidTimestamp, codec);
      queue->CompleteFrame();
    }
  }
  consume();
  // The last packet has been used and no further frame will come to close the open tails.
  if (inputEnded_ && input_->Size() == 0) {
    CompleteTails();
    return kNeedData;
  }
  return result;
}

// Needs a video queue. A step from 10 to 12 is a loss, while 65535 to 0 has distance 1 and is
// none; repeated or late packets give 0 or less and raise no mark. On a loss a half-built frame is
// discarded, and the mark is queued ahead of whatever follows.
void RTPDemuxer::CheckSequence(TrackDescription* t) {
  if (t->lastSequence != -1 && rtpSequenceDistance(rtp_.sequence, t->lastSequence) > 1) {
    t->frameStarted = false;
    if (t->tailOpen) {
      // A whole frame waits in the tail for the next one to close it: close
      // it now, or the loss mark below would become the tail still being
      // filled, which a consumer sees at the front but cannot pop.
      if (t->frameComplete) {
        t->video->CompleteFrame();
      } else {
        t->video->DiscardIncomplete();
      }
      t->tailOpen = false;
    }
    t->smartCoded = t->noValidTimestamp = false;
    t->video->PushFrame(controlFrame(ESBufferFrame::kDropped, 0));
    logPrint(vutil::kLogDebug, kTag, "get wrong sn packet %d -> %d\n", t->lastSequence, rtp_.sequence);
  }
  t->lastSequence = rtp_.sequence;
}

void RTPDemuxer::CompleteTails() {
  for (TrackDescription& t : tracks_) {
    if (t.video != nullptr && t.tailOpen) {
      if (t.frameComplete) {
        t.video->CompleteFrame();
      } else {
        t.video->DiscardIncomplete();
      }
      t.tailOpen = false;
    }
    if (t.audio != nullptr) t.audio->CompleteFrame();
  }
}

// Writes NAL units with four-byte start codes, or plain JPEG bytes, into the queue's tail. Returns
// 1 when the packet began a new frame, 0 when it belongs to the open one, kNoQueue when there is
// no frame it could join or no usable data, and kQueueFull before anything is appended.
int RTPDemuxer::DepacketizeVideo(TrackDescription* t, const RTPPacketParser& rtp, bool start, int32_t codec) {
  ESBufferQueue* queue = t->video;
  const uint8_t* p = rtp.payload;
  int n = rtp.payloadLength;
  const bool fragmentStart =
      start && ((codec == kCodecH264 && (p[0] & 0x1F) == 28) || (codec == kCodecH265 && ((p[0] >> 1) & 0x3F) == 49));
  if (!start) {
    // Later fragments repeat the fragment headers, which are not part of the NAL unit: 2 bytes in
    // H.264, 3 in H.265. JPEG follows what the picture's first packet showed.
    int skip = codec == kCodecH264 ? 2 : codec == kCodecH265 ? 3 : (t->jpegHeader ? 8 : 0);
    if (n <= skip) return 0;
    if (!t->tailOpen) return kNoQueue;
    if (!queue->EnsureSpace(n - skip, false)) return kQueueFull;
    queue->Append(p + skip, n - skip, false);
    return 0;
  }
  if (codec == kCodecMJPEG) {
    // A payload that begins with FF D8, the JPEG start of image, is taken as it is; otherwise 8
    // header bytes are cut off here and from the picture's later packets.
    t->jpegHeader = !(n >= 2 && p[0] == 0xFF && p[1] == 0xD8);
    const int skip = t->jpegHeader ? 8 : 0;
    if (n <= skip) return kNoQueue;
    if (!queue->EnsureSpace(n - skip, true)) return kQueueFull;
    queue->Append(p + skip, n - skip, true);
    t->tailOpen = true;
    return 1;
  }
  // The NAL unit's header, rebuilt for a fragment, and where its body starts.
  uint8_t header[2];
  int headerLength, body;
  if (codec == kCodecH264) {
    headerLength = 1;
    if (fragmentStart) {
      // The upper three bits come from the indicator and the type from the fragment header: 0x7C
      // 0x85 becomes 0x65, an IDR slice.
      header[0] = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
      body = 2;
    } else {
      header[0] = p[0];
      body = 1;
    }
  } else {
    headerLength = 2;
    if (fragmentStart) {
      // The type moves from the fragment header into bits 1 to 6: 0x62 with a third byte of 0x93
      // (type 19) becomes 0x26.
      header[0] = static_cast<uint8_t>((p[0] & 0x81) | ((p[2] & 0x3F) << 1));
      header[1] = p[1];
      body = 3;
    } else {
      header[0] = p[0];
      header[1] = p[1];
      body = 2;
    }
  }
  const int type = codec == kCodecH264 ? header[0] & 0x1F : (header[0] >> 1) & 0x3F;
  const bool slice = codec == kCodecH264 ? type >= 1 && type <= 5 : type <= 31;
  // The top bit behind the NAL header is set in the first slice of a picture. Units that are not
  // slices begin a frame too, so each parameter set becomes a frame of its own.
  const bool first = !slice || body >= n || (p[body] & 0x80) != 0;
  if (!first && !t->tailOpen) {
    logPrint(vutil::kLogDebug, "RTP", "[%p] not first slice in frame, just ignore the packet\n",
             static_cast<void*>(this));
    return kNoQueue;
  }
  // Space for the whole piece is reserved before the three appends, so a full queue leaves no
  // start code without its unit. A single H.264 unit of 100 bytes needs 4 + 1 + 99 = 104.
  const int bytes = 4 + headerLength + std::max(n - body, 0);
  if (!queue->EnsureSpace(bytes, first)) return kQueueFull;
  queue->Append(kStartCode, 4, first);
  queue->Append(header, headerLength, false);
  if (n > body) queue->Append(p + body, n - body, false);
  t->tailOpen = true;
  return first ? 1 : 0;
}

// The payload holds a 16-bit count of header bits, the packed headers and then the access units.
// Each unit gets an ADTS header of 7 bytes and becomes a frame of its own.
int RTPDemuxer::DepacketizeAAC(TrackDescription* t, const RTPPacketParser& rtp) {
  const uint8_t* p = rtp.payload;
  const int n = rtp.payloadLength;
  const int firstLength = t->sizeLength + t->indexLength;
  const int followLength = t->sizeLength + t->indexDeltaLength;
  // The size length must be at least 1, since followLength is the divisor below.
  if (n < 2 || t->sizeLength <= 0 || t->sizeLength > 16 || firstLength > 32 || followLength > 32) return kBadPayload;
  const int headerBits = (p[0] << 8) | p[1];
  const int headerBytes = (headerBits + 7) / 8;
  if (headerBits < firstLength || 2 + headerBytes > n) return kBadPayload;
  // With 13 size bits and 3 index bits, 32 header bits give (32 - 16) / 16 + 1 = 2 units, whose
  // data begins at byte 6. The limit of 7 units is the size of the sizes array.
  const int count = (headerBits - firstLength) / followLength + 1;
  if (count > 7) return kBadPayload;
  // The reader looks a word ahead: give it a padded copy.
  uint8_t headers[2 * 7 * 4 + 8] = {};
  std::memcpy(headers, p + 2, static_cast<size_t>(std::min(headerBytes, 2 * 7 * 4)));
  vutil::BitReader reader(headers, static_cast<int>(sizeof(headers)));
  int sizes[7];
  int total = 0;
  for (int i = 0; i < count; ++i) {
    sizes[i] = static_cast<int>(reader.ReadBits(t->sizeLength));
    reader.SkipBits(i == 0 ? t->indexLength : t->indexDeltaLength);
    if (sizes[i] == 0) return kBadPayload;
    total += sizes[i] + 7;
  }
  ESBufferQueue* queue = t->audio;
  if (!queue->EnsureSpace(total, true)) return kQueueFull;
  const int64_t clockRate = queue->ClockRate();
  int offset = 2 + headerBytes;
  // Stops at the first unit that is not wholly in the payload; the units before it are kept.
  for (int i = 0; i < count && offset + sizes[i] <= n; ++i) {
    uint8_t adts[7];
    if (!makeAdtsHeader(t->profile, sizes[i], t->sampleRate, t->channels, adts)) return kBadPayload;
    if (!queue->Append(adts, 7, true)) return kQueueFull;
    queue->Append(p + offset, sizes[i], false);
    ESBufferFrame header;
    header.SetKind(ESBufferFrame::kKindMedia);
    // A unit covers 1024 samples, so with a queue clock of 90000 and 48000 Hz the second unit lies
    // 1920 ticks behind the first.
    header.pts = rtp.timestamp + (t->sampleRate > 0 ? i * int64_t{1024} * clockRate / t->sampleRate : 0);
    queue->SetTailInfo(header);
    queue->CompleteFrame();
    offset += sizes[i];
  }
  return kHandled;
}

}  // namespace vmedia::demux
