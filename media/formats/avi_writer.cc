/*
 * Writes an AVI file whose header and index are known only at the end. Begin reserves a zeroed
 * header area, WriteFrame then picks a stream by time and appends one chunk per unit, and Finalize
 * writes the index behind the chunks and the real header over the zeros. Each completed chunk
 * leaves an Entry, and entries_ and moviSize_ must describe the same bytes, since the offsets come
 * from them. A chunk may span several calls when the sink is full; inChunk_ and chunkDone_ carry
 * it over.
 */
#include "media/formats/avi_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/box_writer.h"
#include "media/formats/codec_id.h"

namespace vmedia::player {
namespace {

using namespace vmedia::codec;  // NOLINT

constexpr const char* kTag = "AVIMux";
constexpr int kAud = 0, kVps = 1, kSps = 2, kPps = 3;
constexpr int kMaxNals = 136;

// Maps a NAL unit type to its slot in sets_, or -1 for units that are not kept, such as slices.
// The slot order is also the order in which WriteChunk puts the sets ahead of a key frame.
int setKindOf(int32_t codec, int type) {
  if (codec == kCodecH264) return type == 9 ? kAud : type == 7 ? kSps : type == 8 ? kPps : -1;
  if (codec == kCodecH265) return type == 35 ? kAud : type == 32 ? kVps : type == 33 ? kSps : type == 34 ? kPps : -1;
  return -1;
}

}  // namespace

void AVIWriter::SetAudioDefaults(int32_t codec) {
  if (codec == kCodecAAC) {
    formatTag_ = 0xFF;
    blockAlign_ = 1536;
  } else if (codec == kCodecG711A || codec == kCodecG711U) {
    formatTag_ = codec == kCodecG711A ? 6 : 7;
    channels_ = 1;
    sampleRate_ = codec == kCodecG711A ? 8000 : 16000;
    blockAlign_ = codec == kCodecG711A ? 1 : 2;
    bitsPerSample_ = codec == kCodecG711A ? 8 : 16;
    bytesPerSecond_ = codec == kCodecG711A ? 8000 : 32000;
  }
}

void AVIWriter::ConfigureMedia(const MediaInfo& info) {
  if (info.videoCodec != -1) videoCodec_ = info.videoCodec;
  if (info.audio.codec != -1 && info.audio.codec != audioCodec_) {
    audioCodec_ = info.audio.codec;
    SetAudioDefaults(audioCodec_);
  }
  if (info.audio.sampleRate > 0) {
    sampleRate_ = info.audio.sampleRate;
    channels_ = info.audio.channels > 0 ? info.audio.channels : channels_;
    bitsPerSample_ = info.audio.bitsPerSample > 0 ? info.audio.bitsPerSample : bitsPerSample_;
    if (audioCodec_ != kCodecAAC) {
      // For example, 2 channels of 16 bits give 4 bytes per sample block, and at 44100 Hz 176400
      // bytes per second. The minimum of 1 covers samples smaller than a byte.
      blockAlign_ = std::max(1, channels_ * bitsPerSample_ / 8);
      bytesPerSecond_ = sampleRate_ * blockAlign_;
    }
  }
  const bool v = info.videoCodec != -1, a = info.audio.codec != -1;
  const int kind = v && a ? 3 : v ? 2 : a ? 1 : 0;
  // 1 is audio only, 2 video only, 3 both. A later call that names both widens the kind, but one
  // that names a single stream does not narrow it.
  if (kind != 0 && (streamKind_ == 0 || kind == 3)) streamKind_ = kind;
}

bool AVIWriter::Begin() {
  if (sink_ == nullptr || sink_->FreeSpace() < kHeaderBytes) return false;
  static const uint8_t kZeros[kHeaderBytes] = {};
  sink_->Write(kZeros, kHeaderBytes);
  begun_ = true;
  return true;
}

int AVIWriter::Choose() {
  ESBufferFrame v, a;
  const bool wantV = streamKind_ == 2 || streamKind_ == 3, wantA = streamKind_ == 1 || streamKind_ == 3;
  const bool haveV = wantV && videoQueue_ != nullptr && videoQueue_->PeekFrontInfo(&v) >= 0;
  const bool haveA = wantA && audioQueue_ != nullptr && audioQueue_->PeekFrontInfo(&a) >= 0;
  if (streamKind_ == 1) return haveA ? 1 : kWaiting;
  // Parameter sets and control units go ahead of any timing decision, so a format change is
  // handled before the media that follows it.
  if (haveA && a.Kind() != ESBufferFrame::kKindMedia) return 1;
  if (haveV && v.Kind() != ESBufferFrame::kKindMedia) return 0;
  if (!started_) {
    if (!haveV) return kWaiting;
    // A file with video has to start at a key frame, so earlier pictures are dropped, one per
    // call.
    if (!v.IsKeyFrame()) {
      videoQueue_->PopFront();
      return kDropped;
    }
    started_ = true;
    firstKeyPts_ = v.pts;
    return 0;
  }
  const int64_t vclock = videoQueue_ != nullptr ? videoQueue_->ClockRate() : 90000;
  const int64_t aclock = audioQueue_ != nullptr ? audioQueue_->ClockRate() : 90000;
  // Times on different clocks are compared by cross-multiplying, without division. Audio at 8000
  // ticks of 8000 Hz is 1 s, a key frame at 180000 ticks of 90000 Hz is 2 s: 720000000 <
  // 1440000000, so that audio is dropped.
  if (haveA && a.pts * vclock < firstKeyPts_ * aclock) {
    audioQueue_->PopFront();
    return kDropped;
  }
  // Equal times favour video. If just one stream has a frame, it is written without waiting for
  // the other.
  if (haveA && haveV) return a.pts * vclock < v.pts * aclock ? 1 : 0;
  if (haveV) return 0;
  if (haveA) return 1;
  return kWaiting;
}

int AVIWriter::WriteFrame() {
  // kDropped and kConsumed are returned after the unit was popped, whereas the two done codes
  // leave it at the front of its queue. kSizeLimit, kRingFull and kParameterSetChanged leave it
  // there too, so that it can open the next file.
  if (videoQueue_ == nullptr && audioQueue_ == nullptr) return kNoQueues;
  int stream;
  if (inChunk_) {
    // An unfinished chunk has to be completed before another stream is chosen, or two chunks would
    // be mixed in the file.
    stream = std::memcmp(chunkHead_.data(), "00dc", 4) == 0 ? 0 : 1;
  } else {
    stream = Choose();
    if (stream < 0) return stream;
  }
  ESBufferQueue* queue = stream == 0 ? videoQueue_ : audioQueue_;
  ESBufferFrame info;
  if (queue == nullptr || queue->PeekFrontInfo(&info) < 0) return kWaiting;
  if (!inChunk_) {
    int32_t& codec = stream == 0 ? videoCodec_ : audioCodec_;
    const int chunks = stream == 0 ? videoChunks_ : audioChunks_;
    if (info.HasCodecChange()) {
      queue->UpdateCodecFromFront();
      const int32_t next = info.CodecId();
      if (next != codec) {
        queue->PopFront();
        // Audio without a chunk in this file can still switch, because the header is written last.
        // Otherwise the new codec stays pending until Reset.
        if (stream == 1 && chunks == 0) {
          codec = next;
          SetAudioDefaults(next);
        } else {
          (stream == 0 ? pendingVideoCodec_ : pendingAudioCodec_) = next;
        }
        return chunks == 0 ? kDropped : kCodecChanged;
      }
    }
    if (info.HasClockRateChange()) queue->UpdateClockRateFromFront();
    if (info.Kind() == ESBufferFrame::kKindControl || codec == -1) {
      // After a loss, pictures that depend on the missing one are skipped until the next key
      // frame.
      if (stream == 0 && info.IsDropped()) waitForKey_ = true;
      queue->PopFront();
      return kConsumed;
    }
    if (stream == 0 && info.IsDropped()) waitForKey_ = true;
    if (stream == 0 && waitForKey_ && info.Kind() == ESBufferFrame::kKindMedia) {
      if (!info.IsKeyFrame()) {
        queue->PopFront();
        return kConsumed;
      }
      waitForKey_ = false;
    }
    // The size is checked at parameter sets only, so that a split falls where the next file can
    // begin with them. The sum includes the index to come, 16 bytes per entry plus its 8-byte
    // head.
    if (stream == 0 && info.Kind() == ESBufferFrame::kKindParameterSet &&
        16LL * static_cast<int64_t>(entries_.size()) + kHeaderBytes + moviSize_ + 8 > kFileLimit) {
      return kSizeLimit;
    }
    if (chunks >= capacity_) return kRingFull;
  }
  return stream == 0 ? WriteVideo(info) : WriteAudio(info);
}

int AVIWriter::StoreSets(const uint8_t* data, int length) {
  int count = 0, offsets[kMaxNals], lengths[kMaxNals], types[kMaxNals];
  const auto split = videoCodec_ == kCodecH264 ? splitH264Nalus : splitH265Nalus;
  // Data that cannot be split is accepted without storing anything.
  if (split(data, length, true, kMaxNals, &count, offsets, lengths, types) != 0) return 0;
  for (int i = 0; i < count; ++i) {
    const int k = setKindOf(videoCodec_, types[i]);
    if (k < 0) continue;
    std::vector<uint8_t>& stored = sets_[k];
    const uint8_t* nal = data + offsets[i];
    // Before the file's first picture a new set replaces the stored one, so
    // a frame that carries two differing sets cannot split without end.
    if (videoChunks_ == 0) stored.clear();
    if (!stored.empty() &&
        (static_cast<int>(stored.size()) != lengths[i] || std::memcmp(stored.data(), nal, stored.size()) != 0)) {
      if (k == kAud) {
        // A delimiter carries the picture type; only its first form is kept.
        continue;
      }
      static const char* const kH264[] = {"[%p] h264 delimiter changed", "", "[%p] h264 sps changed",
                                          "[%p] h264 pps changed"};
      static const char* const kH265[] = {"", "[%p] h265 vps changed", "[%p] h265 sps changed",
                                          "[%p] h265 pps changed"};
      vutil::logPrint(vutil::kLogWarning, kTag, videoCodec_ == kCodecH264 ? kH264[k] : kH265[k],
                      static_cast<const void*>(this));
      return kParameterSetChanged;
    }
    if (stored.empty()) stored.assign(nal, nal + lengths[i]);
  }
  return 0;
}

int AVIWriter::WriteVideo(const ESBufferFrame& info) {
  const uint8_t* data = videoQueue_->FrontData();
  const int length = videoQueue_->FrontLength();
  // These steps belong to the start of a unit; when a chunk is resumed they have already run.
  if (!inChunk_) {
    if (data == nullptr || length <= 0) {
      videoQueue_->PopFront();
      return kConsumed;
    }
    if (StoreSets(data, length) != 0) return kParameterSetChanged;
    // A parameter set unit gets no chunk of its own; WriteChunk repeats the stored sets in front
    // of key frames.
    if (info.Kind() == ESBufferFrame::kKindParameterSet) return kVideoDone;
    if (lastVideoPts_ >= 0 && info.pts > lastVideoPts_) {
      // 3000 ticks at 90000 Hz give 33333 microseconds. Steps backwards and gaps of 10 s or more
      // are ignored, and the last accepted value counts.
      const int64_t us = (info.pts - lastVideoPts_) * 1000000 / std::max(1, videoQueue_->ClockRate());
      if (us > 0 && us < 10000000) microSecPerFrame_ = static_cast<uint32_t>(us);
    }
    lastVideoPts_ = info.pts;
  }
  return WriteChunk("00dc", data, length, info.IsKeyFrame(), info.pts * 1000 / std::max(1, videoQueue_->ClockRate()));
}

int AVIWriter::WriteAudio(const ESBufferFrame& info) {
  const uint8_t* data = audioQueue_->FrontData();
  const int length = audioQueue_->FrontLength();
  if (!inChunk_) {
    if (info.Kind() != ESBufferFrame::kKindMedia || data == nullptr || length <= 0) {
      if (info.Kind() == ESBufferFrame::kKindParameterSet && length >= static_cast<int>(sizeof(AudioInfo))) {
        AudioInfo a;
        std::memcpy(&a, data, sizeof(a));
        // One header describes the whole file, so the format is taken over only before the first
        // audio chunk.
        if (a.sampleRate > 0 && audioChunks_ == 0) {
          sampleRate_ = a.sampleRate;
          if (a.channels > 0) channels_ = a.channels;
        }
        return kAudioDone;
      }
      audioQueue_->PopFront();
      return kConsumed;
    }
    // Reads rate and channels from the ADTS header. Bytes 0x50 and 0x80 at positions 2 and 3 give
    // rate index 4, which is 44100 Hz, and channel configuration 2, whose three bits straddle both
    // bytes.
    if (audioCodec_ == kCodecAAC && !audioFormatSeen_ && length >= 7 && data[0] == 0xFF && data[1] >= 0xF0) {
      sampleRate_ = aacSampleRateFromIndex((data[2] >> 2) & 0x0F);
      channels_ = ((data[2] & 1) << 2) | (data[3] >> 6);
      audioFormatSeen_ = true;
    }
  }
  int skip = 0;
  // Each unit carries its own WAV header. It is parsed again on a resumed chunk too, so that the
  // payload pointer is the same as in the call before.
  if (audioCodec_ == kCodecWavWrapped) {
    WavHeader h;
    if (!parseWavHeader(data, length, &h)) {
      audioQueue_->PopFront();
      return kConsumed;
    }
    if (!audioFormatSeen_) {
      if (h.bitRate / 8 == 0) return kNoByteRate;
      formatTag_ = h.formatTag;
      sampleRate_ = static_cast<int>(h.sampleRate);
      channels_ = h.channels;
      bitsPerSample_ = h.bitsPerSample;
      blockAlign_ = h.blockAlign;
      bytesPerSecond_ = static_cast<int>(h.bitRate / 8);
      audioFormatSeen_ = true;
    }
    skip = 44;
  }
  if (length - skip <= 0) {
    audioQueue_->PopFront();
    return kConsumed;
  }
  // The digits are the stream's position in the header, where video comes first if there is any.
  return WriteChunk(streamKind_ == 1 ? "00wb" : "01wb", data + skip, length - skip, false,
                    info.pts * 1000 / std::max(1, audioQueue_->ClockRate()));
}

int AVIWriter::WriteChunk(const char* id, const uint8_t* payload, int payloadLength, bool key, int64_t ms) {
  const bool video = id[1] == '0' && id[2] == 'd';
  if (!inChunk_) {
    chunkHead_.clear();
    BoxWriter b(&chunkHead_);
    b.Tag(id);
    b.L32(0);
    if (video && key) {
      for (const std::vector<uint8_t>& set : sets_) {
        if (set.empty()) continue;
        b.U32(1);
        b.Bytes(set);
      }
    }
    // The size covers the inserted sets as well as the payload. With 22 bytes of start codes and
    // sets, a payload of 1001 gives 1023; one pad byte makes the chunk even, 1032 bytes with its
    // 8-byte head.
    b.PatchL32(4, static_cast<uint32_t>(chunkHead_.size() - 8 + static_cast<size_t>(payloadLength)));
    inChunk_ = true;
    chunkDone_ = 0;
  }
  const int64_t size = static_cast<int64_t>(chunkHead_.size()) - 8 + payloadLength;
  const int64_t total = 8 + size + (size & 1);
  while (chunkDone_ < total) {
    const int room = sink_ != nullptr ? std::max(sink_->FreeSpace(), 0) : 0;
    // inChunk_ and chunkDone_ stay as they are, so the next call continues at this byte. The unit
    // must remain at the front of its queue until then.
    if (room == 0) return kSinkFull;
    const int64_t head = static_cast<int64_t>(chunkHead_.size());
    int n;
    if (chunkDone_ < head) {
      n = static_cast<int>(std::min<int64_t>(room, head - chunkDone_));
      sink_->Write(chunkHead_.data() + chunkDone_, n);
    } else if (chunkDone_ < head + payloadLength) {
      n = static_cast<int>(std::min<int64_t>(room, head + payloadLength - chunkDone_));
      sink_->Write(payload + (chunkDone_ - head), n);
    } else {
      static const uint8_t kPad = 0;
      n = 1;
      sink_->Write(&kPad, 1);
    }
    chunkDone_ += n;
  }
  // The chunk is recorded only once its last byte is in the sink, so the index lists complete
  // chunks.
  inChunk_ = false;
  Entry e;
  std::memcpy(e.id, id, 4);
  e.size = static_cast<uint32_t>(size);
  e.key = video ? key : true;
  entries_.push_back(e);
  moviSize_ += total;
  lastMs_ = std::max(lastMs_, ms);
  if (video) {
    ++videoChunks_;
    return kVideoDone;
  }
  ++audioChunks_;
  audioBytes_ += size;
  return kAudioDone;
}

std::vector<uint8_t> AVIWriter::BuildIndex() const {
  std::vector<uint8_t> out;
  out.reserve(8 + 16 * entries_.size());
  BoxWriter b(&out);
  b.Tag("idx1");
  b.L32(static_cast<uint32_t>(16 * entries_.size()));
  // Offsets count from the "movi" tag, whose 4 bytes precede the first chunk. If that chunk has
  // size 1023, the second one starts at 4 + 8 + 1023 + 1 = 1036.
  uint32_t offset = 4;
  for (const Entry& e : entries_) {
    b.Tag(e.id);
    b.L32(e.key ? 0x10 : 0);
    b.L32(offset);
    b.L32(e.size);
    offset += e.size + 8 + (e.size & 1);
  }
  return out;
}

std::vector<uint8_t> AVIWriter::BuildHeader() {
  std::vector<uint8_t> out;
  // The empty result makes Finalize fail, so a file without chunks is not completed.
  if (videoChunks_ == 0 && audioChunks_ == 0) return out;
  out.reserve(kHeaderBytes);
  const int kind = videoChunks_ > 0 && audioChunks_ > 0 ? 3 : videoChunks_ > 0 ? 2 : 1;
  const int streams = kind == 3 ? 2 : 1;
  int frameRate = 0;
  if (!sets_[kSps].empty()) {
    std::vector<uint8_t> sps = {0, 0, 0, 1};
    sps.insert(sps.end(), sets_[kSps].begin(), sets_[kSps].end());
    VideoInfo v;
    if (parseFrameResolution(videoCodec_, sps.data(), static_cast<int>(sps.size()), &v)) {
      width_ = v.width;
      height_ = v.height;
      frameRate = v.frameRate;
    }
  }
  if (frameRate <= 0 && microSecPerFrame_ > 0) {
    // Rounds to the nearest whole rate: 33333 microseconds give 1016666 / 33333 = 30. It is used
    // only if the SPS yields no rate.
    frameRate = static_cast<int>((1000000 + microSecPerFrame_ / 2) / microSecPerFrame_);
  }
  if (frameRate <= 0) frameRate = 25;
  const uint32_t usPerFrame = static_cast<uint32_t>(1000000 / frameRate);
  const bool aac = audioCodec_ == kCodecAAC;
  uint32_t audioBytesPerSecond = static_cast<uint32_t>(bytesPerSecond_);
  if (aac && audioChunks_ > 0 && sampleRate_ > 0) {
    // An AAC frame holds 1024 samples, so 375 chunks at 48000 Hz last 8 s, and 128000 bytes make
    // 16000 per second.
    const double seconds = audioChunks_ * 1024.0 / sampleRate_;
    if (seconds > 0) audioBytesPerSecond = static_cast<uint32_t>(static_cast<double>(audioBytes_) / seconds);
  }
  const uint32_t index = static_cast<uint32_t>(16 * entries_.size());
  BoxWriter b(&out);
  b.Tag("RIFF");
  // Counts everything after this field: the rest of the header, the chunks, and the index with its
  // 8-byte head.
  b.L32(static_cast<uint32_t>(28 + 5188 + moviSize_ + index));
  b.Tag("AVI ");
  b.Tag("LIST");
  b.L32(5188);
  b.Tag("hdrl");
  b.Tag("avih");
  b.L32(56);
  b.L32(usPerFrame);
  b.L32(0);
  b.L32(0);
  b.L32(0x910);
  b.L32(static_cast<uint32_t>(videoChunks_));
  b.L32(0);
  b.L32(static_cast<uint32_t>(streams));
  b.L32(0x100000);
  b.L32(static_cast<uint32_t>(width_));
  b.L32(static_cast<uint32_t>(height_));
  b.Zeros(16);
  auto strl = [&](bool video) {
    const int strf = video ? 40 : 18;
    b.Tag("LIST");
    b.L32(2040);
    b.Tag("strl");
    b.Tag("strh");
    b.L32(56);
    b.Tag(video ? "vids" : "auds");
    if (video) {
      b.Tag(videoCodec_ == kCodecH265 ? "hev1" : "H264");
    } else {
      b.L32(0);
    }
    b.L32(0);
    b.L16(0);
    b.L16(0);
    b.L32(0);
    // Scale and rate give the chunk frequency: a video chunk lasts 1 / frameRate seconds, an AAC
    // chunk 1024 / sampleRate.
    b.L32(video ? 1 : aac ? 1024 : 1);
    b.L32(video ? static_cast<uint32_t>(frameRate) : static_cast<uint32_t>(sampleRate_));
    b.L32(0);
    b.L32(static_cast<uint32_t>(video ? videoChunks_ : audioChunks_));
    b.L32(0x100000);
    b.L32(0xFFFFFFFF);
    b.L32(video || aac ? 0 : static_cast<uint32_t>(blockAlign_));
    b.L16(0);
    b.L16(0);
    b.L16(static_cast<uint16_t>(video ? width_ : 0));
    b.L16(static_cast<uint16_t>(video ? height_ : 0));
    b.Tag("strf");
    b.L32(static_cast<uint32_t>(strf));
    if (video) {
      b.L32(40);
      b.L32(static_cast<uint32_t>(width_));
      b.L32(static_cast<uint32_t>(height_));
      b.L16(1);
      b.L16(24);
      b.Tag(videoCodec_ == kCodecH265 ? "hev1" : "H264");
      b.L32(static_cast<uint32_t>(width_ * height_ * 3));
      b.Zeros(16);
    } else {
      b.L16(formatTag_);
      b.L16(static_cast<uint16_t>(channels_));
      b.L32(static_cast<uint32_t>(sampleRate_));
      b.L32(audioBytesPerSecond);
      b.L16(static_cast<uint16_t>(blockAlign_));
      b.L16(static_cast<uint16_t>(aac ? 16 : bitsPerSample_));
      b.L16(0);
    }
    b.Tag("JUNK");
    // Pads each stream list to 2040 bytes whatever its format size, 40 for video or 18 for audio.
    b.L32(static_cast<uint32_t>(2040 - 84 - strf));
    b.Zeros(static_cast<size_t>(2040 - 84 - strf));
  };
  if (kind != 1) strl(true);
  if (kind != 2) strl(false);
  // One stream list takes 2048 bytes with its head, and the larger padding makes up for a missing
  // one. The header therefore has the same length for one and two streams, as the reserved area
  // demands.
  const int junk = streams == 2 ? 1016 : 3064;
  b.Tag("JUNK");
  b.L32(static_cast<uint32_t>(junk));
  b.Zeros(static_cast<size_t>(junk));
  b.Tag("LIST");
  b.L32(static_cast<uint32_t>(moviSize_));
  b.Tag("movi");
  return out;
}

// Recounts the totals from the entries and keeps only chunks that lie wholly before end. For
// chunks of 1032 and 500 bytes and an end 1200 past the header, the first survives and moviSize_
// becomes 1036.
void AVIWriter::KeepChunksBelow(int64_t end) {
  int64_t at = kHeaderBytes;
  size_t kept = 0;
  videoChunks_ = audioChunks_ = 0;
  audioBytes_ = 0;
  for (const Entry& e : entries_) {
    const int64_t total = 8 + static_cast<int64_t>(e.size) + (e.size & 1);
    if (at + total > end) break;
    at += total;
    ++kept;
    if (e.id[2] == 'd') {  // "00dc"
      ++videoChunks_;
    } else {
      ++audioChunks_;
      audioBytes_ += e.size;
    }
  }
  entries_.resize(kept);
  moviSize_ = 4 + at - kHeaderBytes;
}

bool AVIWriter::Finalize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  // Unbuffered, so that a full disk shows at the write that hits it.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const int fd = fileno(file);
  struct stat st {};
  // After a full disk the file holds less than was muxed: header and index
  // may only count the chunks that reached it.
  if (fstat(fd, &st) == 0 && st.st_size < kHeaderBytes + moviSize_ - 4) KeepChunksBelow(st.st_size);
  bool ok = false;
  std::vector<uint8_t> index;
  for (;;) {
    const std::vector<uint8_t> header = BuildHeader();
    if (header.size() != static_cast<size_t>(kHeaderBytes)) break;
    index = BuildIndex();
    if (fseeko(file, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
        fseeko(file, kHeaderBytes + moviSize_ - 4, SEEK_SET) == 0 &&
        std::fwrite(index.data(), 1, index.size(), file) == index.size()) {
      ok = true;
      break;
    }
    // No room for the index: give up tail chunks worth its size.
    std::clearerr(file);
    const int64_t before = moviSize_;
    KeepChunksBelow(kHeaderBytes + moviSize_ - 4 - static_cast<int64_t>(index.size()) - 4096);
    // Truncating releases the space for the next attempt. The loop ends once nothing more can be
    // given up, so it cannot run forever.
    if (moviSize_ >= before || entries_.empty() || ftruncate(fd, kHeaderBytes + moviSize_ - 4) != 0) break;
  }
  const int64_t end = kHeaderBytes + moviSize_ - 4 + static_cast<int64_t>(index.size());
  // Removes bytes left behind the index, so that the file ends where the RIFF size says.
  if (ok && fstat(fd, &st) == 0 && st.st_size > end) ok = ftruncate(fd, end) == 0;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

void AVIWriter::Reset(bool keepVideoCodec, bool keepAudioCodec) {
  for (auto& s : sets_) s.clear();
  entries_.clear();
  videoChunks_ = audioChunks_ = 0;
  audioBytes_ = 0;
  moviSize_ = 4;
  begun_ = false;
  started_ = false;
  firstKeyPts_ = -1;
  waitForKey_ = false;
  lastVideoPts_ = -1;
  inChunk_ = false;
  // A kept codec wins over the pending one, which is forgotten either way.
  if (pendingVideoCodec_ != -1 && !keepVideoCodec) videoCodec_ = pendingVideoCodec_;
  if (pendingAudioCodec_ != -1 && !keepAudioCodec) {
    audioCodec_ = pendingAudioCodec_;
    SetAudioDefaults(audioCodec_);
  }
  pendingVideoCodec_ = pendingAudioCodec_ = -1;
}

}  // namespace vmedia::player
