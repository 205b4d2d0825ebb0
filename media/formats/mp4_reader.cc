/*
 * Reads an MP4 file as a state machine: it passes over top-level boxes until it finds the moov,
 * loads and parses it, then delivers the samples of one video and one audio track. Step makes one
 * move, and MP4StreamDemux::Process repeats it until the caller has something to do. Sample tables
 * are not copied but read in place from moov_, so its bytes must stay unchanged after parsing.
 * After a seek result the input must be refilled from the requested offset and Reset called before
 * the next Process.
 */
#include "media/formats/mp4_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"

namespace vmedia::demux {

namespace {

using codec::kCodecAAC;
using codec::kCodecG711A;
using codec::kCodecG711U;
using codec::kCodecH264;
using codec::kCodecH265;
using codec::kCodecMJPEG;

constexpr char kTag[] = "MP4Reader";
// A queue with 118 frames still takes a sample; from 119 on the reader waits.
constexpr int kMaxQueued = 118;
// A gap of up to this many bytes before a sample is read and dropped; a longer one, or a step
// back, becomes a seek.
constexpr int64_t kSeekDistance = 4095;
// Deeper than any real file nests; bounds the walk's recursion.
constexpr int kMaxDepth = 16;
// Larger samples fail the reader, which also keeps sample sizes within int.
constexpr uint32_t kMaxSampleBytes = 32u << 20;

// The first letter goes into the top byte, so the value equals be32 of the same four bytes in the
// file: "moov" is 0x6D6F6F76. Being constexpr, it can serve as a case label.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// 4-byte NAL lengths into start codes, in place; a length that runs past
// the end leaves the rest as it is.
void lengthPrefixToStartCodes(uint8_t* data, uint32_t size) {
  // 00 00 00 02 AA BB becomes 00 00 00 01 AA BB. The length is read before it is overwritten, and
  // at never passes size, so size - at cannot wrap.
  uint32_t at = 0;
  while (size - at >= 4) {
    const uint32_t length = be32(data + at);
    data[at] = 0;
    data[at + 1] = 0;
    data[at + 2] = 0;
    data[at + 3] = 1;
    if (length > size - at - 4) return;
    at += 4 + length;
  }
}

}  // namespace

// Reads fields of one box inside the moov; any read past the box's end
// clears ok, and what is read then is 0.
struct MP4Reader::Reader {
  // Refers to the moov bytes without copying them; pos stays at or below end, so end - pos cannot
  // wrap.
  const std::vector<uint8_t>& data;
  uint32_t pos, end;
  bool ok = true;

  // After one failed read this stays false, so callers can read several fields in a row and test
  // ok once. The 64-bit n keeps a large count from wrapping before the comparison.
  bool Has(uint64_t n) const { return ok && n <= end - pos; }
  void Skip(uint64_t n) {
    if (!Has(n)) {
      ok = false;
      return;
    }
    pos += static_cast<uint32_t>(n);
  }
  uint32_t U8() {
    if (!Has(1)) return ok = false, 0;
    return data[pos++];
  }
  uint32_t U16() {
    if (!Has(2)) return ok = false, 0;
    const uint32_t v = static_cast<uint32_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    return v;
  }
  uint32_t U32() {
    if (!Has(4)) return ok = false, 0;
    const uint32_t v = be32(data.data() + pos);
    pos += 4;
    return v;
  }
  uint64_t U64() {
    if (!Has(8)) return ok = false, 0;
    const uint64_t v = be64(data.data() + pos);
    pos += 8;
    return v;
  }
};

// Does no bounds check: callers pass positions in tables whose extent ParseTable has already
// checked.
uint32_t MP4Reader::Be32(uint32_t at) const { return be32(moov_.data() + at); }

void MP4Reader::Restart() {
  base_ = requested_;
  // The source says again when the refilled input ends.
  inputEnded_ = false;
  if (sampleTrack_ >= 0) {
    // A sample cut off by the move starts again from its first byte.
    if (ESBufferQueue* q = QueueOf(sampleTrack_)) q->DiscardIncomplete();
    sampleTrack_ = -1;
  }
  // The refilled input starts at requested_, so the rest of the skip no longer applies; NextSample
  // works out the distance anew.
  if (state_ == kSkipToSample) state_ = kSamples;
}

int MP4Reader::TopBoxHeader() {
  uint8_t h[16];
  // The header is only peeked at, so one that has not fully arrived is read again from its first
  // byte on a later step.
  if (input_->Peek(0, 8, h).has_value()) return kStepNeedData;
  uint64_t size = be32(h);
  const uint32_t kind = be32(h + 4);
  uint32_t header = 8;
  // Size 1 means that the real size follows as 64 bits, which makes the header 16 bytes long.
  if (size == 1) {
    if (input_->Peek(0, 16, h).has_value()) return kStepNeedData;
    size = be64(h + 8);
    header = 16;
  } else if (size == 0) {
    // A box that runs to the end of the file cannot be followed by the moov.
    vutil::logPrint(vutil::kLogError, kTag, "[%p] box of size 0 before the moov", static_cast<void*>(this));
    return kStepFailed;
  }
  // A box cannot be smaller than its own header, and the upper bound keeps the size positive as
  // int64_t.
  if (size < header || size > (uint64_t{1} << 62)) return kStepFailed;
  if (kind == fourcc("moov")) {
    if (size > static_cast<uint64_t>(kMaxMoovBytes)) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] moov of %llu bytes refused", static_cast<void*>(this),
                      static_cast<unsigned long long>(size));
      return kStepFailed;
    }
    input_->Consume(static_cast<int>(header));
    // The limit above bounds this allocation, whose size comes from the file.
    moov_.assign(static_cast<size_t>(size - header), 0);
    moovFill_ = 0;
    state_ = kMoovLoad;
    return kStepContinue;
  }
  // Nothing of the box is consumed yet, so its full size counts from here: an mdat of 1000 bytes
  // at offset 32 leads to a seek to 1032.
  if (kind == fourcc("mdat")) {
    // The media before the moov: continue after it, and come back for the
    // samples once the moov says where they are.
    requested_ = Position() + static_cast<int64_t>(size);
    base_ = requested_;
    input_->Reset();
    return kStepSeek;
  }
  // Includes the header, which is still in the input.
  skip_ = static_cast<int64_t>(size);
  state_ = kSkip;
  return kStepContinue;
}

