/*
 * Turns the front frame of an audio or video queue into interleaved RTP packets and writes them to
 * a sink. WriteNextFrame lets Choose pick the track, absorbs control and audio parameter frames,
 * records the pts and hands the frame to SendAudio or SendVideo, which both build headers through
 * Header. Sequence numbers, clocks and pts live per track across calls, so queues, sink and media
 * kind must be set first. A frame that was sent, or met a full sink, stays at the front of its
 * queue; dropped, consumed and empty ones are popped here.
 */
#include "media/formats/rtp_packer.h"

#include <algorithm>
#include <cstring>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

namespace vmedia::player {
namespace {

using namespace vmedia::codec;  // NOLINT

// Parameter sets, and the other NAL units that precede a picture (SEI,
// delimiters): the marker ends an access unit, so only a picture's last
// packet may carry it.
bool precedesPicture(int32_t codec, int type) {
  return codec == kCodecH264 ? !(type >= 1 && type <= 5) : codec == kCodecH265 && type >= 32;
}

}  // namespace

int rtpPayloadType(int32_t codec) {
  switch (codec) {
    case kCodecH264:
      return 96;
    case kCodecH265:
      return 100;
    case kCodecAAC:
      return 103;
    case kCodecPcmPassthrough:
      return 105;
    case kCodecG711A:
    case kCodecMP3:
      return 101;
    case kCodecG711U:
      return 102;
    default:
      return 255;
  }
}

void RTPPacker::ConfigureMedia(const MediaInfo& info) {
  const bool v = info.videoCodec != -1, a = info.audio.codec != -1;
  mediaKind_ = v && a ? 3 : v ? 2 : a ? 1 : 0;
  tracks_[0].codec = info.audio.codec;
  tracks_[0].ssrc = 110;
  // Only a starting value: an audio parameter frame with a positive sample rate replaces it in
  // WriteNextFrame.
  tracks_[0].clock = info.audio.codec == kCodecG711A ? 8000 : 16000;
  tracks_[1].codec = info.videoCodec;
  tracks_[1].ssrc = 120;
  tracks_[1].clock = 90000;
}

// Returns the later of the two tracks' last pts in milliseconds, or -1 before any frame was
// handled. The pts counts from zero, not from the first frame: 180000 at a clock rate of 90000
// gives 2000.
int64_t RTPPacker::GetDurationMs() const {
  int64_t ms = -1;
  const Track& a = tracks_[0];
  const Track& v = tracks_[1];
  if ((mediaKind_ == 1 || mediaKind_ == 3) && a.queue != nullptr && a.lastPts >= 0 && a.queue->ClockRate() > 0) {
    ms = std::max(ms, a.lastPts * 1000 / a.queue->ClockRate());
  }
  if ((mediaKind_ == 2 || mediaKind_ == 3) && v.queue != nullptr && v.lastPts >= 0 && v.queue->ClockRate() > 0) {
    ms = std::max(ms, v.lastPts * 1000 / v.queue->ClockRate());
  }
  return ms;
}

// Returns a track index (0 audio, 1 video) or a negative Result, which WriteNextFrame passes on
// unchanged.
int RTPPacker::Choose() {
  ESBufferQueue* aq = tracks_[0].queue;
  ESBufferQueue* vq = tracks_[1].queue;
  // A queue whose kind is not configured loses one frame per call, so it does not pile up.
  if (mediaKind_ == 1 && vq != nullptr && vq->Size() > 0) vq->PopFront();
  if (mediaKind_ == 2 && aq != nullptr && aq->Size() > 0) aq->PopFront();
  ESBufferFrame a, v;
  const bool wantA = mediaKind_ == 1 || mediaKind_ == 3, wantV = mediaKind_ == 2 || mediaKind_ == 3;
  // Only complete frames: a tail still being filled cannot be popped.
  const bool haveA = wantA && aq != nullptr && aq->Size() > 0 && aq->PeekFrontInfo(&a) >= 0;
  const bool haveV = wantV && vq != nullptr && vq->Size() > 0 && vq->PeekFrontInfo(&v) >= 0;
  if (mediaKind_ == 1) return haveA ? 0 : kNothing;
  if (mediaKind_ == 2 && !haveV) return kNothing;
  const int64_t vclock = vq != nullptr ? vq->ClockRate() : 90000;
  const int64_t aclock = aq != nullptr ? aq->ClockRate() : 90000;
  // Non-media audio frames pass even before the first key frame, so the audio clock can be set
  // early.
  if (haveA && a.Kind() != ESBufferFrame::kKindMedia) return 0;
  // Cross-multiplying by the other queue's clock rate compares times without division. Audio older
  // than the first video frame is discarded.
  if (haveA && started_ && vclock * a.pts < aclock * firstVideoPts_) {
    aq->PopFront();
    return kDropped;
  }
  if (haveV && v.Kind() != ESBufferFrame::kKindMedia) return 1;
  if (!started_) {
    if (!haveV) return kNothing;
    // Video must open with a key frame; whatever media comes before it is dropped, and audio media
    // waits meanwhile.
    if (!v.IsKeyFrame()) {
      vq->PopFront();
      return kDropped;
    }
    firstVideoPts_ = v.pts;
    started_ = true;
    return 1;
  }
  // The earlier frame goes first and a tie goes to video: audio pts 800 at 8000 and video pts 9000
  // at 90000 are both 0.1 s, so this yields 1.
  if (haveV && haveA) return vclock * a.pts < aclock * v.pts ? 0 : 1;
  if (haveV) return 1;
  if (haveA) return 0;
  return kNothing;
}

int RTPPacker::Header(Track& t, const ESBufferFrame& info, bool marker, bool extension, uint32_t timestamp,
                      int packetLength, uint8_t* out) {
  // The interleaved length leaves out its own 4-byte prefix: a packet of 1456 bytes stores 1452,
  // as 0x05 0xAC.
  const int body = packetLength - 4;
  out[0] = '$';
  out[1] = t.channel;
  out[2] = static_cast<uint8_t>(body >> 8);
  out[3] = static_cast<uint8_t>(body);
  out[4] = static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0));
  // The mask keeps a payload type of 255 from setting the marker bit.
  out[5] = static_cast<uint8_t>((marker ? 0x80 : 0) | (rtpPayloadType(t.codec) & 0x7F));
  out[6] = static_cast<uint8_t>(t.sequence >> 8);
  out[7] = static_cast<uint8_t>(t.sequence);
  // Every call uses up a number, wrapping from 65535 to 0. Callers therefore check the sink's
  // space first; a retry after kSinkFull would otherwise leave a gap.
  ++t.sequence;
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(t.ssrc >> (24 - 8 * i));
  if (!extension) return 16;
  // The second 16-bit field is the extension length in 32-bit words, here 1. The last byte holds
  // the flags: bit 0 smart codec, bit 1 decode only.
  const uint8_t ext[8] = {
      0x01, 0x00, 0x00, 0x01,
      0x03, 0x00, 0x01, static_cast<uint8_t>((info.IsSmartCodec() ? 1 : 0) | (info.IsDecodeOnly() ? 2 : 0))};
  std::memcpy(out + 16, ext, 8);
  return 24;
}

