// SimpleStreamDemux: a plain audio stream (G.711, PCM, MP3, ...) cut into
// 1024-byte frames.
//
// With a known sample rate the frames are stamped in the sample rate's clock
// with the sample frames before them: bytes / channels for G.711, bytes /
// (channels x bytes per sample) for PCM, the byte count for other codecs.
// A block the queue's pool cannot take waits in the ring for the next call.
//
// Threads and ownership as for every Demux (demux.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/formats/demux.h"

namespace vmedia::demux {

class SimpleStreamDemux : public Demux {
 public:
  static constexpr int kBlockBytes = 1024;

  // params: taken when its sample rate is above 0; else G.711 gets 8000 Hz,
  // 1 channel, 16 bits, and other codecs no parameters.
  SimpleStreamDemux(StatusListener* listener, int32_t codec, const AudioInfo& params = AudioInfo{});

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  int Process() override;
  // Starts the stream again: a new description, time stamps from 0.
  void Reset(int64_t position) override;
  void SetInputEnd() override;
  void GetStreamInfo(int channel, MediaInfo* out) override;

  const AudioInfo& Params() const { return info_; }

 private:
  // Bytes of one sample frame (all channels), 0 when the time stamps count
  // bytes or are unknown.
  int SampleFrameBytes() const;
  bool SendFirstFrame();

  const int32_t codec_;
  AudioInfo info_;
  int64_t byteCount_ = 0;
  bool infoReported_ = false;
  bool firstFrameSent_ = false;
  bool inputEnded_ = false;
  std::shared_ptr<SystemBuffer> input_;
  ESBufferQueue* queue_ = nullptr;
};

}  // namespace vmedia::demux