// Walks the boxes between begin and end and hands each to ParseBox, which calls back here for
// containers. Boxes must fill the range exactly: one that overruns its parent, or 1 to 7 stray
// bytes at the end, makes the walk fail, and one failure refuses the whole moov.
bool MP4Reader::ParseChildren(uint32_t begin, uint32_t end, int depth) {
  if (depth > kMaxDepth) return false;
  uint32_t pos = begin;
  while (pos < end) {
    if (end - pos < 8) return false;
    uint64_t size = be32(moov_.data() + pos);
    const uint32_t kind = be32(moov_.data() + pos + 4);
    uint32_t header = 8;
    if (size == 1) {
      if (end - pos < 16) return false;
      size = be64(moov_.data() + pos + 8);
      header = 16;
    }
    // Size 0 (to the end of the file) has no meaning inside the moov.
    if (size < header || size > end - pos) return false;
    if (!ParseBox(kind, pos + header, pos + static_cast<uint32_t>(size), depth)) return false;
    pos += static_cast<uint32_t>(size);
  }
  return true;
}

// Records where the entries start and how many there are, and leaves the entries in moov_. The
// fields must be read in this order, as stsz has its constant size before the count.
bool MP4Reader::ParseTable(Table* table, uint32_t begin, uint32_t end, uint32_t entryBytes, bool stsz) {
  Reader r{moov_, begin, end};
  table->version = r.U8();
  r.Skip(3);
  if (stsz) Current()->constantSize = r.U32();
  table->count = r.U32();
  if (!r.ok) return false;
  // With a constant size, stsz has no entries to check, so its count is not bounded by the box.
  // Otherwise the product is taken in 64 bits: 0x20000001 entries of 8 bytes would come out as 8
  // in 32 bits and pass.
  if (!stsz || Current()->constantSize == 0) {
    // Every entry must lie inside the box.
    if (uint64_t{table->count} * entryBytes > end - r.pos) return false;
  }
  table->at = r.pos;
  table->present = true;
  return true;
}

// Takes the parameter sets out of the box for Deliver to put before key frames. Of several sets of
// one kind, the last that fits is kept.
bool MP4Reader::ParseAvcC(uint32_t begin, uint32_t end) {
  Track* t = Current();
  Reader r{moov_, begin, end};
  r.Skip(5);
  for (int kind = 0; kind < 2 && r.ok; ++kind) {
    // The SPS count shares its byte with three other bits; the PPS count has a whole byte.
    const uint32_t count = kind == 0 ? (r.U8() & 0x1F) : r.U8();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      const uint32_t length = r.U16();
      if (!r.Has(length)) return false;
      std::vector<uint8_t>& store = kind == 0 ? t->sps : t->pps;
      // Longer sets than the stores hold are left out, not cut.
      if (length <= static_cast<uint32_t>(kind == 0 ? kMaxSps : kMaxPps)) {
        store.assign(moov_.begin() + r.pos, moov_.begin() + r.pos + length);
      }
      r.Skip(length);
    }
  }
  t->codec = kCodecH264;
  return r.ok;
}

bool MP4Reader::ParseHvcC(uint32_t begin, uint32_t end) {
  Track* t = Current();
  Reader r{moov_, begin, end};
  r.Skip(22);
  const uint32_t arrays = r.U8();
  for (uint32_t a = 0; a < arrays && r.ok; ++a) {
    const uint32_t type = r.U8() & 0x3F;
    const uint32_t count = r.U16();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      const uint32_t length = r.U16();
      if (!r.Has(length)) return false;
      // NAL types 32, 33 and 34 are VPS, SPS and PPS. Sets of other types are stepped over, and a
      // later set replaces an earlier one of its type.
      std::vector<uint8_t>* store = type == 32 ? &t->vps : type == 33 ? &t->sps : type == 34 ? &t->pps : nullptr;
      const uint32_t cap = type == 33 ? kMaxSps : type == 32 ? kMaxVps : kMaxPps;
      if (store != nullptr && length <= cap) store->assign(moov_.begin() + r.pos, moov_.begin() + r.pos + length);
      r.Skip(length);
    }
  }
  t->codec = kCodecH265;
  return r.ok;
}

