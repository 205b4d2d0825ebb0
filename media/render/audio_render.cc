/*
 * Plays a queue of audio frames through a DirectSoundOut at the pace set by AVSync. Control calls
 * are queued as commands, and renderStep runs at most one per call before it looks at frames, so
 * the output and input change on the stepping thread. Frames that are due are marked ready for the
 * output, which is started after the last of them. Mode 5 plays out what is left and then
 * finishes; mode 4 is the finished state. canSleep and nextWait tell the caller whether and how
 * long it may pause between steps.
 */
#include "media/render/audio_render.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vmedia::render {

namespace {
constexpr const char* kTag = "AudioRender";
constexpr int64_t kNoWait = 2147483647;
}  // namespace

AudioRender::AudioRender(int64_t handle, void* window, std::shared_ptr<AVSync> sync)
    : handle_(handle), window_(window), sync_(std::move(sync)) {}

AudioRender::~AudioRender() {
  destroyOutput();
  commands_.Clear();
}

void AudioRender::setSignal(std::shared_ptr<vutil::threads::Semaphore> wake) {
  wake_ = wake;
  commands_.SetDataSignal(std::move(wake));
}

// True means queued, not carried out: the command runs in a later renderStep and checks output_
// then, as the output may have come or gone by that time.
bool AudioRender::enqueue(const char* name, std::function<void()> command) {
  auto message = vutil::container::makeCallbackMessage();
  message->callback = [command = std::move(command)](std::shared_ptr<vutil::container::Message>) { command(); };
  if (!commands_.Push(std::move(message))) {
    vutil::logPrint(vutil::kLogError, kTag, "%s enqueue failed", name);
    return false;
  }
  return true;
}

bool AudioRender::flush() {
  return enqueue("flush", [this] {
    if (output_) output_->flush();
  });
}

bool AudioRender::setAudioShortage(bool shortage) {
  return enqueue("setAudioShortage", [this, shortage] {
    if (output_) output_->setShortage(shortage);
  });
}

bool AudioRender::setInputQueue(std::shared_ptr<FrameQueue> queue) {
  return enqueue("setInputQueue", [this, queue = std::move(queue)]() mutable { runSetInputQueue(std::move(queue)); });
}

bool AudioRender::setRenderMode(int32_t mode) {
  return enqueue("setRenderMode", [this, mode] { runSetRenderMode(mode); });
}

bool AudioRender::setSpeed(float speed) {
  return enqueue("setSpeed", [this, speed] {
    // A speed above 4 is dropped here, after the caller has already been told true.
    if (speed <= 4 && output_) output_->setSpeed(speed);
  });
}

bool AudioRender::setVolume(float volume) {
  return enqueue("setVolume", [this, volume] {
    if (output_) output_->setVolume(volume);
  });
}

// The output is stopped first, then detached under the lock and destroyed after it is released, so
// isFlushing and getLatency find a live output or none and do not wait for its destructor.
void AudioRender::destroyOutput() {
  if (!output_) return;
  output_->stop();
  std::unique_ptr<DirectSoundOut> gone;
  {
    vutil::MutexLock lock(outputMutex_);
    gone = std::move(output_);
  }
}

// A null queue ends the output, a later queue is handed to the existing one, and the first queue
// creates it. Without a window or after a failed open there is no output, and renderStep discards
// the frames.
void AudioRender::runSetInputQueue(std::shared_ptr<FrameQueue> queue) {
  input_ = queue;
  if (!queue) {
    destroyOutput();
    return;
  }
  if (output_) {
    output_->setInputQueue(std::move(queue));
    return;
  }
  if (window_ == nullptr) return;
  auto output = std::make_unique<DirectSoundOut>();
  output->setInputQueue(std::move(queue));
  output->setCallbacks(callbacks_);
  output->setSync(sync_);
  if (output->open(window_, handle_) != 0) {
    output->stop();
    return;
  }
  // Published once it is open, so other threads never see a half-prepared output.
  vutil::MutexLock lock(outputMutex_);
  output_ = std::move(output);
}

void AudioRender::runSetRenderMode(int32_t mode) {
  switch (mode) {
    case 1:
      if (output_ && mode_.load() == 2) output_->setMute(false);
      break;
    case 2:
      if (output_) output_->setMute(true);
      break;
    case 4:
      if (output_) output_->stop();
      finish();
      break;
    default:
      break;
  }
  // Stored last, because case 1 compares against the previous mode to unmute just after mode 2.
  mode_.store(mode);
}

// Copies the frame's timing and format under the mutex shared with the output's thread. input_
// must not be null; the callers check it.
AudioRender::Due AudioRender::findDue() {
  Due due;
  auto read = [&] {
    due.frame = input_->FindFirst();
    if (due.frame == nullptr) return;
    due.clockRate = due.frame->clockRate;
    due.pts = due.frame->Pts();
    due.sampleRate = due.frame->SampleRate();
    due.channels = due.frame->Channels();
    due.bits = due.frame->BytesPerSample() * 8;
  };
  if (output_) {
    vutil::MutexLock lock(output_->QueueMutex());
    read();
  } else {
    read();
  }
  return due;
}

