// MP4Reader and MP4StreamDemux: an ISO base media file (MP4, QuickTime)
// arriving in the data source's ring, delivered as video and audio frames
// in file order into the queues of channel 1. Only the moov box is kept;
// the media data is read once, front to back, and where the next sample
// lies elsewhere the reader asks the data source to continue the input at
// that offset (OnInputSeek, Process result kSeekInput).
//
// Video key frames of H.264 and H.265 carry their parameter sets in front
// and every NAL length becomes a start code; AAC frames get an ADTS header,
// so the decoders see self-contained Annex B and ADTS streams. Time stamps
// are in the movie's timescale, which becomes each queue's clock rate.
//
// Untrusted input: a moov above kMaxMoovBytes is refused before anything
// is allocated for it; box sizes below their header or past their parent,
// table entry counts past their box and descriptor lengths past their box
// refuse the file (kErrDemux). Parameter sets longer than their stores are
// skipped. At most kMaxTracks tracks are read; further ones are logged and
// left out. A fragmented file (a moov with mvex) is refused: its samples lie
// in movie fragments, which are not read.
//
// The end of the input (SetInputEnded, cleared by Restart since the ring is
// then refilled from elsewhere): before the moov is whole the file is
// refused (kErrDemux, no frames); after it, a track whose next sample runs
// past the last byte has ended, the samples of the other track that lie
// before that byte are still delivered, and then the stream ends normally.
// A sample of size 0 gives no frame.
//
// Threads and ownership as for every Demux (demux.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/formats/demux.h"

namespace vmedia::demux {

class MP4Reader {
 public:
  static constexpr int64_t kMaxMoovBytes = int64_t{64} << 20;
  static constexpr int kMaxTracks = 4;
  static constexpr int kMaxSps = 512;
  static constexpr int kMaxPps = 128;
  static constexpr int kMaxVps = 128;

  // Results of Step.
  enum Step : int {
    kStepContinue = 0,
    kStepVideo = 1,  // a video sample was queued
    kStepAudio = 2,  // an audio sample was queued
    kStepSeek = 3,   // continue the input at RequestedOffset()
    kStepMoov = 4,   // the moov was read; the streams are known
    kStepEnd = 5,
    kStepFailed = -1,
    kStepNoInput = -2,
    kStepNeedData = -3,
    kStepNoQueue = -4,
    kStepQueueFull = -5,
  };

  // One sample table inside the moov: where its entries begin and how many.
  struct Table {
    uint32_t at = 0;
    uint32_t count = 0;
    uint32_t version = 0;
    bool present = false;
  };

  struct Track {
    uint32_t timescale = 0;
    uint64_t duration = 0;
    int64_t emptyEdit = 0;  // in the movie timescale
    int32_t width = 0, height = 0;
    Table stts, ctts, stsc, stsz, stco, stss;
    bool co64 = false;
    uint32_t constantSize = 0;  // stsz's sample size; 0: per sample
    // What the sample entry says.
    int32_t codec = -1;
    int rateIndex = -1;
    int channels = 0;
    std::vector<uint8_t> sps, pps, vps;
    // Delivery.
    uint32_t next = 1;  // 1-based sample number
    int64_t nextOffset = 0;
    int64_t decodeTime = 0;     // in the track timescale
    int64_t lastTimestamp = 0;  // in the movie timescale
    bool firstSent = false;
    // Cursors into the tables, so a sequential walk never rereads them.
    struct Run {
      uint32_t entry = 0;
      uint32_t first = 1;  // first sample of the entry
    } sttsRun, cttsRun, stscRun;
    uint32_t stssAt = 0;
    uint32_t offsetSample = 0;  // the sample whose offset was found last
    int64_t offsetValue = 0;
    uint32_t offsetChunkFirst = 0;
  };

  explicit MP4Reader(bool prefixParameterSets = true) : prefix_(prefixParameterSets) {}

  void SetInput(std::shared_ptr<SystemBuffer> input) { input_ = std::move(input); }
  void SetQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    video_ = video;
    audio_ = audio;
  }
  int Step();
  // The ring was refilled from RequestedOffset(): the reader continues there.
  void Restart();
  // No bytes will follow those in the ring.
  void SetInputEnded() { inputEnded_ = true; }