// Descriptors nest: tag 3 holds tag 4, which holds tag 5. The object type must come from tag 4
// before tag 5 is judged, so each level recurses only after reading its own fields.
bool MP4Reader::ParseEsds(uint32_t begin, uint32_t end, int depth) {
  if (depth > kMaxDepth) return false;
  Track* t = Current();
  Reader r{moov_, begin, end};
  while (r.ok && r.pos < end) {
    const uint32_t tag = r.U8();
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      // Each byte adds 7 bits, and a set top bit means another follows: 81 10 gives 1 << 7 | 16 =
      // 144. Four bytes at most are read.
      const uint32_t b = r.U8();
      size = size << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (!r.Has(size)) return false;
    const uint32_t bodyEnd = r.pos + size;
    Reader body{moov_, r.pos, bodyEnd};
    if (tag == 3) {
      body.Skip(2);
      const uint32_t flags = body.U8();
      // These optional fields come before the nested descriptors, so one left unskipped would
      // shift the start of the next level.
      if (flags & 0x80) body.Skip(2);
      if (flags & 0x40) body.Skip(body.U8());
      if (flags & 0x20) body.Skip(2);
      if (!body.ok || !ParseEsds(body.pos, bodyEnd, depth + 1)) return false;
    } else if (tag == 4) {
      objectType_ = body.U8();
      body.Skip(4);
      maxBitRate_ = body.U32();
      avgBitRate_ = body.U32();
      if (!body.ok || !ParseEsds(body.pos, bodyEnd, depth + 1)) return false;
    } else if (tag == 5 && size >= 2) {
      const uint32_t config = body.U16();
      // The range means object types 1 to 4 in the top five bits. 0x1190 is 4496, which gives type
      // 2, rate index 3 and 2 channels.
      const bool aac = objectType_ == 0x40 && config >= 2048 && config <= 10239;
      t->codec = aac ? kCodecAAC : -1;
      t->rateIndex = static_cast<int>((config >> 7) & 0x0F);
      t->channels = static_cast<int>((config >> 3) & 0x0F);
    }
    // Goes to the end of the descriptor however much of its body was read, so unknown tags are
    // stepped over.
    r.pos = bodyEnd;
  }
  return r.ok;
}

bool MP4Reader::ParseSound(uint32_t begin, uint32_t end, int32_t codec) {
  Track* t = Current();
  Reader r{moov_, begin, end};
  r.Skip(16);
  t->channels = static_cast<int>(r.U16());
  r.Skip(6);
  // The rate is 16.16 fixed point, so 8000 is stored as 0x1F400000. It is kept as an AAC rate
  // index, which GetStreamInfo turns back into a rate.
  const uint32_t rate = r.U32() >> 16;
  t->rateIndex = codec::aacSampleRateIndex(static_cast<int>(rate));
  t->codec = codec;
  return r.ok;
}

