// DecoderWrapper: one decoder of a decode stage, run either on the stepping
// thread (hardware video, every audio stream) or as a task on the media
// thread pool (software video).
//
// Async mode: at most two packets wait in `taskInput` ahead of the decoder,
// so the stage keeps the rest in its own queue (where a live drop can still
// reach them). The task reports everything it produces (frames, idle, flush
// done, errors, end) as messages in `events`; the stepping thread runs them
// inside SendPacket / ReceiveFrame / ProcessEvents, so `decoded`, `finished`
// and the stage's callbacks are only ever touched on that thread. The event
// queue is unbounded: losing an idle or finished event would stall the
// decoder or the drain for ever, and the task never gets more than two
// packets ahead, so it stays small.
//
// Threads: every public operation runs on the stepping thread. The task
// runs on a pool worker and touches only its input queue, its decoder and
// its event posts. Ownership: the stage holds the wrapper by shared_ptr;
// the task holds it weakly, so a wrapper released while its task still runs
// is destroyed once the task's current run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "foundation/thread_pool_task.h"
#include "media/formats/decoder.h"
#include "media/frame/frame.h"

namespace vmedia::player {

class DecoderWrapper : public std::enable_shared_from_this<DecoderWrapper> {
 public:
  using EventQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;
  // kind 0 video, 1 audio.
  using StageCallback = std::function<void(int32_t kind)>;

  // Runs the decoder on a pool worker. Its callbacks post into the
  // wrapper's event queue; the task never calls the stage directly.
  class Task : public vutil::threads::ThreadPoolTask {
   public:
    struct Callbacks {
      std::function<void()> onIdle;
      std::function<void()> onFlushed;
      std::function<void(std::shared_ptr<Frame>)> onFrame;
      std::function<void(int32_t code)> onFatalError;
      std::function<void()> onFinished;
    };
    Task(std::shared_ptr<vutil::container::ESBufferQueue> input, std::shared_ptr<codec::Decoder> decoder,
         Callbacks callbacks);
    // 1 to be queued again while more work is ready.
    int Run() override;

    std::atomic<bool> drainRequested{false};
    std::atomic<bool> draining{false};
    std::atomic<bool> flushRequested{false};

   private:
    Callbacks callbacks_;
    std::shared_ptr<vutil::container::ESBufferQueue> input_;
    std::shared_ptr<codec::Decoder> decoder_;
  };

  // kind 0 video, 1 audio. onFlushed(kind) when a flush has completed
  // (async only; a synchronous flush completes inside Flush); onError(kind)
  // when the decoder failed for good.
  DecoderWrapper(int32_t kind, StageCallback onFlushed, StageCallback onError);
  ~DecoderWrapper();
  DecoderWrapper(const DecoderWrapper&) = delete;
  DecoderWrapper& operator=(const DecoderWrapper&) = delete;

  // pool: the stage's input-queue pool, so packets move into `taskInput`
  // by sharing their blocks. pool may be null for a synchronous wrapper.
  // signal: posted by every event of the task (async only). pushTask: where
  // the task runs; the media pool when empty (tests give their own).
  void Init(std::shared_ptr<codec::Decoder> decoder, bool async, std::shared_ptr<vutil::RefCountMemPool> pool,
            std::shared_ptr<vutil::threads::Semaphore> signal = nullptr,
            std::function<int(std::shared_ptr<vutil::threads::ThreadPoolTask>)> pushTask = nullptr);

  // packet is a frame of `from` (the stage's queue, the front). Sync: the
  // decoder's result (-4 also calls onError). Async: 0 taken (the caller
  // pops it from `from`), -3 two packets already wait.
  int SendPacket(vutil::container::ESBufferQueue* from, const vutil::container::ESBufferFrame& packet);
  // 0 a frame was moved into frame, 1 drained, -3 nothing yet; sync also
  // passes the decoder's failures (-4 also calls onError).
  int ReceiveFrame(Frame* frame);
  int SendDrain();
  // 0 flushed at once (sync), -2 the flush completes with onFlushed.
  int Flush();
  void ProcessEvents();

  bool async() const { return async_; }
  bool drainSent() const { return drainSent_; }
  bool finished() const { return finished_; }
  int32_t kind() const { return kind_; }
  // Events wait for ProcessEvents.
  bool HasPendingEvents() const { return events_ && events_->Size() > 0; }
  // Frames decoded and not yet received.
  int32_t DecodedCount() const { return static_cast<int32_t>(decoded_.size()); }
  // Packets waiting for the task; -1 for a synchronous wrapper.
  int32_t TaskInputSize() const { return taskInput_ ? taskInput_->Size() : -1; }
  static constexpr int32_t kTaskInputCapacity = 2;
  const std::shared_ptr<codec::Decoder>& decoder() const { return decoder_; }

 private:
  void Start();
  void Schedule();

  const int32_t kind_;
  StageCallback onFlushed_;
  StageCallback onError_;
  bool async_ = false;
  bool drainSent_ = false;
  bool finished_ = false;
  bool taskScheduled_ = false;
  std::shared_ptr<Task> task_;
  std::shared_ptr<vutil::container::ESBufferQueue> taskInput_;
  std::list<std::shared_ptr<Frame>> decoded_;
  std::shared_ptr<EventQueue> events_;
  std::shared_ptr<codec::Decoder> decoder_;
  std::function<int(std::shared_ptr<vutil::threads::ThreadPoolTask>)> pushTask_;
};

}  // namespace vmedia::player
