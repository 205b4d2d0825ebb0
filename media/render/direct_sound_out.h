// DirectSoundOut: plays the audio of one render handle on the default sound
// device.
//
// Its owner, the handle's AudioRender, creates it, gives it the handle's
// audio FrameQueue, the AudioRenderCB record and the handle's AVSync, tells
// it the format of each frame it marks ready, and passes on speed, volume,
// mute and flush. The output owns a looping secondary buffer of four blocks
// with a notification at the start of each, and a fill thread
// ("DirectSoundOut") that at every notification writes the frames the render
// marked ready (time-stretched through Sonic when the speed is not 1, for 8-
// and 16-bit audio) or, when none is ready, silence for exactly the remaining
// credit, keeps a ring of 30 records of what it wrote, and feeds the audio
// clock of the AVSync.
//
// Byte/time conversions count samples per channel, and a block is rounded
// down to whole sample frames, so stereo and odd-sized formats keep a true
// clock and never start a frame mid-sample. A frame longer than the space
// the ring has is written in pieces over the next notifications and consumed
// with its last byte. At a speed other than 1 a frame is consumed once its
// samples are in Sonic, even when Sonic has nothing to give yet.
//
// Threads: the render thread calls every public member; the fill thread runs
// the fill and calls the record's flushed, audioFrame and audioFrameInfo
// functions. `mutex_` guards the ring, the Sonic stream and the consumption
// of the input queue between the fill thread and currentPts/setSpeed. The
// owner stops the output before destroying it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "media/frame/frame_queue.h"
#include "media/render/av_sync.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_types.h"
#include "standins/dsound/dsound_output.h"

struct sonicStreamStruct;

namespace vmedia::render {

class DirectSoundOut {
 public:
  static constexpr int kBlocks = 4;
  static constexpr int kRecords = 30;

  DirectSoundOut();
  ~DirectSoundOut();
  DirectSoundOut(const DirectSoundOut&) = delete;
  DirectSoundOut& operator=(const DirectSoundOut&) = delete;

  // Makes the device for the default output; 0, or -1 (logged).
  int32_t open(void* window, int64_t handle);
  void setInputQueue(std::shared_ptr<FrameQueue> queue);
  void setCallbacks(AudioRenderCB* callbacks) { callbacks_ = callbacks; }
  void setSync(std::shared_ptr<AVSync> sync) { sync_ = std::move(sync); }
  // 0 when the buffer matches or was remade, -1 for a zero field or a
  // buffer that could not be made.
  int32_t onFormatChange(int32_t rate, int32_t channels, int32_t bits);
  void start();
  // -1 without a buffer or when not running.
  int32_t stop();
  // True once no real audio lies ahead of the play position, queued frames
  // included (then stopped).
  bool drain();
  void flush();
  void setMute(bool muted) { muted_.store(muted); }
  void setShortage(bool shortage) { shortage_.store(shortage); }
  void setSpeed(float speed);
  // 0, or -1 without a buffer or when the device refuses the level (above 1).
  int32_t setVolume(double volume);
  // Ms of audio written ahead of the play position.
  int32_t bufferedDuration();
  // Pts of the sample now playing; -1 when unknown.
  int64_t currentPts();
  bool isFlushPending() const { return flushPending_.load(); }
  bool isRunning() const { return running_.load(); }

  int32_t BlockBytes() const { return blockBytes_; }
  float Speed() const { return speed_.load(); }
  bool Shortage() const { return shortage_.load(); }
  // The lock under which the fill thread consumes the input queue. The render
  // takes it to find the next frame to mark and to mark it ready, so the two
  // consumers of the queue never touch a slot at the same time. Never held
  // while calling into the output.
  vutil::Mutex& QueueMutex() ZEL_RETURN_CAPABILITY(mutex_) { return mutex_; }
  // Test hook: completed notification passes of the fill thread.
  int64_t NotifyRuns() const { return notifyRuns_.load(); }
  // Test hook: fill threads started (each runs one pass at once).
  int64_t FillStarts() const { return fillStarts_.load(); }

