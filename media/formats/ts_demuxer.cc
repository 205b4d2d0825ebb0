/*
 * Turns a ring of transport stream bytes into queued frames, one packet at a time. ReadOne aligns
 * on a packet, decodes its header and asks QueueFullFor about room before HandlePayload changes
 * any state, so a packet refused with kQueueFull can be read again unchanged. PAT sections fill
 * programs_ and PMT sections fill entries_; stream packets are matched through both and gathered
 * in a PesState until Complete appends the frame to its queue. A new stream yields no frames until
 * the owner, told by kStreamsChanged, has called SetQueues.
 */
#include "media/formats/ts_demuxer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/demux.h"
#include "media/formats/es_queue_split.h"

namespace vmedia::demux {

namespace {

constexpr char kTag[] = "TSDemux";
constexpr int64_t kPtsMask = (int64_t{1} << 33) - 1;

// The 33-bit difference a - b taken into -2^32 .. 2^32 - 1.
int64_t ptsDelta(int64_t a, int64_t b) {
  // The mask makes the difference survive a wrap of the 33-bit clock: from b = 2^33 - 5 to a = 5
  // it gives 10. The swapped arguments give 2^33 - 10 here, which the next line turns into -10.
  int64_t d = (a - b) & kPtsMask;
  if (d >= (int64_t{1} << 32)) d -= int64_t{1} << 33;
  return d;
}

// The 33 bits lie in groups of 3, 8, 7, 8 and 7 with marker bits between them, which the shifts
// drop unchecked. The bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000. The caller must
// have five bytes at p.
int64_t readTimestamp(const uint8_t* p) {
  return (static_cast<int64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(p[1]) << 22) |
         (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

// These lists use decimal where the codec switch partly uses hex: 144 to 146 are 0x90 to 0x92 and
// 160 is 0xA0. They decide whether ParsePmt follows a stream at all, so a type added only to the
// switch would have no effect.
bool isVideoType(int t) { return t == 1 || t == 2 || t == 27 || t == 36 || t == 160 || t == 234; }
bool isAudioType(int t) { return t == 3 || t == 4 || t == 15 || t == 17 || t == 144 || t == 145 || t == 146; }

}  // namespace

int32_t tsStreamTypeToCodec(int streamType) {
  switch (streamType) {
    case 4:
      return codec::kCodecMP2;
    case 15:
      return codec::kCodecAAC;
    case 17:
      return codec::kCodecAACLatm;
    case 27:
      return codec::kCodecH264;
    case 36:
      return codec::kCodecH265;
    case 0x90:
      return codec::kCodecG711A;
    case 0x91:
      return codec::kCodecG711U;
    case 0x92:
      return codec::kCodecWavWrapped;
    case 0xA0:
      return codec::kCodecMJPEG;
    default:
      return -1;
  }
}

TSDemuxer::TSDemuxer() = default;

// Only counts the bytes as read; the ring still holds them until ReleaseConsumed. Every access to
// the ring must therefore add deferred_ to its offset, and packet_ may go on pointing into the
// ring while a packet is handled.
void TSDemuxer::Consume(int n) { deferred_ += n; }

void TSDemuxer::ReleaseConsumed() {
  if (deferred_ == 0 || !input_) return;
  input_->Consume(deferred_);
  deferred_ = 0;
}

int TSDemuxer::Available() const { return input_ ? input_->Size() - deferred_ : 0; }

// The pointer leads into programs_ and is void once ParsePat has replaced that list.
TSDemuxer::Program* TSDemuxer::FindProgram(int number) {
  for (Program& p : programs_) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

TSDemuxer::StreamEntry* TSDemuxer::FindEntryExact(int programNumber) {
  for (StreamEntry& e : entries_) {
    if (e.programNumber == programNumber) return &e;
  }
  return nullptr;
}

// The pointer leads into entries_, so a table that adds or removes an entry can leave it dangling.
// Fetch it again after kStreamsChanged. It is null only when there are no entries.
TSDemuxer::StreamEntry* TSDemuxer::FindEntry(int programNumber) {
  if (StreamEntry* e = FindEntryExact(programNumber)) return e;
  return entries_.empty() ? nullptr : &entries_.front();
}

// The outputs are set only when the result is true. An entry whose program is no longer listed is
// passed over, and a PID named for both kinds counts as video.
bool TSDemuxer::FindStream(int pid, Program** program, StreamEntry** entry, bool* video) {
  for (StreamEntry& e : entries_) {
    if (e.videoPid != pid && e.audioPid != pid) continue;
    Program* p = FindProgram(e.programNumber);
    if (p == nullptr) continue;
    *program = p;
    *entry = &e;
    *video = e.videoPid == pid;
    return true;
  }
  return false;
}

bool TSDemuxer::Sync() {
  const int size = Available();
  // In step, the packet and the next one's sync byte lie in place.
  if (input_->ContiguousSize(deferred_) > kPacketSize) {
    const uint8_t* p = input_->ReadPointer(deferred_);
    if (p[0] == 0x47 && p[kPacketSize] == 0x47) {
      packet_ = p;
      return true;
    }
  }
  // One packet length of offsets is enough to meet a packet start in an intact stream. ReadOne
  // asks for 376 bytes while input still arrives, so even offset 187 finds its successor at byte
  // 375; a missing successor is met only after the input's end.
  for (int offset = 0; offset < kPacketSize && offset + kPacketSize <= size; ++offset) {
    if (input_->ByteAt(deferred_ + offset) != 0x47) continue;
    // The next packet must begin where this one ends; the input's last
    // packet has none.
    const bool next =
        offset + kPacketSize < size ? input_->ByteAt(deferred_ + offset + kPacketSize) == 0x47 : inputEnded_;
    if (!next) continue;
    if (offset > 0) Consume(offset);
    if (input_->ContiguousSize(deferred_) >= kPacketSize) {
      packet_ = input_->ReadPointer(deferred_);
    } else {
      // The packet wraps around the end of the ring, so its two parts are joined in copy_ to let
      // the parsers index 188 bytes in a row.
      input_->Peek(deferred_, kPacketSize, copy_);
      packet_ = copy_;
    }
    return true;
  }
  Consume(std::min(size, kPacketSize));
  return false;
}

bool TSDemuxer::ParseHeader(PacketHeader* h) {
  const uint8_t* p = packet_;
  h->pusi = (p[1] & 0x40) != 0;
  h->pid = ((p[1] & 0x1F) << 8) | p[2];
  // Bit 1 says that an adaptation field is present, bit 0 that a payload is. The payload tests
  // elsewhere look at bit 0 alone.
  h->afControl = (p[3] >> 4) & 3;
  h->cc = p[3] & 0x0F;
  h->payloadOffset = 4;
  h->afStuffed = false;
  if (h->afControl == 2 || h->afControl == 3) {
    const int length = p[4];
    // An adaptation field alone fills the packet (183 bytes).
    if (length > (h->afControl == 2 ? 183 : 182)) return false;
    h->payloadOffset = 5 + length;
    // A field of length 0 is the single length byte, which can only serve to pad the packet by
    // one.
    if (length == 0) {
      h->afStuffed = true;
    } else {
      const int flags = p[5];
      // Counts the flags byte and the optional fields; whatever the field has beyond them is
      // padding. With only the PCR flag, a length of 7 is fully used, while a length of 10 leaves
      // 3 padding bytes and sets afStuffed. ParsePes takes that as the end of a PES of unknown
      // length.
      int used = 1;
      if (flags & 0x10) used += 6;  // PCR
      if (flags & 0x08) used += 6;  // OPCR
      if (flags & 0x04) used += 1;  // splice countdown
      // The two variable parts carry their own length byte. Testing used < length first keeps that
      // byte inside the field, at index 187 or below.
      if ((flags & 0x02) && used < length) used += 1 + p[5 + used];
      if ((flags & 0x01) && used < length) used += 1 + p[5 + used];
      h->afStuffed = used < length;
    }
  }
  return true;
}

bool TSDemuxer::MustWait(ESBufferQueue* queue, int need) {
  if (queue->Size() >= kMaxQueuedFrames) return true;
  if (need <= 0 || queue->EnsureSpace(need, true)) return false;
  // A frame larger than an empty queue can ever hold must not stall the
  // stream: it goes on and is dropped with a loss mark when it is whole.
  return queue->Size() > 0 || static_cast<uint32_t>(need) <= queue->GetPool()->Total();
}

bool TSDemuxer::MustWaitForPending() {
  for (Program& p : programs_) {
    const StreamEntry* entry = FindEntryExact(p.number);
    if (entry == nullptr) continue;
    // The size includes the PES header, so it is never less than what Complete will append.
    if (p.video.pending && entry->video != nullptr && MustWait(entry->video, static_cast<int>(p.video.bytes.size()))) {
      return true;
    }
    if (p.audio.pending && entry->audio != nullptr && MustWait(entry->audio, static_cast<int>(p.audio.bytes.size()))) {
      return true;
    }
  }
  return false;
}

bool TSDemuxer::QueueFullFor(const PacketHeader& h) {
  if (h.pid < 16) return false;
  // ParsePmt completes pending frames when a stream type changes, and the owner may call
  // CompletePending after a private message. Room is checked for all pending frames beforehand,
  // since neither path can back out later.
  const bool table =
      std::any_of(programs_.begin(), programs_.end(), [&](const Program& p) { return p.pmtPid == h.pid; });
  // A private message or a table may end the frames being assembled.
  if (h.pid == kNullPid || table) return MustWaitForPending();
  Program* program;
  StreamEntry* entry;
  bool video;
  if (!FindStream(h.pid, &program, &entry, &video)) return false;
  ESBufferQueue* queue = video ? entry->video : entry->audio;
  if (queue == nullptr) return false;
  const PesState& state = video ? program->video : program->audio;
  const int payload = (h.afControl & 1) != 0 ? kPacketSize - h.payloadOffset : 0;
  const int staged = static_cast<int>(state.bytes.size());
  // A packet inside a PES only adds to the bytes held here; the queue is
  // asked only when this packet may end a frame (or push a loss mark).
  const bool inside = state.ccState == 1 && state.pending && state.headerParsed && !h.pusi && !h.afStuffed &&
                      h.cc == ((state.lastCc + 1) & 0x0F) &&
                      (state.pesLength == 0 || staged + payload < state.pesLength + 6);
  if (inside) return false;
  return MustWait(queue, staged + payload);
}

int TSDemuxer::ReadPacket() {
  const int result = ReadOne();
  ReleaseConsumed();
  return result;
}

int TSDemuxer::ReadPackets() {
  for (;;) {
    const int result = ReadOne();
    switch (result) {
      case kHandled:
      case kVideoFrame:
      case kAudioFrame:
      case kUnknownPid:
        // The writer gets its room back in steps, not per packet.
        if (deferred_ >= kConsumeStep) ReleaseConsumed();
        continue;
      default:
        ReleaseConsumed();
        return result;
    }
  }
}

int TSDemuxer::ReadOne() {
  if (!input_) return kNoInput;
  const int size = Available();
  // Two packets are wanted because Sync confirms a packet by the sync byte that follows it. After
  // the input's end a single packet will do.
  if (size < 2 * kPacketSize && !(inputEnded_ && size >= kPacketSize)) {
    // What is left at the end cannot be a packet.
    if (inputEnded_) return FlushAtEnd();
    return kNeedData;
  }
  if (!Sync()) return kBad;
  PacketHeader header;
  if (!ParseHeader(&header)) {
    Consume(1);
    return kBad;
  }
  // Must come before HandlePayload, which advances the continuity counter and the collected bytes.
  // On kQueueFull the packet is not consumed, and the next call meets it again.
  if (QueueFullFor(header)) return kQueueFull;
  const int result = HandlePayload(header);
  if (result == kQueueFull) return result;
  // After a bad packet only one byte is skipped, as its 0x47 may have been ordinary data and the
  // true start may lie within these 188 bytes.
  Consume(result == kBad ? 1 : kPacketSize);
  return result;
}

int TSDemuxer::ReadPacketWaitingSeek() {
  const int result = ReadOneWaitingSeek();
  ReleaseConsumed();
  return result;
}

int TSDemuxer::ReadOneWaitingSeek() {
  if (!input_) return kNoInput;
  const int size = Available();
  if (size < 2 * kPacketSize && !(inputEnded_ && size >= kPacketSize)) return kNeedData;
  if (!Sync()) return kBad;
  PacketHeader header;
  if (!ParseHeader(&header)) {
    Consume(1);
    return kBad;
  }
  int result = kHandled;
  // Stream and table packets are passed over without touching the programs' state, so the
  // continuity counters stand still meanwhile. There is no flush at the input's end either: a
  // remainder shorter than a packet gives kNeedData.
  if (header.pid == kNullPid && (header.afControl & 1) != 0) {
    result = ReadPrivate(packet_ + header.payloadOffset, kPacketSize - header.payloadOffset);
  }
  Consume(result == kBad ? 1 : kPacketSize);
  return result;
}

int TSDemuxer::HandlePayload(const PacketHeader& h) {
  // The continuity counter does not advance on packets without payload, so they must not reach the
  // check in ParsePes.
  if ((h.afControl & 1) == 0) return kHandled;
  const uint8_t* payload = packet_ + h.payloadOffset;
  const int length = kPacketSize - h.payloadOffset;
  if (h.pid == 0) return h.pusi ? ParsePsi(payload, length, h.pid, nullptr) : kHandled;
  if (h.pid == 1) return kHandled;
  // Table PIDs are tested before kNullPid and the streams, so a PID that the PAT names for a PMT
  // is always read as a table. Only a packet with the start flag can open a section.
  for (Program& p : programs_) {
    if (p.pmtPid == h.pid) return h.pusi ? ParsePsi(payload, length, h.pid, &p) : kHandled;
  }
  if (h.pid == kNullPid) return ReadPrivate(payload, length);
  if (h.pid >= 16) {
    Program* program;
    StreamEntry* entry;
    bool video;
    if (!FindStream(h.pid, &program, &entry, &video)) return kUnknownPid;
    return ParsePes(h, payload, length, program, video);
  }
  return kHandled;
}

int TSDemuxer::ParsePsi(const uint8_t* payload, int length, int pid, Program* program) {
  if (length < 1) return kBad;
  const int start = 1 + payload[0];  // pointer_field
  if (start >= length) return kBad;
  const uint8_t* section = payload + start;
  const int room = length - start;
  if (section[0] == 0xFF) return kHandled;  // stuffing
  if (room < 3) return kBad;
  // The length field counts what follows its own 3 bytes. A PAT with one program has 13 there,
  // giving 16: 8 header bytes, one entry of 4 and the CRC of 4.
  const int total = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  if (total > room) {
    // Tables of one packet are all a device sends; a longer one is not
    // put together.
    if (!spanLogged_) {
      logPrint(vutil::kLogWarning, kTag, "[%p] section of %d bytes on pid %d spans packets, ignored",
               static_cast<void*>(this), total, pid);
      spanLogged_ = true;
    }
    return kHandled;
  }
  if (section[0] == 0 && pid == 0) return ParsePat(section, total);
  if (section[0] == 2 && program != nullptr) return ParsePmt(section, total, program);
  return kHandled;
}

int TSDemuxer::ParsePat(const uint8_t* section, int total) {
  // Header to last_section_number (8 bytes) and the CRC (4).
  if (total < 12) return kBad;
  std::vector<std::pair<int, int>> listed;
  for (int pos = 8; pos + 4 <= total - 4; pos += 4) {
    const int number = (section[pos] << 8) | section[pos + 1];
    const int pid = ((section[pos + 2] & 0x1F) << 8) | section[pos + 3];
    // Program number 0 names the network PID, not a program.
    if (number != 0) listed.emplace_back(number, pid);
  }
  std::vector<Program> next;
  for (const auto& [number, pid] : listed) {
    Program program;
    // A program that stays listed keeps its unfinished frames and its time line, so a repeated PAT
    // does not disturb playback. New programs are not reported here; they show up as a change once
    // their PMT names a stream.
    if (Program* known = FindProgram(number)) program = std::move(*known);
    program.number = number;
    program.pmtPid = pid;
    next.push_back(std::move(program));
  }
  // Cleared by each table that gets this far, so the owner must read Changes() before it reads
  // further packets.
  changes_.clear();
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool kept =
        std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.first == it->programNumber; });
    if (kept) {
      ++it;
      continue;
    }
    if (Program* gone = FindProgram(it->programNumber)) {
      DropPending(&gone->video);
      DropPending(&gone->audio);
    }
    // The entry is copied before it is erased, queue pointers included, so the owner can still
    // reach the queues of a removed program.
    changes_.push_back({it->programNumber, 3, *it});
    it = entries_.erase(it);
  }
  // Comes last because the loop above still looks up the removed programs in the old list.
  programs_ = std::move(next);
  return changes_.empty() ? kHandled : kStreamsChanged;
}

int TSDemuxer::ParsePmt(const uint8_t* section, int total, Program* program) {
  // 12 bytes up to the program descriptors and 4 of CRC are the least a PMT can have.
  if (total < 16) return kBad;
  const int number = (section[3] << 8) | section[4];
  if (number != program->number) return kHandled;
  const int end = total - 4;
  int pos = 12 + (((section[10] & 0x0F) << 8) | section[11]);
  if (pos > end) return kBad;
  int videoPid = -1, videoType = -1, audioPid = -1, audioType = -1;
  // The whole stream list is checked before any state changes. One video and one audio stream are
  // kept per program; of several of a kind the last one listed wins.
  while (pos < end) {
    if (pos + 5 > end) return kBad;
    const int type = section[pos];
    const int pid = ((section[pos + 1] & 0x1F) << 8) | section[pos + 2];
    const int infoLength = ((section[pos + 3] & 0x0F) << 8) | section[pos + 4];
    pos += 5 + infoLength;
    if (pos > end) return kBad;
    if (isVideoType(type)) {
      videoPid = pid;
      videoType = type;
    } else if (isAudioType(type)) {
      audioPid = pid;
      audioType = type;
    }
  }
  changes_.clear();
  program->hasStreams = videoPid >= 0 || audioPid >= 0;
  // The entry, if there is one, stays as it was, but ParsePes ignores its packets while hasStreams
  // is false.
  if (!program->hasStreams) return kHandled;
  StreamEntry* entry = FindEntryExact(program->number);
  if (entry == nullptr) {
    entries_.push_back(StreamEntry{});
    entry = &entries_.back();
    entry->programNumber = program->number;
    changes_.push_back({program->number, 1, {}});
  } else if (entry->videoPid != videoPid || entry->videoType != videoType || entry->audioPid != audioPid ||
             entry->audioType != audioType) {
    changes_.push_back({program->number, 2, {}});
  }
  // Bytes from the old PID cannot be continued by the new one, so they are dropped before
  // CompletePending could send them out. State 0 keeps the new PID's counter from being compared
  // with the old one's.
  if (entry->videoPid != videoPid) {
    DropPending(&program->video);
    program->video.ccState = 0;
  }
  if (entry->audioPid != audioPid) {
    DropPending(&program->audio);
    program->audio.ccState = 0;
  }
  // A stream that disappears (type -1) is no codec change. Its stored type does become -1, so the
  // same type coming back counts as a change and is announced again.
  const bool videoTypeChanged = videoType >= 0 && entry->videoType != videoType;
  const bool audioTypeChanged = audioType >= 0 && entry->audioType != audioType;
  // The frames of the old coding go out before the codec changes.
  if (videoTypeChanged) CompletePending(program->number, true);
  if (audioTypeChanged) CompletePending(program->number, false);
  // Complete takes the codec from the entry, so the old types had to stay until here;
  // PushCodecFrame below needs the new ones.
  entry->videoPid = videoPid;
  entry->videoType = videoType;
  entry->audioPid = audioPid;
  entry->audioType = audioType;
  if (videoTypeChanged) PushCodecFrame(entry, true);
  if (audioTypeChanged) PushCodecFrame(entry, false);
  return changes_.empty() ? kHandled : kStreamsChanged;
}

// A new entry has no queues yet, so its first codec change is only noted as pending. A push that
// the queue refuses is noted the same way, and SetQueues tries again.
void TSDemuxer::PushCodecFrame(StreamEntry* entry, bool video) {
  ESBufferQueue* queue = video ? entry->video : entry->audio;
  const int32_t codec = tsStreamTypeToCodec(video ? entry->videoType : entry->audioType);
  const bool pushed = queue != nullptr && queue->PushFrame(controlFrame(ESBufferFrame::kCodecChange, codec));
  (video ? entry->videoCodecPending : entry->audioCodecPending) = !pushed;
}

void TSDemuxer::SetQueues(StreamEntry* entry, ESBufferQueue* video, ESBufferQueue* audio) {
  if (entry == nullptr) return;
  entry->video = video;
  entry->audio = audio;
  if (video != nullptr) {
    video->SetCodecId(tsStreamTypeToCodec(entry->videoType));
    if (entry->videoCodecPending) PushCodecFrame(entry, true);
  }
  if (audio != nullptr) {
    audio->SetCodecId(tsStreamTypeToCodec(entry->audioType));
    if (entry->audioCodecPending) PushCodecFrame(entry, false);
  }
}

// Clears what belongs to one frame. The continuity state, firstStreamId and relativeBase belong to
// the stream and must outlive it.
void TSDemuxer::ClearPes(PesState* state) {
  state->pending = false;
  state->headerParsed = false;
  state->pesLength = 0;
  state->headerLength = 0;
  state->bytes.clear();
  state->pts = -1;
  state->dts = -1;
  state->extraFlags = 0;
  state->utcMs = -1;
}

// Pushes no loss mark; callers that want the consumer to know push a kDropped frame themselves.
void TSDemuxer::DropPending(PesState* state) { ClearPes(state); }

int TSDemuxer::ParsePes(const PacketHeader& h, const uint8_t* payload, int length, Program* program, bool video) {
  if (!program->hasStreams) return kHandled;
  StreamEntry* entry = FindEntryExact(program->number);
  ESBufferQueue* queue = entry != nullptr ? (video ? entry->video : entry->audio) : nullptr;
  PesState& state = video ? program->video : program->audio;
  if (queue == nullptr) {
    // Once a queue is set, the stream starts at the next PES start and not in the middle of a
    // frame.
    state.ccState = 2;
    return kHandled;
  }
  if (state.ccState == 0) {
    // State 0 has no earlier counter to compare with. It falls through to the wait for a PES
    // start, which this same packet may satisfy.
    state.ccState = 2;
  } else if (state.ccState == 1 && h.cc != ((state.lastCc + 1) & 0x0F)) {
    state.ccState = 2;
    // A gap right before a PES start with nothing pending broke no frame held here, so it needs no
    // loss mark. The counter runs modulo 16: 0 is expected after 15.
    if (!(h.pusi && !state.pending)) {
      DropPending(&state);
      queue->PushFrame(controlFrame(ESBufferFrame::kDropped, 0));
    }
  }
  state.lastCc = h.cc;
  if (state.ccState == 2) {
    if (!h.pusi) return kHandled;
    state.ccState = 1;
  }
  int result = kHandled;
  if (h.pusi && state.pending) {
    // A new PES ends an unbounded one; a bounded one still short of its
    // length lost bytes and is dropped.
    if (state.headerParsed && state.pesLength == 0) {
      // The result belongs to the previous PES. It is kept rather than returned because this
      // packet's own payload has still to be stored as the start of the next one.
      result = Complete(program, video);
    } else {
      DropPending(&state);
    }
  }
  if (length > 0) {
    if (state.pending && state.bytes.size() + static_cast<size_t>(length) > kMaxPesBytes) {
      // No pool holds a frame this large: the PES has lost its end.
      DropPending(&state);
      state.ccState = 2;
      queue->PushFrame(controlFrame(ESBufferFrame::kDropped, 0));
      return result;
    }
    if (!state.pending) ClearPes(&state);
    state.bytes.insert(state.bytes.end(), payload, payload + length);
    state.pending = true;
  }
  if (!state.pending) return result;
  // The header may spread over several packets; it is parsed again from the collected bytes until
  // headerParsed is set.
  if (!state.headerParsed) {
    const int parsed = ParsePesHeader(program, &state);
    if (parsed == kBad) {
      DropPending(&state);
      state.ccState = 2;
      return kBad;
    }
    if (!state.headerParsed) return result;
  }
  if (state.pesLength > 0) {
    const size_t whole = static_cast<size_t>(state.pesLength) + 6;
    // Bytes past the declared end are not part of the frame and are cut off.
    if (state.bytes.size() > whole) state.bytes.resize(whole);
    if (state.bytes.size() == whole) return Complete(program, video);
  } else if (h.afStuffed) {
    // The packet was padded: the PES ends with it.
    return Complete(program, video);
  }
  return result;
}

int TSDemuxer::ParsePesHeader(Program* program, PesState* state) {
  std::vector<uint8_t>& pes = state->bytes;
  const uint8_t* data = pes.data();
  int n = static_cast<int>(pes.size());
  // Nine bytes reach up to the header length in byte 8. Returning kHandled with headerParsed still
  // false means that more bytes are needed.
  if (n < 9) return kHandled;
  // Find the start code (with the stream's id once known).
  int at = -1;
  for (int i = 0; i + 3 < n; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (state->firstStreamId < 0 || data[i + 3] == state->firstStreamId)) {
      at = i;
      break;
    }
  }
  if (at < 0) {
    // The last three bytes may begin the start code.
    pes.erase(pes.begin(), pes.end() - 3);
    return kHandled;
  }
  if (at > 0) {
    pes.erase(pes.begin(), pes.begin() + at);
    data = pes.data();
    n = static_cast<int>(pes.size());
  }
  if (n < 9) return kHandled;
  const int streamId = data[3];
  state->pesLength = (data[4] << 8) | data[5];
  const int limit = state->pesLength > 0 ? state->pesLength + 6 : 0x7FFFFFFF;
  int64_t pts = -1, dts = -1;
  // Private stream 2 has no flags or time stamps; its data follows the length field directly.
  if (streamId == 0xBF) {
    state->headerLength = 6;
  } else {
    const int flags = data[7];
    const int headerLength = 9 + data[8];
    if (headerLength > limit) return kBad;
    if (headerLength > n) return kHandled;  // the rest comes with the next packet
    int pos = 9;
    // Gives the offset of the next field and steps over it, or -1 if it would pass the declared
    // header. With data[8] = 5 the header ends at 14: a PTS fits in 9 to 13, but a DTS after it
    // would need 19 and makes the packet bad. Since headerLength <= n, offsets returned are within
    // the collected bytes.
    auto take = [&](int bytes) {
      const int at2 = pos;
      pos += bytes;
      return pos <= headerLength ? at2 : -1;
    };
    const int ptsFlags = flags >> 6;
    if (ptsFlags == 2 || ptsFlags == 3) {
      const int p = take(5);
      if (p < 0) return kBad;
      pts = readTimestamp(data + p);
      if (ptsFlags == 3) {
        const int d = take(5);
        if (d < 0) return kBad;
        dts = readTimestamp(data + d);
      }
    }
    // From here on the fields are walked only to check that they fit; their values are not used.
    if ((flags & 0x20) && take(6) < 0) return kBad;  // ESCR
    if ((flags & 0x10) && take(3) < 0) return kBad;  // ES rate
    if ((flags & 0x08) && take(1) < 0) return kBad;  // DSM trick mode
    if ((flags & 0x04) && take(1) < 0) return kBad;  // additional copy info
    if ((flags & 0x02) && take(2) < 0) return kBad;  // PES CRC
    if (flags & 0x01) {
      const int e = take(1);
      if (e < 0) return kBad;
      const int ext = data[e];
      if ((ext & 0x80) && take(16) < 0) return kBad;  // private data
      if (ext & 0x40) {                               // pack header field
        const int l = take(1);
        if (l < 0 || take(data[l]) < 0) return kBad;
      }
      if ((ext & 0x20) && take(2) < 0) return kBad;  // sequence counter
      if ((ext & 0x10) && take(2) < 0) return kBad;  // P-STD buffer
      if (ext & 0x01) {                              // extension field
        const int l = take(1);
        if (l < 0 || take(data[l] & 0x7F) < 0) return kBad;
      }
    }
    state->headerLength = headerLength;
  }
  if (state->firstStreamId < 0) state->firstStreamId = streamId;
  state->headerParsed = true;
  if (pts >= 0) {
    int64_t raw = pts;
    // The stream's first PTS becomes 90000, one second of the 90 kHz clock. With a base of
    // 1000000, a PTS of 1003600 becomes 93600.
    if (relativeTimestamps_ && dts < 0) {
      if (state->relativeBase < 0) state->relativeBase = pts;
      raw = (pts - state->relativeBase + 90000) & kPtsMask;
    }
    state->pts = ContinueTimeline(program, raw);
    // The DTS is placed by its distance from the PTS, not through ContinueTimeline, which would
    // shift the program's line a second time.
    state->dts = dts >= 0 ? state->pts - ptsDelta(pts, dts) : state->pts;
    if (seekTarget_ >= 0) {
      // The comparison uses the continued time stamp, not the raw one. The first frame at or past
      // the target ends the marking.
      if (state->pts < seekTarget_) {
        state->extraFlags |= ESBufferFrame::kDecodeOnly;
      } else {
        seekTarget_ = -1;
      }
    }
  }
  // The time and the marks go to whichever PES, audio or video, has its header parsed next, and to
  // that one alone.
  if (utcPending_) {
    state->extraFlags |= ESBufferFrame::kAbsoluteTime;
    state->utcMs = utcSeconds_ * 1000;
    utcPending_ = false;
  }
  state->extraFlags |= marks_;
  marks_ = 0;
  return kHandled;
}

