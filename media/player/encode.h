// Encode: the encoding stage of a data out program (transcoding and talk).
// It takes raw frames from a video and an audio FrameQueue, drives one
// EncoderWrapper per stream (video on the media thread pool, audio right
// here) and writes the encoded frames into two ESBufferQueues that the data
// out's muxer reads. Encoders are made from the first frame of each stream
// and re-made when the video frames change format or size (after a drain)
// or the audio rate or channels change.
//
// Threads: every call on the engine's stepping thread; the stage reports
// through StatusListener on that thread. Ownership: the data out program
// holds it shared; the listener is the engine and is not owned; the queues
// are shared with their producers and consumers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/semaphore.h"
#include "media/formats/bitstream.h"
#include "media/formats/encoder.h"
#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"
#include "media/frame/packet.h"
#include "media/player/audio_rate_converter.h"
#include "media/player/encoder_wrapper.h"

namespace vmedia::player {

// Eleven values in this order, as the engine builds them.
struct EncodeParams {
  int32_t videoCodec = -1;  // -1 none; 100 H.264, 101 H.265
  int32_t unused0 = 0;      // target width (read by the set-up, not the stage)
  int32_t unused1 = 0;      // target height
  int32_t fps = 0;          // <= 0: 25
  int32_t threads = 0;      // <= 0: the encoder chooses
  int32_t quality = 3;      // 0, 1, 2; else the encoder's default
  int32_t audioCodec = -1;  // -1 none; 200 AAC; 209 raw PCM; else an FFmpeg encoder
  int32_t audioOption = -1;
  int32_t sampleRate = 0;  // <= 0: from the first frame
  int32_t channels = 0;    // <= 0: from the first frame
  int32_t audioOption2 = 0;
};

class Encode {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // flag 0: a video frame was taken by the encoder (still in the queue).
    virtual void OnFrameEncoded(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*flag*/, Frame* /*frame*/) {}
    // Both streams have ended.
    virtual void OnEncodeFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*ignored*/) {}
    // At most once every 500 ms.
    virtual void OnAudioLevel(int32_t /*dataId*/, int32_t /*programId*/, float /*level*/) {}
  };

  static constexpr int32_t kCodecH264 = 100;
  static constexpr int32_t kCodecH265 = 101;
  static constexpr int32_t kCodecAAC = 200;
  static constexpr int32_t kCodecRawPcm = 209;

  // Makes the video encoders; replaceable so tests can put in failing or
  // counting ones. Null from either means none could be made.
  struct EncoderFactory {
    using Make = std::function<std::shared_ptr<codec::Encoder>(const codec::VideoInfo& info, int32_t frameFormat,
                                                               int crf, int threads)>;
    Make software;
    // Tried first when hardware encoding is preferred.
    Make hardware;
  };
  // x264 and x265; as hardware, the FFmpeg encoders that take frames from
  // memory (V4L2 memory-to-memory, NVENC), the first that opens.
  static EncoderFactory DefaultFactory();

  explicit Encode(StatusListener* listener = nullptr, bool hardwarePreferred = false);
  Encode(StatusListener* listener, bool hardwarePreferred, EncoderFactory factory);
  virtual ~Encode();
  Encode(const Encode&) = delete;
  Encode& operator=(const Encode&) = delete;

  void SetParams(const EncodeParams& params) { params_ = params; }
  const EncodeParams& params() const { return params_; }
  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) { wake_ = std::move(semaphore); }
  void SetInputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio);
  void SetOutputQueues(std::shared_ptr<vutil::container::ESBufferQueue> video,
                       std::shared_ptr<vutil::container::ESBufferQueue> audio);
  void SetInputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue);
  void SetOutputQueue(bool isAudio, std::shared_ptr<vutil::container::ESBufferQueue> queue);
  void SetCodec(bool isAudio, int32_t codec);
  void SetFakeSlice(bool enable) { fakeSlice_ = enable; }
  // Audio frames at another rate are brought to this one before encoding
  // (a data out asked for a new rate); 0, the default, encodes each frame
  // at its own rate.
  void SetResampleRate(int32_t rate) {
    resampleRate_ = rate;
    if (rate > 0 && !resampler_) resampler_ = std::make_unique<AudioRateConverter>();
  }
  // Audio frames with another channel count are mixed to this one before
  // encoding (a data out asked for it); 0, the default, encodes each frame
  // with its own channels.
  void SetChannelCount(int32_t channels) {
    channelCount_ = channels;
    if (channels > 0 && !resampler_) resampler_ = std::make_unique<AudioRateConverter>();
  }
  bool hardwarePreferred() const { return hardwarePreferred_; }
  // Whether the current video encoder is a hardware one.
  bool hardwareInUse() const { return hardwareInUse_; }
  // Where video tasks run (tests); the media thread pool by default.
  void SetTaskRunner(EncoderWrapper::PushTask pushTask) { pushTask_ = std::move(pushTask); }

  virtual int32_t Step();
  virtual bool IsIdle();
  // No more input: 0 when both streams are finished now, else -2 and
  // OnEncodeFinished follows after the drains.
  virtual int32_t SetInputEnd();

  // The level in dB a block of S16 samples shows: 96 + 20 log10(mean / 65535),
  // 0 for silence.
  static float AudioLevel(const Frame& frame);

  int32_t dataId = -1;
  int32_t stream = -1;

 private:
  struct PtsEntry {
    int64_t pts;
    int64_t extra;
  };

  void StepVideo();
  int32_t StepAudio();
  void CreateVideoEncoder(const Frame& frame);
  void CreateAudioEncoder(const Frame& frame);
  int32_t WriteVideoPacket();
  int32_t WriteAudioPacket();
  // Cuts the tail of PCM-like output into complete 1024-byte slices (pts
  // <= 0: slices timed on from the last), leaving the rest as the tail.
  void SlicePcmTail(int64_t pts);
  // 0 frame ready (in *work), -1 drop it, -2 wait for more input.
  int32_t BringTo1024(Frame** work);
  void DropAudioFrame(Frame* frame);
  void ConvertQueued();
  // After a hardware encoder failed, the next one is software.
  void DropVideoEncoder(bool failed);
  void SendDrainNoMore(bool isAudio);
  void StreamFinished(bool isAudio);
  void MaybeReportFinished();
  void RememberPts(int64_t pts, int64_t extra);
  static bool NearlyFull(const std::shared_ptr<vutil::container::ESBufferQueue>& q);

  StatusListener* listener_ = nullptr;
  bool hardwarePreferred_ = false;
  EncoderFactory factory_;
  bool hardwareInUse_ = false;
  bool hardwareFailed_ = false;
  EncodeParams params_;
  std::shared_ptr<vutil::threads::Semaphore> wake_;
  EncoderWrapper::PushTask pushTask_;
  std::shared_ptr<FrameQueue> videoInput_, audioInput_;
  std::shared_ptr<vutil::container::ESBufferQueue> videoOutput_, audioOutput_;
  std::shared_ptr<EncoderWrapper> videoEncoder_, audioEncoder_;

  Packet videoPacket_;
  bool videoPacketPending_ = false;
  Packet audioPacket_;
  bool audioPacketPending_ = false;
  bool fakeSlice_ = false;
  bool audioDiscontinuity_ = true;
  float audioLevel_ = -1.0f;
  int64_t audioPts_ = 0;
  // The pts of the first frame the current audio encoder took.
  int64_t audioBasePts_ = 0;
  bool audioBaseSet_ = false;
  int64_t lastLevelReportMs_ = -1;
  bool audioClockSet_ = false;
  bool inputEnded_ = false;
  bool videoDrainSent_ = false, audioDrainSent_ = false;
  bool videoFinished_ = false, audioFinished_ = false;
  int videoReconfigState_ = 0;
  int32_t videoFormat_ = -1;
  int videoWidth_ = 0, videoHeight_ = 0;
  std::unique_ptr<Frame> splitPiece_;
  int32_t resampleRate_ = 0;
  int32_t channelCount_ = 0;
  std::unique_ptr<AudioRateConverter> resampler_;
  // Absolute times of the frames given to the video encoder, by pts.
  std::array<PtsEntry, 32> ptsRing_{};
  int ptsRead_ = 0, ptsWrite_ = 0;
};

}  // namespace vmedia::player