void AudioRender::renderStep() {
  if (output_ && output_->isFlushPending()) return;
  std::shared_ptr<vutil::container::CallbackMessage> command;
  if (commands_.Size() > 0 && commands_.TryPopFront(&command) && command && command->callback) {
    command->callback(command);
    // A flush just handed to the output: the queue is the fill thread's
    // until it is done.
    if (output_ && output_->isFlushPending()) return;
  }
  // Read after the command, which may have changed it. Modes other than 1, 3 and 5 leave the queue
  // untouched.
  const int32_t mode = mode_.load();
  if ((mode != 1 && mode != 3 && mode != 5) || !input_) return;

  Due due = findDue();
  if (due.frame == nullptr || !output_) {
    if (due.frame != nullptr) {
      input_->Next();  // nothing would play it
      due = findDue();
    }
    // An empty queue is not yet the end in mode 5: the output may still hold sound, so finishing
    // waits until drain() returns true.
    if (mode == 5 && due.frame == nullptr) {
      const bool drained = output_ ? output_->drain() : true;
      finished_.store(drained);
      if (drained) finish();
    }
    return;
  }
  // Every frame already due is marked in this step, and playback starts
  // after the last of them: starting with one 20 ms frame ready would make
  // the first fill write silence for the rest of its block.
  bool play = false;
  do {
    sync_->SetAudioClockRate(due.clockRate);
    const int64_t wait = sync_->SyncAudio(due.pts);
    // A positive wait means the frame is early; it stays unmarked for a later step.
    if (wait > 0) break;
    {
      vutil::MutexLock lock(output_->QueueMutex());
      due.frame->ready = true;
    }
    const int32_t r = output_->onFormatChange(due.sampleRate, due.channels, due.bits);
    if (r == -1) {
      // A refused format drops the frame here just while the output is stopped, since a running
      // one takes frames from the queue itself.
      if (!output_->isRunning()) input_->Next();
    } else {
      const int32_t buffered = output_->bufferedDuration();
      // -1 means no lateness is known (sync modes 2 and 3): catching up on
      // the buffer alone would keep the output at 1.2 for good, since the
      // normal lead is more than 100 ms.
      const bool lateKnown = wait != 0 && (wait != -1 || sync_->SyncMode() == AVSync::kSyncVideo);
      if (lateKnown && buffered > 0) {
        vutil::logPrint(vutil::kLogDebug, kTag, "Audio buffer duration: %d, wait time: %lld.", buffered,
                        static_cast<long long>(wait));
        // Lateness and buffered sound add up: wait -80 with 50 buffered gives -130, below -100, so
        // the speed is 1.2; with 10 buffered it is -90 and the speed stays 1.0.
        output_->setSpeed(wait - buffered < -100 ? 1.2f : 1.0f);
      }
      play = true;
    }
    due = findDue();
  } while (due.frame != nullptr);
  if (play) output_->start();
  if (isDrained()) finish();
}

// More than a query: in mode 5 with no frame left it calls drain() and stores the result in
// finished_.
bool AudioRender::isDrained() {
  if (!input_) return true;
  if (mode_.load() != 5 || findDue().frame != nullptr) return false;
  const bool drained = output_ ? output_->drain() : true;
  finished_.store(drained);
  return drained;
}

void AudioRender::finish() {
  finished_.store(true);
  sync_->Reset(true);
  if (input_) {
    // The output is stopped (mode 4, or drained): the render is the only
    // consumer left.
    while (input_->Size() > 0) input_->Next();
  }
  if (callbacks_ != nullptr && callbacks_->finished) callbacks_->finished(handle_);
  // A mode command queued from the callback runs in a later step and so still replaces this value.
  mode_.store(4);
}

bool AudioRender::canSleep() {
  const int32_t mode = mode_.load();
  if ((mode == 1 || mode == 3) && input_) {
    const Due due = findDue();
    if (due.frame != nullptr) {
      const int64_t wait = sync_->SyncAudio(due.pts);
      if (wait <= 0) return false;
      waitTime_.store(wait);
      return true;
    }
  }
  // Mode 5 has to keep stepping, because the end is found by asking drain() again.
  if (mode == 5) return false;
  return commands_.Size() == 0;
}

// The wait comes from the last canSleep that found an early frame; its other paths leave the value
// unchanged.
int64_t AudioRender::nextWait() const { return std::min<int64_t>(waitTime_.load(), kNoWait); }

bool AudioRender::isFlushing() {
  vutil::MutexLock lock(outputMutex_);
  return output_ && output_->isFlushPending();
}

// Measures at most once per 10 ms: after a reading at 1000, a call at 1006 gets the stored value
// and one at 1010 measures again. Without an output the last value stands. latencyMutex_ is taken
// before outputMutex_, and that order must be kept to avoid a deadlock.
int32_t AudioRender::getLatency() {
  const int64_t now = vutil::steadyClockMs();
  vutil::MutexLock lock(latencyMutex_);
  if (latencyTime_ >= 0 && now - latencyTime_ < 10) return latency_;
  latencyTime_ = now;
  vutil::MutexLock out(outputMutex_);
  if (output_) latency_ = output_->bufferedDuration();
  return latency_;
}

}  // namespace vmedia::render