int RTPPacker::SendAudio(Track& t, const ESBufferFrame& info, const uint8_t* data, int length) {
  // Audio is never split, so a frame that does not fit one packet is dropped.
  if (length > kMaxAudioFrame) {
    t.queue->PopFront();
    return kDropped;
  }
  const int packet = 16 + length;
  if (sink_->FreeSpace() < packet) return kSinkFull;
  const uint32_t ts = t.Timestamp();
  uint8_t header[16];
  Header(t, info, true, false, ts, packet, header);
  sink_->Write(header, 16);
  sink_->Write(data, length);
  return kAudioSent;
}

int RTPPacker::SendVideo(Track& t, const ESBufferFrame& info, const uint8_t* data, int length) {
  const bool h26x = t.codec == kCodecH264 || t.codec == kCodecH265;
  int offset = 0, type = -1;
  if (h26x) {
    const int found = t.codec == kCodecH264 ? findH264NalStart(data, length, &offset, &type)
                                            : findH265NalStart(data, length, &offset, &type);
    // The payload must begin at the NAL header, since its bytes are read below; a frame without a
    // NAL unit cannot be sent.
    if (found != 0) {
      t.queue->PopFront();
      return kDropped;
    }
  }
  const uint8_t* payload = data + offset;
  const int payloadLength = length - offset;
  const bool extension = info.IsSmartCodec() || info.IsDecodeOnly();
  const int h = extension ? 24 : 16;
  const uint32_t ts = t.Timestamp();
  uint8_t header[24 + 3];
  if (h + payloadLength <= kMaxPacket) {
    if (sink_->FreeSpace() < h + payloadLength) return kSinkFull;
    const bool marker = !(h26x && precedesPicture(t.codec, type));
    Header(t, info, marker, extension, ts, h + payloadLength, header);
    sink_->Write(header, h);
    sink_->Write(payload, payloadLength);
    return kVideoSent;
  }
  const int fuBytes = t.codec == kCodecH264 ? 2 : t.codec == kCodecH265 ? 3 : 0;
  // An upper bound that counts every packet as full, so that fragments never stop halfway. An
  // H.264 frame of 3000 bytes without extension needs (3000 / 1438 + 1) * 1456 = 4368 free bytes.
  const int64_t needed = static_cast<int64_t>(length / (kMaxPacket - fuBytes - h) + 1) * kMaxPacket;
  if (sink_->FreeSpace() < needed) return kSinkFull;
  const int nalHeader = t.codec == kCodecH264 ? 1 : t.codec == kCodecH265 ? 2 : 0;
  // The original NAL header is skipped because its fields travel in the fragmentation bytes.
  int pos = nalHeader;
  bool first = true;
  while (pos < payloadLength) {
    // Only the first fragment carries the extension. An H.264 payload of 3000 bytes without one
    // splits into 1438, 1438 and 123 bytes, and the last gets the marker and the end bit.
    const int hh = first ? h : 16;
    const int chunk = std::min(payloadLength - pos, kMaxPacket - hh - fuBytes);
    const bool last = pos + chunk >= payloadLength;
    const int n = Header(t, info, last, first && extension, ts, hh + fuBytes + chunk, header);
    uint8_t* fu = header + n;
    const uint8_t se = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0));
    if (t.codec == kCodecH264) {
      // The top three bits are kept and the type becomes 28 (FU-A); the real type moves to the
      // next byte. A NAL header of 0x65 gives 0x7C, then 0x85 in the first, 0x05 in a middle and
      // 0x45 in the last fragment.
      fu[0] = static_cast<uint8_t>((payload[0] & 0xE0) | 28);
      fu[1] = static_cast<uint8_t>(se | (payload[0] & 0x1F));
    } else if (t.codec == kCodecH265) {
      // Type 49 marks an H.265 fragment, while the forbidden bit and the layer id's top bit are
      // kept. A first byte of 0x26 (type 19) gives 0x62, and 0x93 as the first fragment's third
      // byte.
      fu[0] = static_cast<uint8_t>((payload[0] & 0x81) | (49 << 1));
      fu[1] = payload[1];
      fu[2] = static_cast<uint8_t>(se | ((payload[0] >> 1) & 0x3F));
    }
    sink_->Write(header, n + fuBytes);
    sink_->Write(payload + pos, chunk);
    pos += chunk;
    first = false;
  }
  return kVideoSent;
}