// Returns true for boxes it ignores and false for those that refuse the moov. Boxes inside a trak
// store into the track that current_ names, so current_ is -1 outside one.
bool MP4Reader::ParseBox(uint32_t kind, uint32_t begin, uint32_t end, int depth) {
  if (kind == fourcc("trak")) {
    if (trackCount_ == kMaxTracks) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] more than %d tracks, trak ignored", static_cast<void*>(this),
                      kMaxTracks);
      current_ = -1;
      return true;
    }
    current_ = trackCount_++;
    const bool ok = ParseChildren(begin, end, depth + 1);
    current_ = -1;
    return ok;
  }
  if (kind == fourcc("mvhd")) {
    Reader r{moov_, begin, end};
    const uint32_t version = r.U8();
    r.Skip(3);
    if (version == 1) {
      // 64-bit times around a 32-bit timescale.
      r.Skip(16);
      movieTimescale_ = r.U32();
      r.U64();
    } else {
      r.Skip(8);
      movieTimescale_ = r.U32();
      r.U32();
    }
    // Steps over the remaining fields so that a truncated box is refused.
    r.Skip(4 + 2 + 70 + 4);
    return r.ok;
  }
  if (kind == fourcc("mvex")) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] fragmented file: movie fragments are not read",
                    static_cast<void*>(this));
    return false;
  }
  Track* t = Current();
  // Everything below belongs to a track.
  if (t == nullptr) return true;
  switch (kind) {
    case fourcc("mdia"):
    case fourcc("minf"):
    case fourcc("stbl"):
    case fourcc("edts"):
      return ParseChildren(begin, end, depth + 1);
    case fourcc("stsd"):
      // The first 8 bytes are the version, flags and entry count; the sample entries after them
      // are read like child boxes.
      return end - begin >= 8 && ParseChildren(begin + 8, end, depth + 1);
    case fourcc("avc1"):
    case fourcc("hev1"):
    case fourcc("hvc1"):
      audioEntry_ = false;
      // The fixed fields of a video entry take 78 bytes, and the boxes with the parameter sets
      // follow. Clearing audioEntry_ first keeps an esds in a video entry from being read as
      // audio.
      return end - begin >= 78 && ParseChildren(begin + 78, end, depth + 1);
    case fourcc("mp4v"):
      t->codec = kCodecMJPEG;
      prefix_ = false;
      audioEntry_ = false;
      return end - begin >= 78 && ParseChildren(begin + 78, end, depth + 1);
    case fourcc("mp4a"):
      // The codec stays open until the esds inside this entry names it.
      audioEntry_ = true;
      return end - begin >= 28 && ParseChildren(begin + 28, end, depth + 1);
    case fourcc("alaw"):
      return ParseSound(begin, end, kCodecG711A);
    case fourcc("ulaw"):
      return ParseSound(begin, end, kCodecG711U);
    case fourcc("tkhd"): {
      Reader r{moov_, begin, end};
      const uint32_t version = r.U8();
      // Version 1 has 64-bit times and so 12 more bytes to skip; width and height follow in 16.16
      // fixed point, 1920 being 0x07800000.
      r.Skip(3 + (version == 1 ? 32 : 20) + 52);
      t->width = static_cast<int32_t>(r.U32() >> 16);
      t->height = static_cast<int32_t>(r.U32() >> 16);
      return r.ok;
    }
    case fourcc("hdlr"): {
      Reader r{moov_, begin, end};
      r.Skip(8);
      r.U32();
      return r.ok;
    }
    case fourcc("mdhd"): {
      Reader r{moov_, begin, end};
      const uint32_t version = r.U8();
      r.Skip(3);
      if (version == 1) {
        r.Skip(16);
        t->timescale = r.U32();
        t->duration = r.U64();
      } else {
        r.Skip(8);
        t->timescale = r.U32();
        t->duration = r.U32();
      }
      return r.ok;
    }
    case fourcc("vmhd"):
      // The media header decides which track is video or audio; a later one of the same kind takes
      // over.
      videoTrack_ = current_;
      return true;
    case fourcc("smhd"):
      audioTrack_ = current_;
      return true;
    case fourcc("elst"): {
      Reader r{moov_, begin, end};
      const uint32_t version = r.U8();
      r.Skip(3);
      const uint32_t count = r.U32();
      if (!r.ok || uint64_t{count} * 12 > end - r.pos) return false;
      // Only empty edits move the track; the 64-bit form is left alone.
      for (uint32_t i = 0; i < count && version == 0; ++i) {
        // Edit durations are in the movie's timescale, so Deliver adds their sum after ToMovie has
        // converted the sample time.
        const uint32_t duration = r.U32();
        const auto mediaTime = static_cast<int32_t>(r.U32());
        r.Skip(4);
        if (mediaTime == -1) t->emptyEdit += duration;
      }
      return r.ok;
    }
    case fourcc("avcC"):
      return ParseAvcC(begin, end);
    case fourcc("hvcC"):
      return ParseHvcC(begin, end);
    case fourcc("esds"):
      return !audioEntry_ || (end - begin >= 4 && ParseEsds(begin + 4, end, 0));
    case fourcc("stts"):
      return ParseTable(&t->stts, begin, end, 8, false);
    case fourcc("ctts"):
      return ParseTable(&t->ctts, begin, end, 8, false);
    case fourcc("stsc"):
      return ParseTable(&t->stsc, begin, end, 12, false);
    case fourcc("stsz"):
      return ParseTable(&t->stsz, begin, end, 4, true);
    case fourcc("stco"):
      // Both forms of the chunk table share one slot, and this flag tells ChunkOffset how wide an
      // entry is.
      t->co64 = false;
      return ParseTable(&t->stco, begin, end, 4, false);
    case fourcc("co64"):
      t->co64 = true;
      return ParseTable(&t->stco, begin, end, 8, false);
    case fourcc("stss"):
      return ParseTable(&t->stss, begin, end, 4, false);
    default:
      return true;
  }
}

bool MP4Reader::CheckTracks() {
  // Every time stamp divides by these.
  if (movieTimescale_ == 0) return false;
  for (int i : {videoTrack_, audioTrack_}) {
    if (i >= 0 && tracks_[static_cast<size_t>(i)].timescale == 0) return false;
  }
  // The two are equal when one track carries both media headers, which then counts as video, or
  // when both are -1.
  if (audioTrack_ == videoTrack_) audioTrack_ = -1;
  return true;
}

bool MP4Reader::ParseMoov() {
  if (!ParseChildren(0, static_cast<uint32_t>(moov_.size()), 0) || !CheckTracks()) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] moov refused", static_cast<void*>(this));
    return false;
  }
  return true;
}

bool MP4Reader::HasSamples(int i) const {
  if (i < 0 || QueueOf(i) == nullptr) return false;
  const Track& t = tracks_[static_cast<size_t>(i)];
  // Samples are numbered from 1, so next equal to count is still the last sample. This must come
  // before SampleSize, which reads the table entry of t.next without a check.
  if (t.next > t.stsz.count || t.stco.count == 0 || t.stsc.count == 0) return false;
  // A sample past the end of an ended input will never arrive.
  return fileEnd_ == INT64_MAX || t.nextOffset + int64_t{SampleSize(t, t.next)} <= fileEnd_;
}

uint32_t MP4Reader::SampleSize(const Track& t, uint32_t n) const {
  return t.constantSize != 0 ? t.constantSize : Be32(t.stsz.at + 4 * (n - 1));
}

