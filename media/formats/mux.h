// Mux: the interface every multiplexer of a recording or upload follows. A
// data out of the player engine owns one, gives it the byte sink and the two
// elementary-stream queues (video, audio; either may be null), declares the
// codecs with ConfigureMedia and calls Process on every step until the muxer
// reports OnFinished. At a split the owner calls Stop(false), closes the file,
// Finalize(path), opens the next file and Reopen; at the end Stop(true) and,
// unless the recording is too short, Finalize(path).
//
// Threads: a muxer is used only on the thread that steps its owner; it takes
// no locks (the queues and the sink lock themselves). Listener calls run
// inside Process on that thread.
// Ownership: the listener, the sink and the queues are borrowed and outlive
// the muxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/frame/media_info.h"

namespace vmedia::player {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

class Mux {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // elapsedMs counts from the first duration the muxer reported (firstMs).
    virtual void OnProgress(int64_t elapsedMs, int64_t firstMs) = 0;
    // The current file cannot take what comes next; the owner splits.
    virtual void OnSplitRequired() = 0;
    // 0, kErrRecordingTooShort or kErrMuxOutput.
    virtual void OnFinished(int code) = 0;
  };

  // Results of Process.
  enum Result : int {
    kFinished = 0,
    kWait = -1,
    kSplit = -2,
    kFailed = -3,
  };

  explicit Mux(StatusListener* listener) : listener(listener) {}
  virtual ~Mux() = default;
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  virtual void SetSink(SystemBuffer* sink) = 0;
  virtual void SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    videoQueue = video;
    audioQueue = audio;
  }
  // Completes the closed file in place; true on success.
  virtual bool Finalize(const std::string& path) = 0;
  virtual int Process() = 0;
  virtual void ConfigureMedia(const MediaInfo& info) = 0;
  // -4 when IsTooShort, else 0.
  virtual int Stop(bool final) {
    (void) final;
    return IsTooShort() ? -4 : 0;
  }
  virtual bool Reopen() { return true; }
  virtual bool IsTooShort() = 0;
  // -1 while no written sample has a time; never decreases within a file.
  virtual int64_t GetDurationMs() = 0;

  // The two progress marks: the duration the elapsed time counts from
  // (-1: the first one reported) and the last one reported (-1: none yet,
  // so the next report goes out at once).
  void SetFirstMark(int64_t ms) { firstDurationMs = ms; }
  void ResetLastMark() { lastProgressMs = -1; }

  // Set by the owner.
  bool inputEnded = false;
  bool keepVideoCodec = false;
  bool keepAudioCodec = false;

 protected:
  // What the class loop does with one result of the format core.
  enum class Action { kVideoDone, kAudioDone, kContinue, kSplit, kNothingNow, kFail, kRetryLater };

  // The loop every container muxer runs around its core: step until the core
  // waits, popping finished frames and reporting progress, split, end and
  // failure. step() writes at most one frame or packet.
  template <typename Step, typename Classify>
  int RunCoreLoop(Step step, Classify classify);
  // OnFinished with 0 or kErrRecordingTooShort; returns kFinished.
  int Finish();
  int Fail();
  void ReportProgress();

  int64_t firstDurationMs = -1;
  int64_t lastProgressMs = -1;
  StatusListener* listener;
  ESBufferQueue* videoQueue = nullptr;
  ESBufferQueue* audioQueue = nullptr;
  bool finished = false;
};

template <typename Step, typename Classify>
int Mux::RunCoreLoop(Step step, Classify classify) {
  if (finished) return kFinished;
  for (;;) {
    const int code = step();
    switch (classify(code)) {
      case Action::kVideoDone:
        if (videoQueue != nullptr) videoQueue->PopFront();
        ReportProgress();
        break;
      case Action::kAudioDone:
        if (audioQueue != nullptr) audioQueue->PopFront();
        ReportProgress();
        break;
      case Action::kContinue:
        break;
      case Action::kSplit:
        if (listener != nullptr) listener->OnSplitRequired();
        return kSplit;
      case Action::kNothingNow:
        return inputEnded ? Finish() : kWait;
      case Action::kFail:
        return Fail();
      case Action::kRetryLater:
        return kWait;
    }
  }
}

// The raw elementary stream of one codec: the frames' bytes back to back, no
// header, no framing. The codec's queue is the video queue for a video codec,
// else the audio queue. A file of pictures begins where a decoder can start:
// at the first key frame, after the parameter sets that came last before it
// (a live recording's queue may begin inside a group of pictures).
class ESStreamMux : public Mux {
 public:
  // info may be null: the codec then comes from a later ConfigureMedia.
  ESStreamMux(StatusListener* listener, const MediaInfo* info);

  void SetSink(SystemBuffer* sink) override { sink_ = sink; }
  bool Finalize(const std::string&) override { return true; }
  int Process() override;
  void ConfigureMedia(const MediaInfo& info) override;
  int Stop(bool) override { return 0; }
  bool IsTooShort() override { return false; }
  int64_t GetDurationMs() override { return lastMs_; }

 private:
  // Before the first key frame: holds the latest parameter sets; false
  // when a media frame came after them, so the next set begins a new group.
  bool StartAtKeyFrame(const ESBufferFrame& info, ESBufferQueue* queue);
  // Writes what the sink takes of the held sets; true once all are out.
  bool WriteHeldSets();

  SystemBuffer* sink_ = nullptr;
  int32_t codec_ = -1;
  int64_t lastMs_ = -1;
  bool keyFrameSeen_ = false;
  bool setsComplete_ = false;
  std::vector<uint8_t> heldSets_;
  size_t heldWritten_ = 0;
};

}  // namespace vmedia::player
