// AudioProcessor: the base of the seven audio processors. It follows the
// input's sample rate, gathers fixed-length blocks of interleaved signed
// 16-bit PCM out of the queued frames (resampling on the fly when the
// processor cannot run at the input's rate) and gives each produced frame
// the properties and time stamp of the first sample of its block.
//
// Called only from the thread that runs the chain (see processor.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/processor.h"
#include "media/audio/resampler.h"

namespace vmedia::avprocess {

// The algorithm version every audio processor reads once at construction
// from the process-wide provider; nothing sets it, so it is 0.
int32_t getAudioAlgorithmVersion();

class AudioProcessor : public Processor {
 public:
  AudioProcessor();
  ~AudioProcessor() override;

  bool IsVideo() const override { return false; }
  // Also forgets the consumed part of the head frame.
  void Flush() override;
  // After the input has ended, kProcessNeedMore means finished only when no
  // whole block is left queued: a processor whose output was full still has
  // work, and dropping it would lose that audio.
  bool IsEndStatus(int32_t status) const override {
    return status == kProcessFailed || (status == kProcessNeedMore && !BlockQueued());
  }
  // Whether the main input holds at least one whole block.
  bool BlockQueued() const;

  // Recomputes frameLength for rate and reallocates the block buffers.
  virtual void AllocWorkBuffer(int32_t rate);
  // False when the processor runs at inputRate itself; true, with the rate
  // it runs at in *chosen, when the input must be resampled.
  virtual bool NeedResample(int32_t inputRate, int32_t* chosen);

  int32_t SampleRate() const { return sampleRate_; }
  int32_t FrameLength() const { return frameLength_; }
  int32_t OutputSampleRate() const { return outputSampleRate_; }
  // Written by the owner of the chain whenever it has a positive output rate.
  void SetOutputSampleRate(int32_t rate) { outputSampleRate_ = rate; }
  // Bytes of the main input's head frame already consumed.
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  int32_t AlgorithmVersion() const { return algorithmVersion_; }

  // Reads bytes of PCM from queue at *position into destination (see the
  // .cc for the rules). mode 1: the input that drives the rate; mode 2: an
  // input that follows it. Results: kProcessDone, kProcessRateChanged,
  // kProcessFailed (a bad frame, dropped; or a block too large to gather),
  // kProcessNeedMore (too little queued; nothing consumed).
  int32_t ReadSamples(FrameQueue* queue, int32_t* position, int32_t bytes, int16_t* destination, int mode);

 protected:
  // Copies the block's properties, rate, channel layout and time stamp into
  // a produced frame.
  void SetOutputProperties(Frame& output) const;
  // A frame of bytes bytes at the tail of the output queue, or null.
  Frame* ReserveOutput(int32_t bytes);
  // Calls the frame callback (when callCallback), commits and notifies.
  void CommitOutput(Frame* frame, bool callCallback = true);

  // The common step of every audio processor except AudioAEC: EnsureState,
  // reserve OutputBytes, read one block, RunBlock into the frame, commit.
  int32_t RunCommonStep();
  // Creates the algorithm state when it is missing, rebuilds it (Reinit)
  // when it was made for another rate.
  virtual void EnsureState() {}
  virtual int32_t OutputBytes() const { return frameLength_ * 2; }
  // Runs the algorithm from workBuffer into output (room for OutputBytes);
  // may change the frame's sample count and rate after SetOutputProperties.
  virtual void RunBlock(Frame& output) = 0;

  int32_t algorithmVersion_ = 0;
  int32_t sampleRate_ = 8000;
  int32_t outputSampleRate_ = 0;
  int32_t frameLength_ = 0;
  std::vector<int16_t> workBuffer_;
  Frame templateFrame_;
  int32_t position_ = 0;
  // Sized from the block length and the largest input-to-processing rate
  // ratio (48000 over 8000), so every rate a processor accepts can gather.
  std::vector<int16_t> resampleBuffer_;
  audio::StreamResampler streamResampler_;
};

// A frame's PCM byte size: sample count × channels × 2, or the line size
// when the frame has no count (or a count its buffer does not hold).
int32_t audioFrameBytes(const Frame& frame);

// Moves everything queued in source into destination, the partly consumed
// head frame (position bytes taken) as its remainder; position becomes 0.
// Stops when the destination has no room; what is left stays in source.
void moveQueuedAudio(FrameQueue* source, int32_t* position, FrameQueue* destination);

// A default-constructed processor of an audio type (0 to 6), else an empty
// pointer and an error log. Video processors are constructed directly.
std::shared_ptr<Processor> createProcessor(int32_t type);

}  // namespace vmedia::avprocess