int64_t MP4Reader::ChunkOffset(const Track& t, uint32_t chunk) const {
  // Chunks are numbered from 1. The mask keeps a 64-bit offset from the file from turning
  // negative, which callers would take as a failure.
  if (t.co64) return static_cast<int64_t>(be64(moov_.data() + t.stco.at + 8 * (chunk - 1)) & ((uint64_t{1} << 62) - 1));
  return Be32(t.stco.at + 4 * (chunk - 1));
}

// Finds the value for sample n in a table of (count, value) runs. With runs (3, 100) and (2, 50)
// and first at 1, sample 4 passes the first run, moves first to 4 and gets 50. Returns false past
// the last run.
bool MP4Reader::RunValue(const Table& table, Track::Run* run, uint32_t n, uint32_t* value) const {
  // A later sample goes on from the entry of the one before.
  if (n < run->first) *run = Track::Run{};
  while (run->entry < table.count) {
    const uint32_t count = Be32(table.at + 8 * run->entry);
    if (n - run->first < count) {
      *value = Be32(table.at + 8 * run->entry + 4);
      return true;
    }
    run->first += count;
    ++run->entry;
  }
  return false;
}

uint32_t MP4Reader::SampleDuration(Track& t, uint32_t n) {
  uint32_t delta = 0;
  return RunValue(t.stts, &t.sttsRun, n, &delta) ? delta : 0;
}

int64_t MP4Reader::SampleCtsOffset(Track& t, uint32_t n) {
  uint32_t offset = 0;
  if (!RunValue(t.ctts, &t.cttsRun, n, &offset)) return 0;
  // Version 1 offsets are signed, so 0xFFFFFFFF is -1 there but 4294967295 in version 0.
  return t.ctts.version == 1 ? static_cast<int32_t>(offset) : int64_t{offset};
}

// Finds the chunk that holds sample n, then adds up the sizes of the samples before it there. With
// stsc entries (1, 3) and (3, 2) and 4 chunks, samples 1 to 6 lie in chunks 1 and 2; sample 8 is
// the second in chunk 3, at that chunk's offset plus the size of sample 7. Returns -1 when the
// tables give no place.
int64_t MP4Reader::SampleOffset(Track& t, uint32_t n) {
  Track::Run& r = t.stscRun;
  if (n < r.first) r = Track::Run{};
  while (r.entry < t.stsc.count) {
    const uint32_t firstChunk = Be32(t.stsc.at + 12 * r.entry);
    const uint32_t perChunk = Be32(t.stsc.at + 12 * r.entry + 4);
    const uint64_t nextChunk =
        r.entry + 1 < t.stsc.count ? Be32(t.stsc.at + 12 * (r.entry + 1)) : uint64_t{t.stco.count} + 1;
    // Entries that do not ascend count as no chunks, where a plain subtraction would wrap to a
    // huge number.
    const uint64_t chunks = nextChunk > firstChunk ? nextChunk - firstChunk : 0;
    const uint64_t samples = chunks * perChunk;
    // A match means samples is above 0, so perChunk is too and can be divided by.
    if (n - r.first < samples) {
      const uint64_t inEntry = n - r.first;
      const uint64_t chunk = firstChunk + inEntry / perChunk;
      if (chunk == 0 || chunk > t.stco.count) return -1;
      const auto chunkFirst = static_cast<uint32_t>(r.first + inEntry / perChunk * perChunk);
      uint32_t from = chunkFirst;
      int64_t offset = ChunkOffset(t, static_cast<uint32_t>(chunk));
      // A walk through one chunk goes on from the sample before.
      if (t.offsetChunkFirst == chunkFirst && t.offsetSample >= chunkFirst && t.offsetSample <= n) {
        from = t.offsetSample;
        offset = t.offsetValue;
      }
      // In forward reading the remembered offset leaves one size to add.
      for (; from < n; ++from) offset += SampleSize(t, from);
      t.offsetChunkFirst = chunkFirst;
      t.offsetSample = n;
      t.offsetValue = offset;
      return offset;
    }
    // Sample numbers are 32 bits wide; a run that would wrap first is refused.
    if (samples > UINT32_MAX - r.first) return -1;
    r.first += static_cast<uint32_t>(samples);
    ++r.entry;
  }
  return -1;
}

uint32_t MP4Reader::SyncSampleAtOrAfter(Track& t, uint32_t n) {
  // Without a sync-sample table every sample is one.
  if (!t.stss.present) return n;
  // Starts at the entry found last time and moves back or forward from there, which relies on
  // ascending entries. The result 0 means no further sync sample, as numbers start at 1.
  uint32_t i = std::min(t.stssAt, t.stss.count);
  while (i > 0 && Be32(t.stss.at + 4 * (i - 1)) >= n) --i;
  while (i < t.stss.count && Be32(t.stss.at + 4 * i) < n) ++i;
  t.stssAt = i;
  return i < t.stss.count ? Be32(t.stss.at + 4 * i) : 0;
}

int64_t MP4Reader::ToMovie(const Track& t, int64_t value) const {
  // The product is taken in 128 bits because 64 could overflow. 9000 at a timescale of 90000
  // becomes 100 in a movie timescale of 1000. CheckTracks has refused timescales of 0.
  return static_cast<int64_t>(static_cast<__int128>(value) * movieTimescale_ / t.timescale);
}