int RTPPacker::WriteNextFrame() {
  if (sink_ == nullptr) return kNoSink;
  if (tracks_[0].queue == nullptr && tracks_[1].queue == nullptr) return kNoQueue;
  const int index = Choose();
  if (index < 0) return index;
  Track& t = tracks_[index];
  if (t.queue == nullptr) return kNoQueue;
  ESBufferFrame info;
  if (t.queue->PeekFrontInfo(&info) < 0) return kNothing;
  // Has to come before Timestamp, which divides by the queue's clock rate.
  if (info.HasClockRateChange()) t.queue->UpdateClockRateFromFront();
  const uint8_t* data = t.queue->FrontData();
  const int length = t.queue->FrontLength();
  if (index == 0) {
    // The length check keeps the copy within the frame; a shorter parameter set is consumed below
    // without effect.
    if (info.Kind() == ESBufferFrame::kKindParameterSet && length >= static_cast<int>(sizeof(AudioInfo))) {
      AudioInfo a;
      std::memcpy(&a, data, sizeof(a));
      if (a.sampleRate > 0) t.clock = a.sampleRate;
      t.queue->PopFront();
      return kConsumed;
    }
    if (info.Kind() != ESBufferFrame::kKindMedia || length <= 0 || data == nullptr) {
      t.queue->PopFront();
      return kConsumed;
    }
  } else {
    // Only control frames are swallowed here; video parameter sets go on to SendVideo like
    // pictures.
    if (info.Kind() == ESBufferFrame::kKindControl) {
      t.queue->PopFront();
      return kConsumed;
    }
    if (length <= 0 || data == nullptr) {
      t.queue->PopFront();
      return kEmptyVideo;
    }
  }
  // The first pts is taken once, from the first frame, so that frames with
  // small time stamps still get increasing RTP time stamps.
  if (t.firstPts == -1) t.firstPts = info.pts - 90000;
  // Must be set before sending, as Timestamp reads it. With a queue rate of 90000 and a track
  // clock of 16000, the first frame gets 16000 * 90000 / 90000 = 16000.
  t.lastPts = info.pts;
  return index == 0 ? SendAudio(t, info, data, length) : SendVideo(t, info, data, length);
}

}  // namespace vmedia::player
