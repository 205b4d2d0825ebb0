// DataSourceAudio: the source of talk audio. It captures PCM from the
// microphone (captureKind 0) or from what the machine plays (1) with an
// AudioRecord and writes every block as a decoded audio frame straight into
// its program's audio frame queue: no demultiplexer or decoder is involved.
// Its data id is always the talk instance's.
//
// Threads: the engine's stepping thread calls the DataSource operations.
// OnData and OnError run on the recorder's capture thread: OnData only
// writes into the frame queue (the single producer), OnError only latches
// the code and wakes the engine, whose Step handles it. A latched error is
// never lost, whatever else waits.
// Ownership: the source owns its recorder; the frame queue is shared with
// the encode stage.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/audio/audio_record.h"
#include "media/player/data_source.h"

namespace vmedia::player {

class DataSourceAudio : public DataSource, public AudioRecord::Callback {
 public:
  static constexpr int32_t kCaptureMicrophone = 0;
  static constexpr int32_t kCaptureLoopback = 1;

  // audio: codec, sample rate, channels and bits of the talk channel.
  DataSourceAudio(const AudioInfo& audio, int32_t captureKind);
  ~DataSourceAudio() override;

  void SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal) override;
  void SetOutputQueues(int32_t /*programId*/, std::shared_ptr<vutil::container::ESBufferQueue> /*video*/,
                       std::shared_ptr<vutil::container::ESBufferQueue> /*audio*/) override {}
  void SetOutputFrameQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio) override;
  // Announces the one audio stream at once (program 1).
  void SetListener(StatusListener* listener) override;
  // 0, or -2 with OnDataSourceStatus(-1, kErrMediaOperationFailed) when the
  // capture cannot start.
  int32_t Start(const StartParams& params) override;
  int32_t Stop() override;
  int32_t Step() override;
  bool CanSleep() override;
  bool GetStreamInfo(int32_t programId, MediaInfo* out) override;

  // AudioRecord::Callback (the capture thread).
  void OnData(const void* pcm, int32_t length, int64_t pts, int32_t timebase) override;
  void OnError(int32_t code) override;

 private:
  static constexpr int32_t kNoError = INT32_MIN;

  void CreateRecorder();
  void HandleError(int32_t code);

  AudioInfo audio_;
  int32_t captureKind_;
  std::unique_ptr<AudioRecord> recorder_;
  int32_t sampleFormat_ = AudioRecord::kFormatS16;
  std::mutex queueMutex_;
  std::shared_ptr<FrameQueue> frameQueue_;
  // Capture thread only.
  int64_t nextPosition_ = 0;
  int32_t retries_ = 0;
  std::atomic<int32_t> latchedError_{kNoError};
};

}  // namespace vmedia::player