int MP4Reader::StartOffset() {
  if (video_ == nullptr && audio_ == nullptr) return kStepNoQueue;
  int64_t start = -1;
  for (int i : {videoTrack_, audioTrack_}) {
    if (!HasSamples(i)) continue;
    Track& t = tracks_[static_cast<size_t>(i)];
    // NextSample and HasSamples rely on nextOffset, so it is set for both tracks before the first
    // seek, which goes to the lower of the two.
    t.nextOffset = SampleOffset(t, 1);
    if (t.nextOffset < 0) return kStepFailed;
    start = start < 0 ? t.nextOffset : std::min(start, t.nextOffset);
  }
  // Set before the early return, so that a file without deliverable samples goes on to NextSample
  // and ends there.
  state_ = kSamples;
  if (start < 0) return kStepContinue;
  requested_ = start;
  base_ = start;
  input_->Reset();
  return kStepSeek;
}

int MP4Reader::NextSample() {
  if (videoTrack_ < 0 && audioTrack_ < 0) return kStepFailed;
  // A sample begun in an earlier step is finished first, since its bytes are the next in the
  // queue.
  if (sampleTrack_ >= 0) return Deliver(sampleTrack_, sampleDistance_);
  const bool video = HasSamples(videoTrack_);
  const bool audio = HasSamples(audioTrack_);
  if (!video && !audio) {
    if (fileEnd_ != INT64_MAX) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] the input ended at byte %lld: the samples after it are missing",
                      static_cast<void*>(this), static_cast<long long>(fileEnd_));
    }
    return kStepEnd;
  }
  const int64_t position = Position();
  int chosen = video ? videoTrack_ : audioTrack_;
  bool byLead = false;
  if (video && audio) {
    Track& v = tracks_[static_cast<size_t>(videoTrack_)];
    Track& a = tracks_[static_cast<size_t>(audioTrack_)];
    // Estimates how far each track gets with its next sample, in movie time, so movieTimescale_ is
    // one second.
    const int64_t leadV = v.lastTimestamp + ToMovie(v, SampleDuration(v, v.next));
    const int64_t leadA = a.lastTimestamp + ToMovie(a, SampleDuration(a, a.next));
    const int64_t second = movieTimescale_;
    // File order wins unless that track would lead by more than a second: at a timescale of 1000,
    // video at 3500 against audio at 2400 leads by 1100, so audio is taken.
    if (v.nextOffset == position) {
      byLead = leadV - leadA > second;
      chosen = byLead ? audioTrack_ : videoTrack_;
    } else if (a.nextOffset == position) {
      byLead = leadA - leadV > second;
      chosen = byLead ? videoTrack_ : audioTrack_;
    } else {
      const bool videoFirst = v.nextOffset < a.nextOffset;
      const int first = videoFirst ? videoTrack_ : audioTrack_;
      const int other = videoFirst ? audioTrack_ : videoTrack_;
      const int64_t firstLead = videoFirst ? leadV : leadA;
      const int64_t otherLead = videoFirst ? leadA : leadV;
      // When both samples lie ahead, the nearer one is taken without looking at the lead; when the
      // lower one lies behind, a move is due anyway and the lead decides.
      if ((videoFirst ? v.nextOffset : a.nextOffset) > position) {
        chosen = first;
      } else {
        byLead = firstLead - otherLead > second;
        chosen = byLead ? other : first;
      }
    }
  }
  Track& t = tracks_[static_cast<size_t>(chosen)];
  // Checked before anything changes, so the same choice can be made again once the queue has room.
  if (QueueOf(chosen)->Size() > kMaxQueued) return kStepQueueFull;
  const int64_t distance = t.nextOffset - position;
  if (distance == 0) return Deliver(chosen, 0);
  // If the lagging track's sample is already wholly buffered, it is copied from ahead without
  // consuming input, which leaves the position at the other track's sample and saves two seeks.
  if (byLead && distance > 0 && distance + SampleSize(t, t.next) <= input_->Size()) return Deliver(chosen, distance);
  if (distance < 0 || distance > kSeekDistance) {
    requested_ = t.nextOffset;
    base_ = requested_;
    input_->Reset();
    return kStepSeek;
  }
  skip_ = distance;
  state_ = kSkipToSample;
  return kStepContinue;
}