// Audio and video of a program share this line, so steps may be negative. After a restart lastRaw
// is -1 while lastOut is kept: with lastOut 900000 and defaultStep_ 0, a raw stamp of 5000 gives
// 900000 and the next, 8600, gives 903600.
int64_t TSDemuxer::ContinueTimeline(Program* program, int64_t raw) {
  int64_t out;
  if (program->lastRaw < 0) {
    out = program->lastOut < 0 ? raw : program->lastOut + defaultStep_;
  } else {
    out = program->lastOut + ptsDelta(raw, program->lastRaw);
  }
  program->lastRaw = raw;
  program->lastOut = out;
  return out;
}

int TSDemuxer::Complete(Program* program, bool video) {
  StreamEntry* entry = FindEntryExact(program->number);
  PesState& state = video ? program->video : program->audio;
  ESBufferQueue* queue = entry != nullptr ? (video ? entry->video : entry->audio) : nullptr;
  if (queue == nullptr || !state.pending) {
    ClearPes(&state);
    return kHandled;
  }
  // A PES with nothing after its header makes no frame.
  if (!state.headerParsed || static_cast<int>(state.bytes.size()) <= state.headerLength) {
    DropPending(&state);
    return kHandled;
  }
  const uint8_t* data = state.bytes.data() + state.headerLength;
  const int length = static_cast<int>(state.bytes.size()) - state.headerLength;
  const int32_t codec = tsStreamTypeToCodec(video ? entry->videoType : entry->audioType);
  ESBufferFrame header;
  header.flags = state.extraFlags;
  header.SetKind(ESBufferFrame::kKindMedia);
  header.pts = state.pts;
  header.dts = state.dts;
  if (state.utcMs >= 0) header.extra = state.utcMs;
  // data points into state.bytes, so this test and the append must precede ClearPes.
  if (video && detectKeyFrames_) header.SetKeyFrame(codec::isKeyFrame(data, length, codec));
  if (!queue->Append(data, length, true)) {
    // QueueFullFor made room for it; only a frame no pool can hold (or a
    // pool that another queue filled meanwhile) gets here.
    ClearPes(&state);
    queue->PushFrame(controlFrame(ESBufferFrame::kDropped, 0));
    return kHandled;
  }
  queue->SetTailInfo(header);
  ClearPes(&state);
  // The splitters get a length and the queue but no bytes, so the frame must already have been
  // appended with its time stamps.
  if (video) {
    codec::splitAccessUnits(splitMode_, length, codec, queue);
    return kVideoFrame;
  }
  codec::splitAdtsFrames(length, codec, queue);
  return kAudioFrame;
}