  bool MoovComplete() const { return moovComplete_; }
  int64_t RequestedOffset() const { return requested_; }
  uint32_t MovieTimescale() const { return movieTimescale_; }
  int VideoTrack() const { return videoTrack_; }
  int AudioTrack() const { return audioTrack_; }
  int TrackCount() const { return trackCount_; }
  const Track& track(int i) const { return tracks_[static_cast<size_t>(i)]; }

 private:
  enum State { kHeader, kSkip, kMoovLoad, kMoovParse, kStart, kSamples, kSkipToSample = 7, kDone = 8, kFailed = 9 };
  struct Reader;

  int64_t Position() const { return base_ + input_->Consumed(); }
  int StepOnce();
  int TopBoxHeader();
  bool ParseMoov();
  bool ParseChildren(uint32_t begin, uint32_t end, int depth);
  bool ParseBox(uint32_t kind, uint32_t begin, uint32_t end, int depth);
  bool ParseTable(Table* table, uint32_t begin, uint32_t end, uint32_t entryBytes, bool stsz);
  bool ParseEsds(uint32_t begin, uint32_t end, int depth);
  bool ParseAvcC(uint32_t begin, uint32_t end);
  bool ParseHvcC(uint32_t begin, uint32_t end);
  bool ParseSound(uint32_t begin, uint32_t end, int32_t codec);
  bool CheckTracks();
  Track* Current() { return current_ >= 0 ? &tracks_[static_cast<size_t>(current_)] : nullptr; }
  ESBufferQueue* QueueOf(int track) const { return track == videoTrack_ ? video_ : audio_; }
  bool HasSamples(int track) const;
  int StartOffset();
  int NextSample();
  // What a step that needs bytes gives once the input has ended.
  int InputEnded(int rc);
  int Deliver(int track, int64_t distance);

  uint32_t Be32(uint32_t at) const;
  uint32_t SampleSize(const Track& t, uint32_t n) const;
  int64_t ChunkOffset(const Track& t, uint32_t chunk) const;
  // The second field of the stts or ctts entry of sample n; false past the table.
  bool RunValue(const Table& table, Track::Run* run, uint32_t n, uint32_t* value) const;
  uint32_t SampleDuration(Track& t, uint32_t n);
  int64_t SampleCtsOffset(Track& t, uint32_t n);
  int64_t SampleOffset(Track& t, uint32_t n);
  uint32_t SyncSampleAtOrAfter(Track& t, uint32_t n);
  int64_t ToMovie(const Track& t, int64_t value) const;

  std::shared_ptr<SystemBuffer> input_;
  ESBufferQueue* video_ = nullptr;
  ESBufferQueue* audio_ = nullptr;
  State state_ = kHeader;
  int64_t base_ = 0;
  int64_t requested_ = 0;
  int64_t skip_ = 0;
  std::vector<uint8_t> moov_;
  uint32_t moovFill_ = 0;
  bool moovComplete_ = false;
  uint32_t movieTimescale_ = 0;
  std::array<Track, kMaxTracks> tracks_{};
  int trackCount_ = 0;
  int current_ = -1;
  int videoTrack_ = -1;
  int audioTrack_ = -1;
  bool prefix_;
  bool audioEntry_ = false;  // the sample entry being walked is a sound one
  uint32_t objectType_ = 0;
  uint32_t maxBitRate_ = 0, avgBitRate_ = 0;
  // The sample being delivered.
  int sampleTrack_ = -1;
  uint32_t sampleNeeded_ = 0;
  uint32_t sampleCollected_ = 0;
  int samplePrefix_ = 0;  // bytes in front of the sample in the tail frame
  bool sampleKey_ = false;
  int64_t sampleDistance_ = 0;  // bytes ahead in the ring of a sample read in place
  bool inputEnded_ = false;
  // The file's end as far as an ended input showed it; samples past it are
  // never read.
  int64_t fileEnd_ = INT64_MAX;
};

class MP4StreamDemux : public Demux {
 public:
  explicit MP4StreamDemux(StatusListener* listener);

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  // The channel is ignored: a file has one.
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  int Process() override;
  // The ring now starts at the offset last asked for; the position is not read.
  void Reset(int64_t position) override;
  void SetInputEnd() override { reader_.SetInputEnded(); }
  void GetStreamInfo(int channel, MediaInfo* out) override;

 private:
  MP4Reader reader_;
};

}  // namespace vmedia::demux
