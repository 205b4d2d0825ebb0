// WAVReader and WAVStreamDemux: a RIFF WAVE file arriving in the data
// source's ring, delivered as 20 ms frames of its PCM samples (time stamps
// in milliseconds) into the audio queue. The reader walks the chunks in
// file order, keeps only the fmt chunk, and asks for a seek (OnInputSeek)
// where the input does not continue at the next frame.
//
// Untrusted input: a fmt chunk above kMaxFmtBytes, a byte rate of 0, a block
// align other than channels x bits / 8, or a frame above kMaxFrameBytes is
// refused before anything is allocated for it.
//
// Threads and ownership as for every Demux (demux.h). Pacing reads the
// process clock (foundation/clock.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/formats/demux.h"

namespace vmedia::demux {

class WAVReader {
 public:
  static constexpr int kMaxFmtBytes = 64 * 1024;
  static constexpr int kMaxFrameBytes = 1 << 20;
  static constexpr int kFrameMs = 20;

  // Results of Step.
  enum Step : int {
    kStepContinue = 0,
    kStepFrame = 2,       // a frame was queued
    kStepStreamInfo = 3,  // the data chunk was found; the format is known
    kStepSeek = 4,        // continue the input at RequestedOffset()
    kStepEnd = 5,
    kStepFailed = -1,  // a refused fmt or data chunk
    kStepNoInput = -2,
    kStepNeedData = -3,
    kStepNoQueue = -4,
    kStepQueueFull = -5,
    kStepNotWave = -6,  // not a RIFF WAVE file, or samples that are not PCM
  };

  struct Format {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    int32_t codec = -1;
  };

  void SetInput(std::shared_ptr<SystemBuffer> input) { input_ = std::move(input); }
  void SetQueue(ESBufferQueue* queue) { queue_ = queue; }
  int Step();
  // The ring was refilled from RequestedOffset(): the reader continues there.
  void Restart();
  // No bytes will follow those in the ring (cleared by Restart, since the
  // ring is then refilled from elsewhere). A file cut before its data chunk
  // is refused; one cut inside it ends after the whole samples before the
  // cut, the frame cut in two shortened to them.
  void SetInputEnded() { inputEnded_ = true; }

  const Format& format() const { return format_; }
  bool DataFound() const { return dataFound_; }
  int64_t RequestedOffset() const { return requested_; }
  uint32_t DataSize() const { return dataSize_; }
  int64_t DurationMs() const { return durationMs_; }
  int FrameBytes() const { return frameBytes_; }

 private:
  enum State { kRiff, kChunk, kFmtLoad, kFmtParse, kSkip, kAfterFmt, kFrames, kDone };

  int64_t Position() const { return base_ + input_->Consumed(); }
  bool ParseFmt();
  int StepOnce();
  int ReadFrame();
  int ChunkHeader(bool afterFmt);
  // What a step that needs bytes gives once the input has ended.
  int InputEnded();

  std::shared_ptr<SystemBuffer> input_;
  ESBufferQueue* queue_ = nullptr;
  State state_ = kRiff;
  int64_t base_ = 0;
  int64_t requested_ = 0;
  int64_t skip_ = 0;
  bool fmtSeen_ = false;
  bool dataFound_ = false;
  std::vector<uint8_t> fmt_;
  Format format_;
  uint32_t dataSize_ = 0;
  int64_t dataStart_ = 0;
  int64_t durationMs_ = 0;
  int frameBytes_ = 0;
  int64_t frameCount_ = 0;
  std::vector<uint8_t> frame_;
  int frameLength_ = 0;  // bytes of the current frame
  int collected_ = 0;
  bool needFrame_ = true;
  int64_t frameNumber_ = 0;
  bool firstFrameSent_ = false;
  bool inputEnded_ = false;
  bool lastFrame_ = false;  // the frame being queued is the one cut by the end
};

class WAVStreamDemux : public Demux {
 public:
  // pacing: release a frame only once the process clock has caught up with
  // the audio delivered before it.
  explicit WAVStreamDemux(StatusListener* listener, bool pacing = false);

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  // Stores the audio queue and sets its clock rate to 1000 (milliseconds).
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  int Process() override;
  void Reset(int64_t position) override;
  void SetInputEnd() override { reader_.SetInputEnded(); }
  void GetStreamInfo(int channel, MediaInfo* out) override;
  void ResetPacing() override;
  void GetPacingDelay(int64_t* milliseconds) override;

 private:
  WAVReader reader_;
  ESBufferQueue* queue_ = nullptr;
  const bool pacing_;
  int64_t pacingStart_ = -1;
  int64_t played_ = 0;
};

}  // namespace vmedia::demux