// A bounded PES ended here goes out with the bytes it has so far. One whose header is not parsed
// yet is dropped, and the result is false.
bool TSDemuxer::CompletePending(int programNumber, bool video) {
  Program* program = FindProgram(programNumber);
  if (program == nullptr) return false;
  PesState& state = video ? program->video : program->audio;
  if (!state.pending) return false;
  return Complete(program, video) != kHandled;
}

int TSDemuxer::ReadPrivate(const uint8_t* payload, int length) {
  length = std::clamp(length, 0, kPacketSize);
  if (length < 1) return kBad;
  const uint8_t kind = payload[0];
  if (kind == 0x01) {
    if (length < 11) return kBad;
    int64_t seconds = 0;
    // Eight bytes, highest first. The shift is done unsigned so that a large value cannot overflow
    // a signed one.
    for (int i = 3; i < 11; ++i) seconds = static_cast<int64_t>((static_cast<uint64_t>(seconds) << 8) | payload[i]);
    uint32_t marks = 0;
    if (length >= 15 && std::memcmp(payload + 11, "XFIT", 4) == 0) {
      if (length < 16) return kBad;
      if (payload[15] & 0x80) marks |= ESBufferFrame::kSmartCodec;
      if (payload[15] & 0x40) marks |= ESBufferFrame::kDecodeOnly;
    }
    // Seconds far outside any clock would overflow as milliseconds.
    if (seconds < 0 || seconds > (int64_t{1} << 40)) return kBad;
    // Stored only after all checks, so a bad message leaves the earlier time and marks in place. A
    // message without marks sets them to 0.
    utcSeconds_ = seconds;
    utcPending_ = true;
    marks_ = marks;
  } else if (kind == 0xF2) {
    // Signals a restart of the clock: the next stamp of each program joins on to its last output
    // instead of being measured against the old clock.
    for (Program& p : programs_) p.lastRaw = -1;
  } else if (kind == 0x10) {
    // Only checks that the tag and length items stay within the message; nothing is stored from
    // them. For 10 02 02 AA BB FF the item at 1 leads to 5, where FF ends the list.
    for (int pos = 1; pos < length && payload[pos] != 0xFF;) {
      if (pos + 2 > length) return kBad;
      const int tag = payload[pos];
      const int itemLength = payload[pos + 1];
      if (pos + 2 + itemLength > length || (tag == 2 && itemLength < 2)) return kBad;
      pos += 2 + itemLength;
    }
  }
  // The message is copied because the packet's bytes go back to the ring before the public reader
  // returns. A bad message leaves the previous copy in place.
  std::memcpy(privateMessage_, payload, static_cast<size_t>(length));
  privateLength_ = length;
  return kPrivateMessage;
}