// Moves one sample into its queue, over several calls if the input or the queue runs short. The
// sample fields keep the progress, and sampleTrack_ tells the next call to go on with it.
int MP4Reader::Deliver(int index, int64_t distance) {
  Track& t = tracks_[static_cast<size_t>(index)];
  ESBufferQueue* q = QueueOf(index);
  const bool isVideo = index == videoTrack_;
  if (sampleTrack_ < 0) {
    const uint32_t size = SampleSize(t, t.next);
    if (size > kMaxSampleBytes) return kStepFailed;
    if (!t.firstSent) {
      q->SetClockRate(static_cast<int>(std::min<uint32_t>(movieTimescale_, INT32_MAX)));
      q->SetCodecId(t.codec);
      // The codec frame must come before the first sample. firstSent is set only after it is
      // queued, so a full queue makes the next call try again.
      if (!q->PushFrame(controlFrame(ESBufferFrame::kCodecChange, t.codec))) return kStepQueueFull;
      t.firstSent = true;
    }
    if (size == 0) {
      // Nothing to decode: neither parameter sets nor an ADTS header alone.
      t.decodeTime += SampleDuration(t, t.next);
      ++t.next;
      if (t.next <= t.stsz.count) {
        t.nextOffset = SampleOffset(t, t.next);
        if (t.nextOffset < 0) return kStepFailed;
      }
      return kStepContinue;
    }
    // Audio and MJPEG samples count as key frames; other video does when the sync table lists this
    // very sample or is missing.
    const bool key = !isVideo || t.codec == kCodecMJPEG || SyncSampleAtOrAfter(t, t.next) == t.next;
    // Holds three start codes and the largest sets; ParseAvcC and ParseHvcC keep nothing longer,
    // so the copies below fit.
    uint8_t prefix[3 * 4 + kMaxVps + kMaxSps + kMaxPps];
    int length = 0;
    if (isVideo && key && prefix_ && (t.codec == kCodecH264 || t.codec == kCodecH265)) {
      const std::vector<uint8_t>* sets[] = {t.codec == kCodecH265 ? &t.vps : nullptr, &t.sps, &t.pps};
      for (const std::vector<uint8_t>* s : sets) {
        if (s == nullptr || s->empty()) continue;
        const uint8_t startCode[] = {0, 0, 0, 1};
        std::memcpy(prefix + length, startCode, 4);
        std::memcpy(prefix + length + 4, s->data(), s->size());
        length += 4 + static_cast<int>(s->size());
      }
    } else if (!isVideo && t.codec == kCodecAAC) {
      // AAC samples in MP4 have no ADTS header, so a 7-byte one is made for each.
      if (!codec::makeAdtsHeader(1, static_cast<int>(size), codec::aacSampleRateFromIndex(t.rateIndex), t.channels,
                                 prefix)) {
        return kStepFailed;
      }
      length = 7;
    }
    // Comes before sampleTrack_ is set, so after a full queue the whole preparation runs again.
    if (length > 0 && !q->Append(prefix, length, true)) return kStepQueueFull;
    sampleTrack_ = index;
    sampleNeeded_ = size;
    sampleCollected_ = 0;
    samplePrefix_ = length;
    sampleKey_ = key;
    sampleDistance_ = distance;
  }
  while (sampleCollected_ < sampleNeeded_) {
    // At distance 0 the bytes are consumed as they are copied, so the next one is at the front.
    // Otherwise nothing is consumed, and the read place moves on with sampleCollected_.
    const int from = static_cast<int>(distance) + (distance > 0 ? static_cast<int>(sampleCollected_) : 0);
    const int available = input_->Size() - from;
    if (available <= 0) return kStepNeedData;
    // The ring may wrap inside a sample, so a copy stops at its edge and the loop takes the rest.
    const int n =
        std::min({static_cast<int>(sampleNeeded_ - sampleCollected_), available, input_->ContiguousSize(from)});
    // A prefix has already opened the frame, so sample bytes open one only when there is none.
    const bool first = samplePrefix_ == 0 && sampleCollected_ == 0;
    if (!q->Append(input_->ReadPointer(from), n, first)) return kStepQueueFull;
    if (distance == 0) input_->Consume(n);
    sampleCollected_ += static_cast<uint32_t>(n);
  }
  sampleTrack_ = -1;
  const uint32_t duration = SampleDuration(t, t.next);
  if (samplePrefix_ + sampleNeeded_ > 0) {
    // The prefix already has start codes, so the conversion begins behind it.
    uint8_t* sample = q->BackData() + samplePrefix_;
    const bool startCode = sampleNeeded_ >= 4 && sample[0] == 0 && sample[1] == 0 && sample[2] == 0 && sample[3] == 1;
    if (isVideo && (t.codec == kCodecH264 || t.codec == kCodecH265) && !startCode) {
      lengthPrefixToStartCodes(sample, sampleNeeded_);
    }
    ESBufferFrame header;
    header.SetKind(ESBufferFrame::kKindMedia);
    header.SetKeyFrame(sampleKey_);
    // With timescales 90000 and 1000, decode time 9000, composition offset 3000 and an empty edit
    // of 40, dts is 100 + 40 = 140 and pts is 133 + 40 = 173. The composition offset is in track
    // units, so it is added before the conversion.
    header.dts = ToMovie(t, t.decodeTime) + t.emptyEdit;
    header.pts = ToMovie(t, t.decodeTime + SampleCtsOffset(t, t.next)) + t.emptyEdit;
    t.lastTimestamp = header.dts;
    q->SetTailInfo(header);
    if (isVideo) {
      codec::splitAccessUnits(1, q->BackLength(), t.codec, q);
    } else {
      codec::splitAdtsFrames(q->BackLength(), t.codec, q);
    }
  }
  t.decodeTime += duration;
  ++t.next;
  // No offset is looked up after the last sample, where the tables would give -1 and turn a normal
  // end into a failure.
  if (t.next <= t.stsz.count) {
    t.nextOffset = SampleOffset(t, t.next);
    if (t.nextOffset < 0) return kStepFailed;
  }
  return isVideo ? kStepVideo : kStepAudio;
}

