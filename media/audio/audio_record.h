// AudioRecord: the capture interface behind the engine's audio data source,
// which feeds talk or a recording with PCM from the machine. Two recorders
// implement it: AudioRecordWindows (the default microphone) and
// AudioRecordLoopback (what the machine plays).
//
// The owner constructs a recorder with its Callback (not owned; it must
// outlive the recorder), calls Open with the wanted rate, channel count and
// sample size, then Start and later Stop, all on one thread. The recorder
// hands every captured piece of PCM to OnData on its own capture thread,
// without time stamps (pts and timebase -1: the receiver stamps on
// arrival); the bytes are valid only during the call. OnError also runs on
// the capture thread; after an error that ends capture nothing more is
// delivered until Stop.
#pragma once

#include <cstdint>

namespace vmedia::player {

class AudioRecord {
 public:
  // Codes handed to OnError.
  static constexpr int32_t kErrorLoopbackRead = -1;
  static constexpr int32_t kErrorCapture = -3;
  static constexpr int32_t kErrorNoData = -4;

  // Own audio format codes of the delivered PCM.
  static constexpr int32_t kFormatS16 = 20;
  static constexpr int32_t kFormatFloat = 22;

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnData(const void* pcm, int32_t length, int64_t pts, int32_t timebase) = 0;
    virtual void OnError(int32_t code) = 0;
  };

  AudioRecord() = default;
  virtual ~AudioRecord() = default;
  AudioRecord(const AudioRecord&) = delete;
  AudioRecord& operator=(const AudioRecord&) = delete;

  // 0, or -1.
  virtual int32_t Open(int32_t rate, int32_t channels, int32_t bits) = 0;
  // 0, or -1 (also when already started).
  virtual int32_t Start() = 0;
  // 0, or -1 when not started.
  virtual int32_t Stop() = 0;
  virtual int32_t GetSampleFormat() const { return kFormatS16; }
};

}  // namespace vmedia::player
