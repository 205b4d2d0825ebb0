// AudioRender: the audio side of one render handle (log tag "AudioRender").
//
// It takes the decoded audio frames of the handle's program from a
// FrameQueue, asks the handle's AVSync when each frame is due, marks due
// frames ready for its DirectSoundOut (which writes them on its own fill
// thread) and reports the end of play. Frames pass to the output through the
// queue itself: the render never copies audio.
//
// Threads: the render thread (the process's "AudioThread") calls renderStep,
// canSleep and nextWait, and runs every queued command. The commands
// (flush, setAudioShortage, setInputQueue, setRenderMode, setSpeed,
// setVolume) may be queued from any thread; isFinished, isFlushing and
// getLatency may be called from any thread. Set-up (setCallbacks, setSignal)
// happens before the render thread steps the render.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/thread_annotations.h"
#include "media/frame/frame_queue.h"
#include "media/render/av_sync.h"
#include "media/render/direct_sound_out.h"
#include "media/render/render_callbacks.h"

namespace vmedia::render {

class AudioRender {
 public:
  static constexpr int kCommandCapacity = 32;

  AudioRender(int64_t handle, void* window, std::shared_ptr<AVSync> sync);
  ~AudioRender();
  AudioRender(const AudioRender&) = delete;
  AudioRender& operator=(const AudioRender&) = delete;

  // Not owned; the render manager keeps the record for the process's life.
  void setCallbacks(AudioRenderCB* callbacks) { callbacks_ = callbacks; }
  // The render thread's wake-up: every queued command posts it.
  void setSignal(std::shared_ptr<vutil::threads::Semaphore> wake);

  // Commands: false, logged as "<name> enqueue failed", when 32 wait.
  bool flush();
  bool setAudioShortage(bool shortage);
  bool setInputQueue(std::shared_ptr<FrameQueue> queue);
  // 1 play, 2 pause (silence, nothing consumed), 3 play, 4 stop, 5 stop once
  // every queued frame has played.
  bool setRenderMode(int32_t mode);
  // Above 4 ignored.
  bool setSpeed(float speed);
  bool setVolume(float volume);

  void renderStep();
  bool canSleep();
  int64_t nextWait() const;
  bool isFinished() const { return finished_.load(); }
  bool isFlushing();
  // Ms buffered in the output, cached for 10 ms; -1 before any answer.
  int32_t getLatency();

  int32_t Mode() const { return mode_.load(); }
  int64_t Handle() const { return handle_; }
  // Test hook: the output, null while there is none. Render thread only.
  DirectSoundOut* OutputForTesting() { return output_.get(); }

 private:
  bool enqueue(const char* name, std::function<void()> command);
  void runSetInputQueue(std::shared_ptr<FrameQueue> queue);
  void runSetRenderMode(int32_t mode);
  bool isDrained();
  void finish();
  void destroyOutput();
  // The oldest queued frame not yet marked ready, with the values the render
  // reads from it; null when none.
  struct Due {
    Frame* frame = nullptr;
    int32_t clockRate = 0;
    int64_t pts = -1;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
  };
  Due findDue();

  std::atomic<int32_t> mode_{0};
  // Created and destroyed on the render thread under outputMutex_, which the
  // other threads' queries take.
  std::unique_ptr<DirectSoundOut> output_;
  vutil::Mutex outputMutex_;
  AudioRenderCB* callbacks_ = nullptr;
  const int64_t handle_;
  void* const window_;
  std::shared_ptr<FrameQueue> input_;
  std::shared_ptr<AVSync> sync_;
  vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>> commands_{kCommandCapacity, true};
  std::shared_ptr<vutil::threads::Semaphore> wake_;
  std::atomic<bool> finished_{false};
  std::atomic<int64_t> waitTime_{2147483647};
  vutil::Mutex latencyMutex_;
  int64_t latencyTime_ ZEL_GUARDED_BY(latencyMutex_) = -1;
  int32_t latency_ ZEL_GUARDED_BY(latencyMutex_) = -1;
};

}  // namespace vmedia::render