// Changes a result only when the reader wants data and the input has ended. If it ends at 5000, a
// video sample of 300 bytes at 4900 ends the video, while an audio sample of 200 bytes at 4000 can
// still be delivered after a seek.
int MP4Reader::InputEnded(int rc) {
  if (rc != kStepNeedData || !inputEnded_) return rc;
  if (state_ != kSamples && state_ != kSkipToSample) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] the input ended at byte %lld, before a whole moov",
                    static_cast<void*>(this), static_cast<long long>(Position() + input_->Size()));
    state_ = kFailed;
    return kStepFailed;
  }
  // Cut short: the track that needed these bytes has ended; the sample cut
  // in two leaves nothing behind.
  fileEnd_ = std::min(fileEnd_, Position() + input_->Size());
  if (sampleTrack_ >= 0) {
    if (ESBufferQueue* q = QueueOf(sampleTrack_)) q->DiscardIncomplete();
    sampleTrack_ = -1;
  }
  state_ = kSamples;
  return kStepContinue;
}

int MP4Reader::Step() { return InputEnded(StepOnce()); }

int MP4Reader::StepOnce() {
  if (!input_) return kStepNoInput;
  switch (state_) {
    case kHeader:
      return TopBoxHeader();
    case kSkip:
    case kSkipToSample: {
      // A skip can be longer than what is buffered, so skip_ keeps the remainder for later steps.
      const int n = static_cast<int>(std::min<int64_t>(skip_, input_->Size()));
      if (n > 0) input_->Consume(n);
      skip_ -= n;
      if (skip_ > 0) return kStepNeedData;
      state_ = state_ == kSkip ? kHeader : kSamples;
      return kStepContinue;
    }
    case kMoovLoad: {
      // The moov may be larger than the input buffer, so it is gathered piece by piece and the
      // buffer freed as it goes.
      const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(moov_.size()) - moovFill_, input_->Size()));
      if (n > 0) {
        input_->Peek(0, n, moov_.data() + moovFill_);
        input_->Consume(n);
        moovFill_ += static_cast<uint32_t>(n);
      }
      if (moovFill_ < moov_.size()) return kStepNeedData;
      state_ = kMoovParse;
      return kStepContinue;
    }
    case kMoovParse:
      if (!ParseMoov()) return kStepFailed;
      moovComplete_ = true;
      state_ = kStart;
      return kStepMoov;
    case kStart:
      return StartOffset();
    case kSamples: {
      const int rc = NextSample();
      // The end is kept as a state, so further steps report it again.
      if (rc == kStepEnd) state_ = kDone;
      return rc;
    }
    case kDone:
      return kStepEnd;
    case kFailed:
      return kStepFailed;
  }
  return kStepFailed;
}

MP4StreamDemux::MP4StreamDemux(StatusListener* listener) : Demux(listener) {}

void MP4StreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { reader_.SetInput(std::move(buffer)); }

void MP4StreamDemux::SetOutputQueues(int /*channel*/, ESBufferQueue* video, ESBufferQueue* audio) {
  reader_.SetQueues(video, audio);
}

// The position is ignored: the reader goes on from the offset of its own last request, so the
// input must be refilled from there.
void MP4StreamDemux::Reset(int64_t /*position*/) { reader_.Restart(); }

void MP4StreamDemux::GetStreamInfo(int /*channel*/, MediaInfo* out) {
  if (out == nullptr) return;
  // -1 means no video track; without an audio track the audio fields stay as the caller set them.
  out->videoCodec = reader_.VideoTrack() >= 0 ? reader_.track(reader_.VideoTrack()).codec : -1;
  if (reader_.AudioTrack() >= 0) {
    const MP4Reader::Track& a = reader_.track(reader_.AudioTrack());
    out->audio.codec = a.codec;
    out->audio.sampleRate = codec::aacSampleRateFromIndex(a.rateIndex);
    out->audio.channels = a.channels;
    out->audio.bitsPerSample = 16;
  }
}

int MP4StreamDemux::Process() {
  while (true) {
    // Taken before the step, because the step that parses the moov sets it; the stream is thus
    // reported once.
    const bool moovComplete = reader_.MoovComplete();
    const int rc = reader_.Step();
    switch (rc) {
      case MP4Reader::kStepContinue:
      case MP4Reader::kStepVideo:
      case MP4Reader::kStepAudio:
        break;
      case MP4Reader::kStepMoov:
        if (!moovComplete) {
          ReportChannel(1, kAdded);
          // Returning here lets the caller set the output queues before the first sample is looked
          // for.
          return kStreamReported;
        }
        break;
      case MP4Reader::kStepSeek:
        // The listener learns the offset before the caller sees the result and refills the input.
        if (listener_ != nullptr) listener_->OnInputSeek(reader_.RequestedOffset());
        return kSeekInput;
      case MP4Reader::kStepEnd:
        return ReportEnd();
      case MP4Reader::kStepFailed:
        return ReportFatal();
      case MP4Reader::kStepNoQueue:
        // Once the moov is parsed, a step without queues is fatal, so they must be set before the
        // next call.
        return moovComplete ? ReportFatal() : kWait;
      default:
        // Missing data, a full queue and a missing input end up here; calling again goes on from
        // the kept state.
        return kWait;
    }
  }
}

}  // namespace vmedia::demux
