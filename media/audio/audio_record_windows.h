// AudioRecordWindows: the default microphone through DirectSound capture. A
// looping capture buffer of 8 notification blocks (a block is channels x
// 2048 bytes, rounded down to the block align: 64 ms at the default 16 kHz
// mono 16-bit) and a capture thread that waits on the notifications, at most
// 100 ms at a time, while pumping its thread messages. Each block reaches
// OnData as one piece. 31 waits in a row without a notification end the
// capture with OnError(kErrorNoData); a failed read gives
// OnError(kErrorCapture) and capture goes on.
//
// Threads: see audio_record.h. The capture thread initialises COM for
// itself. Stop posts WM_QUIT to it, so it ends without waiting out its
// current wait, then reads what is left once more.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "media/audio/audio_record.h"
#include "standins/dsound/dsound_capture.h"

namespace vmedia::player {

class AudioRecordWindows : public AudioRecord {
 public:
  explicit AudioRecordWindows(Callback* callback);
  ~AudioRecordWindows() override;

  int32_t Open(int32_t rate, int32_t channels, int32_t bits) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetSampleFormat() const override { return kFormatS16; }

  // The opened format and buffer geometry.
  const vutil::platform::WAVEFORMATEX& Format() const { return format_; }
  uint32_t NotifyBytes() const { return notifyBytes_; }
  uint32_t BufferBytes() const { return bufferBytes_; }

 private:
  static constexpr int kNotifications = 8;
  static constexpr int kMaxTimeouts = 30;
  static constexpr uint32_t kWaitMs = 100;

  int32_t OpenDevice(const vutil::platform::Guid& device);
  int32_t CreateBuffer();
  void CaptureThread();
  int32_t ReadBlocks();
  void ReleaseBuffer();

  Callback* const callback_;
  std::thread thread_;
  vutil::platform::IDirectSoundCapture8* capture_ = nullptr;
  vutil::platform::IDirectSoundCaptureBuffer8* buffer_ = nullptr;
  vutil::platform::IDirectSoundNotify* notify_ = nullptr;
  vutil::platform::Guid device_;
  vutil::platform::WAVEFORMATEX format_;
  vutil::platform::DSBPOSITIONNOTIFY positions_[kNotifications];
  vutil::platform::Event notifyEvent_{false, false};
  uint32_t blockBytes_ = 2048;
  uint32_t bufferBytes_ = 0;
  uint32_t readOffset_ = 0;
  uint32_t notifyBytes_ = 0;
  // Written by Stop and by WM_QUIT on the capture thread, read by both.
  std::atomic<bool> started_{false};
  int32_t timeouts_ = 0;
  std::atomic<vutil::platform::ThreadId> threadId_{0};
};

}  // namespace vmedia::player
