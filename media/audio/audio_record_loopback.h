// AudioRecordLoopback: what the machine plays, through WASAPI loopback
// capture of the default render endpoint in shared mode. Open accepts only
// the endpoint's own mix format (no conversion); the delivered PCM is then
// interleaved 32-bit float (format 22). The capture thread reads at most one
// packet per turn and sleeps half a packet between turns; each packet goes
// to OnData in pieces of 2048 bytes, the last one shorter, and a packet the
// endpoint marks silent is handed over as zeros of its length.
//
// Threads: see audio_record.h. The capture thread initialises COM for
// itself; its sleep ends early when Stop asks, so Stop never waits out a
// sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "media/audio/audio_record.h"
#include "standins/wasapi/wasapi_loopback.h"

namespace vmedia::player {

class AudioRecordLoopback : public AudioRecord {
 public:
  explicit AudioRecordLoopback(Callback* callback);
  ~AudioRecordLoopback() override;

  int32_t Open(int32_t rate, int32_t channels, int32_t bits) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetSampleFormat() const override { return kFormatFloat; }

 private:
  static constexpr int64_t kBufferDuration = 10000000;  // 100-ns units: one second
  static constexpr int32_t kPieceBytes = 2048;

  void CaptureThread();
  int32_t ReadPackets();
  void ReleaseDevice();

  Callback* const callback_;
  vutil::platform::IMMDeviceEnumerator* enumerator_ = nullptr;
  vutil::platform::IMMDevice* device_ = nullptr;
  vutil::platform::IAudioClient* client_ = nullptr;
  vutil::platform::IAudioCaptureClient* captureClient_ = nullptr;
  vutil::platform::WAVEFORMATEX* mixFormat_ = nullptr;
  int32_t blockAlign_ = 0;
  uint32_t bufferFrames_ = 0;
  uint32_t packetFrames_ = 0;
  vutil::platform::Event readyEvent_{false, false};
  vutil::platform::Event stopEvent_{true, false};
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::vector<uint8_t> silence_;
  // Silent packets are logged when a silent run begins, not per packet.
  bool silentRun_ = false;
};

}  // namespace vmedia::player
