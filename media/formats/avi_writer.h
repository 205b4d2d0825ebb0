// AVIWriter: the format core of AVIStreamMux. It turns one H.264 or H.265
// video queue and one audio queue (AAC, G.711, or audio in a RIFF WAVE
// wrapper) into a RIFF AVI 1.0 file with an idx1 index: a zeroed 5220-byte
// header area first, then "movi" chunks as frames arrive, and at Finalize the
// real header (written over the zeroed area) and the index (appended).
//
// Each video access unit is one "00dc" chunk (its NAL units in Annex B, the
// stored parameter sets in front of a key frame), so every index entry is
// one chunk and every offset hits a chunk header. Frame records grow as used
// up to the capacity a stream.
//
// Threads: the muxer's thread only. Ownership: queues and sink are borrowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/frame/media_info.h"

namespace vmedia::player {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

class AVIWriter {
 public:
  static constexpr int kHeaderBytes = 5220;
  static constexpr int kDefaultCapacity = 800000;
  static constexpr int64_t kFileLimit = 0x3FFFFFFF;

  enum Result : int {
    kVideoDone = 2,
    kAudioDone = 3,
    kConsumed = 0,
    kNoByteRate = -3,
    kNoQueues = -4,
    kWaiting = -5,
    kDropped = -6,
    kRingFull = -7,
    kCodecChanged = -8,
    kParameterSetChanged = -9,
    kSinkFull = -11,
    kSizeLimit = -12,
  };

  explicit AVIWriter(int capacity = kDefaultCapacity) : capacity_(capacity > 0 ? capacity : kDefaultCapacity) {}

  void SetSink(SystemBuffer* sink) { sink_ = sink; }
  void SetQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    videoQueue_ = video;
    audioQueue_ = audio;
  }
  void ConfigureMedia(const MediaInfo& info);
  // The zeroed header area into the sink; false when it has no room.
  bool Begin();
  bool Begun() const { return begun_; }
  int WriteFrame();
  // Header over the zeroed area and the index at the end of the closed file.
  // When the file is shorter than what was muxed (a full disk), or the index
  // does not fit, only the leading chunks wholly in the file are counted
  // and the file is cut behind them. False when nothing is left.
  bool Finalize(const std::string& path);
  // The finished 5220-byte header and the idx1 box (for tests and Finalize);
  // the header is empty when no stream has chunks.
  std::vector<uint8_t> BuildHeader();
  std::vector<uint8_t> BuildIndex() const;
  // Clears everything of the file and applies codec changes for the next.
  void Reset(bool keepVideoCodec, bool keepAudioCodec);

  bool IsTooShort() const { return streamKind_ != 1 && videoChunks_ == 0; }
  int64_t GetDurationMs() const { return lastMs_; }

 private:
  struct Entry {
    char id[4];
    uint32_t size;
    bool key;
  };

  // Keeps the leading chunks that lie wholly below file offset end.
  void KeepChunksBelow(int64_t end);
  int Choose();
  int WriteVideo(const ESBufferFrame& info);
  int WriteAudio(const ESBufferFrame& info);
  int StoreSets(const uint8_t* data, int length);
  // Writes the chunk [header, prefix, payload, pad] from the resume point.
  int WriteChunk(const char* id, const uint8_t* payload, int payloadLength, bool key, int64_t ms);
  void SetAudioDefaults(int32_t codec);

  SystemBuffer* sink_ = nullptr;
  ESBufferQueue* videoQueue_ = nullptr;
  ESBufferQueue* audioQueue_ = nullptr;
  const int capacity_;

  int streamKind_ = 0;
  int32_t videoCodec_ = -1;
  int32_t audioCodec_ = -1;
  int32_t pendingVideoCodec_ = -1;
  int32_t pendingAudioCodec_ = -1;
  // Audio format.
  uint16_t formatTag_ = 0;
  int channels_ = 1;
  int sampleRate_ = 8000;
  int bitsPerSample_ = 16;
  int blockAlign_ = 1;
  int bytesPerSecond_ = 8000;
  bool audioFormatSeen_ = false;

  // Delimiter, VPS, SPS, PPS, stored whole.
  std::vector<uint8_t> sets_[4];
  std::vector<Entry> entries_;
  int videoChunks_ = 0;
  int audioChunks_ = 0;
  int64_t audioBytes_ = 0;
  int64_t moviSize_ = 4;
  bool begun_ = false;
  bool started_ = false;
  int64_t firstKeyPts_ = -1;
  bool waitForKey_ = false;
  int64_t lastVideoPts_ = -1;
  uint32_t microSecPerFrame_ = 40000;
  int width_ = 0;
  int height_ = 0;
  int64_t lastMs_ = -1;

  // The chunk in work, for a write resumed after a full sink.
  bool inChunk_ = false;
  std::vector<uint8_t> chunkHead_;  // header and prefix
  int64_t chunkDone_ = 0;
};

}  // namespace vmedia::player