 private:
  struct Record {
    int32_t offset = 0;
    int32_t length = 0;
    bool silent = true;
    int64_t pts = -1;
    int32_t clockRate = 0;
  };
  // The head frame while its bytes go out in pieces.
  struct Pending {
    Frame* frame = nullptr;
    std::vector<uint8_t> stretched;  // Sonic's output for the frame
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t done = 0;
    double ptsScale = 1.0;  // input samples per output sample
  };
  enum class Write { kFailed, kPiece, kFrameDone };
  // A locked region of the buffer, unlocked when it goes.
  struct Region {
    vutil::platform::IDirectSoundBuffer8* buffer = nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t b1 = 0;
    uint32_t b2 = 0;
    ~Region();
    uint32_t Bytes() const { return b1 + b2; }
  };
  // false (already unlocked) when the lock yields nothing.
  bool lockRegion(uint32_t offset, uint32_t bytes, uint32_t flags, Region& region);

  int32_t createBuffer();
  void releaseBuffer();
  void fillThreadProc();
  void onNotify();
  Write writeFrame(Record& record, Frame& frame, uint32_t playPos) ZEL_REQUIRES(mutex_);
  bool writeSilence(Record& record) ZEL_REQUIRES(mutex_);
  bool takeFrame(Frame& frame) ZEL_REQUIRES(mutex_);
  // What Sonic still holds, given out now; empty when it holds nothing.
  std::vector<uint8_t> drainSonic() ZEL_REQUIRES(mutex_);
  bool contains(const Record& r, uint32_t p) const;
  int64_t bytesToTicks(int64_t bytes, int64_t clockRate) const;
  void advanceWrite() ZEL_REQUIRES(mutex_);
  int32_t ringUsed() const ZEL_REQUIRES(mutex_);
  uint32_t playPosition();
  void consumePartial();

  vutil::platform::WAVEFORMATEX format_;
  vutil::platform::IDirectSound8* device_ = nullptr;
  vutil::platform::IDirectSoundBuffer8* buffer_ = nullptr;
  vutil::platform::IDirectSoundBuffer* createdBuffer_ = nullptr;
  std::array<vutil::platform::DSBPOSITIONNOTIFY, kBlocks> positions_{};
  std::array<std::unique_ptr<vutil::platform::Event>, kBlocks> events_;
  uint32_t writeCursor_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t blockBytes_ = 0;  // set by the render thread while the fill thread is stopped
  std::thread thread_;
  void* window_ = nullptr;
  int64_t handle_ = 0;
  AudioFrameInfo lastInfo_;
  std::shared_ptr<FrameQueue> input_;
  AudioRenderCB* callbacks_ = nullptr;
  std::shared_ptr<AVSync> sync_;

  vutil::Mutex mutex_;
  sonicStreamStruct* sonic_ ZEL_GUARDED_BY(mutex_) = nullptr;
  int32_t sonicRate_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t sonicChannels_ ZEL_GUARDED_BY(mutex_) = 0;
  // Sonic holds samples it has not given out yet (it keeps a few periods
  // back while stretching).
  bool sonicHolds_ ZEL_GUARDED_BY(mutex_) = false;
  std::array<Record, kRecords> records_ ZEL_GUARDED_BY(mutex_);
  int32_t readIndex_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t writeIndex_ ZEL_GUARDED_BY(mutex_) = 0;
  Pending pending_ ZEL_GUARDED_BY(mutex_);

  // Fill-thread state (and the render thread's while the thread is stopped).
  int64_t startTime_ = -1;
  int32_t credit_ = 0;
  int64_t playedTotal_ = 0;
  int32_t frameDuration_ = 0;

  std::atomic<float> speed_{1.0f};
  double volume_ = 1.0;
  std::atomic<bool> shortage_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> flushPending_{false};
  std::atomic<bool> muted_{false};
  std::atomic<int64_t> notifyRuns_{0};
  std::atomic<int64_t> fillStarts_{0};
};

}  // namespace vmedia::render
