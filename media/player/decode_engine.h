// DecodeEngine: the decode stage of one program. It takes compressed video
// and audio from the program's two packet queues, feeds one decoder per
// stream (each in a DecoderWrapper), and writes decoded frames into the
// program's frame queues. It follows codec, parameter-set and audio-format
// changes by draining and rebuilding decoders, prefers a hardware H.264
// decoder when the program's render offers a hardware display, and on a live
// stream drops queued video when decoding falls behind.
//
// Threads: every operation runs on the thread that steps the owning engine;
// software video decoding runs on the media thread pool inside its wrapper,
// whose events come back through the wrapper's queue (the engine's wake
// semaphore is posted), so no field here needs a lock.
// Ownership: the engine owns the stage and the queues it hands in (shared);
// the listener is the engine, not owned, and outlives the stage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool_task.h"
#include "media/formats/decoder.h"
#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"
#include "media/frame/media_info.h"
#include "media/player/decoder_wrapper.h"

namespace vmedia::render {
class Display;
}

namespace vmedia::player {

class DecodeEngine {
 public:
  // Implemented by the engine; called on its stepping thread from Step,
  // StartDrain and Flush. A slot a listener does not override ignores the
  // event.
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // Every packet taken from an input queue: sent, skipped or dropped. The
    // packet is still in its queue (popped right after), so a listener may
    // share its block with another queue over the same pool.
    virtual void OnDecodePacket(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/,
                                const vutil::container::ESBufferFrame& /*packet*/) {}
    // Every decoded video frame, just committed to the video output queue.
    virtual void OnDecodedFrame(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/, Frame* /*frame*/) {}
    // A status carried by a video control frame.
    virtual void OnDecodeStatus(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*status*/) {}
    // code 0: both streams drained; -1: a decoder failed for good.
    virtual void OnDecodeFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*code*/) {}
    virtual void OnDecodeStreamEnd(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/) {}
    virtual void OnDecodeFlushed(int32_t /*dataId*/, int32_t /*programId*/) {}
    virtual void OnVideoInfo(int32_t /*dataId*/, int32_t /*programId*/, const MediaInfo* /*info*/) {}
    virtual void OnResetSync(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/, int64_t /*pts*/) {}
    virtual void OnVideoSize(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*width*/, int32_t /*height*/) {}
    // The program's render display for hardware decoding: 0 with out set,
    // -2 not yet (the video render does not exist yet), -1 none.
    virtual int32_t GetRenderDisplay(int32_t /*dataId*/, int32_t /*programId*/,
                                     std::shared_ptr<render::Display>& /*out*/) {
      return -1;
    }
    virtual int32_t OnCodecInfo(int32_t /*dataId*/, int32_t /*programId*/, const MediaInfo* /*info*/) { return 0; }
  };

  // Time is the process clock's steady milliseconds (tests override it).
  // Makes the decoders; replaceable so tests can put in slow or failing
  // ones. Null from either means the decoder could not be made.
  struct DecoderFactory {
    // Software decoder of info.videoCodec (100 H.264, 101 H.265, 102 MJPEG)
    // with the parameter sets (null for MJPEG).
    std::function<std::shared_ptr<codec::Decoder>(const MediaInfo& info, const codec::ParameterSets* sets)> video;
    // Hardware H.264 decoder of the SPS's size on a display; null when it
    // cannot be made (not a DXVA display, no decoder class, no NV12 output).
    std::function<std::shared_ptr<codec::Decoder>(const MediaInfo& info, int32_t width, int32_t height,
                                                  const std::shared_ptr<render::Display>& display)>
        hardware;
    std::function<std::shared_ptr<codec::Decoder>(const AudioInfo& info)> audio;
    // Where software video tasks run; the media pool when empty.
    std::function<int(std::shared_ptr<vutil::threads::ThreadPoolTask>)> pushTask;
  };
  // The FFmpeg decoders, the Media Foundation decoder on a DXVA display
  // and the media pool.
  static DecoderFactory DefaultFactory();

  DecodeEngine(StatusListener* listener, bool hardwareAllowed);
  DecodeEngine(StatusListener* listener, bool hardwareAllowed, DecoderFactory factory);
  ~DecodeEngine();
  DecodeEngine(const DecodeEngine&) = delete;
  DecodeEngine& operator=(const DecodeEngine&) = delete;

  // ---- set-up (before the first Step) ----
  void SetIds(int32_t dataId, int32_t programId) {
    dataId_ = dataId;
    programId_ = programId;
  }
  void SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal) { signal_ = std::move(signal); }
  void ApplyMediaInfo(const MediaInfo& info);
  void SetInputQueues(std::shared_ptr<vutil::container::ESBufferQueue> video,
                      std::shared_ptr<vutil::container::ESBufferQueue> audio);
  // The video queue is marked as fed by a decoder.
  void SetOutputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio);
  void SetInputQueue(bool isAudio, std::shared_ptr<vutil::container::ESBufferQueue> queue);
  void SetOutputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue);
  void SetCodec(bool isAudio, int32_t codec);
  void SetLive(bool live) { live_ = live; }
  void SetAudioOff(bool off) { audioOff_ = off; }
  void SetSpeed(float speed) { speed_ = speed; }

  // ---- running ----
  void Step();
  // 0 when both streams are already finished, else -2 (OnDecodeFinished
  // follows).
  int32_t StartDrain();
  // 0 flushed at once, -2 OnDecodeFlushed follows.
  int32_t Flush();
  bool CanSleep();
  void ReleaseDecoders();

  int64_t GetPosition(bool isAudio);
  int64_t GetNextPts(bool isAudio);
  int32_t GetFrameInterval(bool isAudio) const { return isAudio ? audioPacketMs_ : videoFrameMs_; }

  // ---- observation (tests, the engine's statistics) ----
  bool hardwareInUse() const { return hardwareInUse_; }
  bool waitingForDisplay() const { return waitingForDisplay_; }
  bool waitKeyFrame() const { return waitKeyFrame_; }
  const MediaInfo& mediaInfo() const { return info_; }
  const std::shared_ptr<DecoderWrapper>& videoWrapper() const { return video_; }
  const std::shared_ptr<DecoderWrapper>& audioWrapper() const { return audio_; }
  const std::shared_ptr<DecoderWrapper>& keptHardwareWrapper() const { return keptHardware_; }

  // The H.264 size up to which a hardware decoder is tried.
  static constexpr int32_t kHardwareMaxWidth = 1920;
  static constexpr int32_t kHardwareMaxHeight = 1088;
  // Hardware packets sent without any output before software takes over.
  static constexpr int32_t kHardwareSilentLimit = 5;
  // Queued video frames from which a live stream drops at once.
  static constexpr int32_t kDropAtOnce = 116;
  static constexpr int32_t kPendingSlots = 32;

 private:
  struct PendingEntry {
    bool used = false;
    bool decodeOnly = false;
    uint32_t flags = 0;
    int64_t pts = -1;
    int64_t utcMs = -1;
  };
  struct ParamSet {
    uint8_t data[512] = {};
    int32_t length = 0;
    bool present = false;
  };

  void DropIfTooSlow();
  bool StepAudio();
  void StepVideo();
  int32_t CheckVideoFrame(const vutil::container::ESBufferFrame& frame);
  int32_t OnParameterSet();
  int32_t CreateVideoDecoder(bool tryHardware);
  int32_t CreateHardwareDecoder();
  int32_t SendVideo(const vutil::container::ESBufferFrame& frame);
  void ReceiveVideo();
  void SwitchToSoftware();
  void ReleaseVideo();
  void ReleaseAudio();
  int32_t RebuildAudio();
  int32_t SendAudio(const vutil::container::ESBufferFrame& frame);
  void DrainForEnd(bool isAudio);
  void MarkFinished(bool isAudio);
  void OnWrapperFlushed(int32_t kind);
  void OnWrapperError(int32_t kind);
  std::shared_ptr<DecoderWrapper> MakeWrapper(std::shared_ptr<codec::Decoder> decoder, int32_t kind, bool async);
  void ResetTiming();
  void ReportPacket(bool isAudio, const vutil::container::ESBufferFrame& frame);

  StatusListener* listener_;
  DecoderFactory factory_;
  int32_t dataId_ = -1;
  int32_t programId_ = -1;
  bool hardwareAllowed_;
  bool hardwareInUse_ = false;
  bool live_ = false;
  bool audioOff_ = false;
  float speed_ = 1.0f;
  MediaInfo info_;
  // From the latest SPS (or the decoded picture).
  int32_t codedWidth_ = 0, codedHeight_ = 0;

  ParamSet vps_, sps_, pps_;
  bool paramSetsChanged_ = false;

  std::shared_ptr<vutil::container::ESBufferQueue> videoIn_, audioIn_;
  std::shared_ptr<FrameQueue> videoOut_, audioOut_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::shared_ptr<DecoderWrapper> video_, audio_, keptHardware_;
  std::shared_ptr<render::Display> display_;
  bool waitingForDisplay_ = false;
  int64_t displayWaitSince_ = 0;

  int32_t width_ = 0, height_ = 0;
  int32_t packetsWithoutOutput_ = 0;
  bool decodedAny_ = false;
  bool waitKeyFrame_ = true;
  bool resetSyncVideo_ = false, resetSyncAudio_ = false;

  int64_t utcBase_ = -1, ptsBase_ = -1;
  int64_t lastVideoPtsSent_ = -1, lastVideoPtsDecoded_ = -1;
  int32_t videoFrameMs_ = 0;
  int64_t lastSendTime_ = 0, lastDropTime_ = 0;
  int64_t lastAudioPtsSent_ = -1, lastAudioPtsDecoded_ = -1;
  int32_t audioPacketMs_ = 0;

  PendingEntry pending_[kPendingSlots];
  int32_t pendingNext_ = 0;

  bool drainingForEnd_ = false;
  uint32_t drainPending_ = 0;
  uint32_t finished_ = 0;
  bool drainingForChange_ = false;
  bool flushing_ = false;
  uint32_t flushed_ = 0;
};

// Whether decoded hardware frames may outlive their decoder (true on this
// platform); tests force false to run the kept-decoder path.
bool decodedSurfacesOutliveDecoder();
void setDecodedSurfacesOutliveDecoderForTest(bool value);

}  // namespace vmedia::player
