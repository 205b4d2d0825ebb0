// MP4Writer: the format core of MP4StreamMux. It writes the file header and
// then every sample straight into the muxer's sink (inside an mdat box whose
// size is patched at the end), keeps the sample tables in memory, and at
// Finalize builds the moov box from them and writes it behind the media data
// through the file's path.
//
// Samples are copied once, from the queue's block into the sink; per sample
// only a table entry is held. Tables grow as used up to kCapacity entries a
// track, so a short recording holds little.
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

class MP4Writer {
 public:
  static constexpr int kCapacity = 360000;
  static constexpr int64_t kFileLimit = 0x7E000000;
  static constexpr int kMaxNals = 136;

  enum Result : int {
    kVideoDone = 2,
    kAudioDone = 3,
    kConsumed = 0,
    kNoBytes = -1,
    kBadFormat = -3,
    kNoQueues = -4,
    kWaiting = -5,
    kDropped = -6,
    kTableFull = -7,
    kFormatChanged = -8,
    kParameterSetChanged = -9,
    kSinkFull = -11,
    kSizeLimit = -12,
  };

  void SetSink(SystemBuffer* sink) { sink_ = sink; }
  void SetQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    videoQueue_ = video;
    audioQueue_ = audio;
  }
  void ConfigureMedia(const MediaInfo& info);
  // The file header into the sink; false when the sink lacks room for it.
  bool WriteHeader();
  bool HeaderWritten() const { return headerWritten_; }
  // At the end of input the one-sided wait for the other queue is skipped,
  // so the last frames of a queue are not left behind.
  void SetInputEnded(bool ended) { inputEnded_ = ended; }
  int WriteNextSample();
  // Builds the moov and writes it and the mdat size into the closed file.
  // When the file is shorter than what was muxed (a full disk), or the moov
  // does not fit, the tables keep only the samples wholly in the file and
  // the file is cut behind them. False when nothing playable is left.
  bool Finalize(const std::string& path);
  // The next file: clears the tables, applies pending changes, writes the
  // header. False when the header does not fit into the sink.
  bool Reopen(bool keepVideoCodec, bool keepAudioCodec);
  void SetSegmentInfo(const std::string& uri, int index);
  bool IsTooShort() const { return !hasContent_; }
  int64_t GetDurationMs();

  // The moov of the current tables, as Finalize writes it (for tests).
  std::vector<uint8_t> BuildMoov();
  int64_t FileBytes() const { return fileBytes_; }

 private:
  struct Sample {
    uint32_t size;
    int64_t pts;
    int64_t dts;
    int64_t offset;
    bool key;
  };
  struct Track {
    std::vector<Sample> samples;
    int clock = 90000;
    int64_t lastPts = 0;
    int64_t ptsOffset = 0;
    bool discontinuity = false;
    bool waitForKey = false;
    int64_t durationTs = 0;
    int64_t durationMs = 0;
    int64_t editDelayMs = 0;
  };
  struct TrackTables;

  // Drops every sample not wholly below file offset end.
  void KeepSamplesBelow(int64_t end);
  int ChooseTrack(ESBufferFrame* video, bool* haveVideo, ESBufferFrame* audio, bool* haveAudio);
  int WriteAudio(ESBufferQueue* queue, const ESBufferFrame& info);
  int WriteVideo(ESBufferQueue* queue, const ESBufferFrame& info);
  int StoreParameterSet(int kind, const uint8_t* nal, int length);
  void AddSample(int track, uint32_t size, const ESBufferFrame& info, bool key);
  bool WriteToSink(const uint8_t* data, int length);
  void AllocateTracks();
  void ClearFile();
  bool ParseVideoSize();
  void BuildTrack(int index, std::vector<uint8_t>* out);
  TrackTables MakeTables(int index);
  void WriteSampleEntry(int index, std::vector<uint8_t>* out);

  SystemBuffer* sink_ = nullptr;
  ESBufferQueue* videoQueue_ = nullptr;
  ESBufferQueue* audioQueue_ = nullptr;

  int32_t videoCodec_ = -1;
  int32_t audioCodec_ = -1;
  int32_t wavInnerCodec_ = -1;
  int32_t pendingVideoCodec_ = -1;
  int32_t pendingAudioCodec_ = -1;
  int32_t pendingWavCodec_ = -1;
  int pendingRateIndex_ = -1;
  int pendingChannels_ = 0;
  int mediaKind_ = -1;
  Track tracks_[2];

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t minSpatialSegmentation_ = 0;
  int32_t chromaFormat_ = 1;
  int32_t bitDepthLuma_ = 0;
  int32_t bitDepthChroma_ = 0;
  // Parameter sets: VPS, SPS, PPS. Stored whole; the last ones of an earlier
  // file stand in for a stream that sends its sets only once.
  std::vector<uint8_t> sets_[3];
  std::vector<uint8_t> carriedSets_[3];

  int sampleRateIndex_ = 11;
  int channels_ = 1;
  int bitsPerSample_ = 16;
  bool aacHeaderSeen_ = false;
  bool wavHeaderSeen_ = false;
  uint32_t maxBitrate_ = 0;
  uint32_t avgBitrate_ = 0;

  std::vector<uint8_t> header_;
  bool headerWritten_ = false;
  uint64_t creationTime_ = 0;
  int64_t fileBytes_ = 0;
  int64_t mdatSizeOffset_ = 0;
  int64_t firstKeyPts_ = -1;
  bool hasContent_ = false;
  bool started_ = false;
  int64_t waitStartMs_ = -1;
  bool waited_ = false;
  bool continuation_ = false;
  int gopLength_ = 0;
  // Bytes of the group of pictures in work and the largest one so far, to
  // cut the file at a key frame before it reaches the size limit.
  int64_t gopBytes_ = 0;
  int64_t largestGopBytes_ = 0;
  int64_t lastDurationMs_ = -1;

  // The NAL table of the frame in work, for a write resumed after a full sink.
  int nalCount_ = 0;
  int nalOffsets_[kMaxNals];
  int nalLengths_[kMaxNals];
  int nalTypes_[kMaxNals];
  int resumeNal_ = -1;
  int resumeBytes_ = -1;
  uint32_t resumeSampleSize_ = 0;

  bool inputEnded_ = false;
  std::string segmentUri_;
  int segmentIndex_ = 0;
};

}  // namespace vmedia::player