void TSDemuxer::Reset() {
  utcSeconds_ = -1;
  utcPending_ = false;
  marks_ = 0;
  inputEnded_ = false;
  defaultStep_ = 0;
  seekTarget_ = -1;
  for (Program& p : programs_) {
    p.video = PesState{};
    p.audio = PesState{};
    // With no last output, the next stamp is passed through as it is and starts a new line.
    p.lastOut = -1;
    p.lastRaw = -1;
  }
}

void TSDemuxer::Flush() {
  for (Program& p : programs_) {
    // Unlike Reset, the stream ids and the relative bases are kept, and so is each program's time
    // line, so stamps go on from the same origin. The continuity state starts at 0, so a jump in
    // the input is not taken for a loss.
    const int firstVideo = p.video.firstStreamId, firstAudio = p.audio.firstStreamId;
    const int64_t videoBase = p.video.relativeBase, audioBase = p.audio.relativeBase;
    p.video = PesState{};
    p.audio = PesState{};
    p.video.firstStreamId = firstVideo;
    p.audio.firstStreamId = firstAudio;
    p.video.relativeBase = videoBase;
    p.audio.relativeBase = audioBase;
  }
  for (StreamEntry& e : entries_) {
    if (e.video != nullptr) e.video->DiscardIncomplete();
    if (e.audio != nullptr) e.audio->DiscardIncomplete();
  }
}

// Gives out one frame per call; Complete clears it, so repeated calls work through the rest and
// end with kBad. Only a PES of unknown length counts as finished by the input's end; a bounded one
// is still short of its length and is passed over.
int TSDemuxer::FlushAtEnd() {
  if (MustWaitForPending()) return kQueueFull;
  for (Program& p : programs_) {
    for (const bool video : {true, false}) {
      PesState& state = video ? p.video : p.audio;
      if (!state.pending || !state.headerParsed || state.pesLength != 0) continue;
      const int result = Complete(&p, video);
      if (result != kHandled) return result;
    }
  }
  return kBad;
}

}  // namespace vmedia::demux
