// EncoderWrapper: one stream's encoder inside the encode stage. Audio runs
// synchronously on the stepping thread; video runs as a task on the media
// thread pool behind an input ring of four frames.
//
// Async mode: the task reports every packet, idle turn, error and the end
// of a drain as messages in `messages`, run on the stepping thread inside
// SendFrame / ReceivePacket. That queue is unbounded: a lost idle would
// leave the task unscheduled for ever and a lost drained would stall the
// drain, and the task never runs more than four frames ahead.
//
// Threads: every public operation on the stepping thread. The task runs on
// a pool worker and touches only the input ring and the encoder. At most
// one run of the task is queued or running (taskScheduled is changed only
// on the stepping thread). Ownership: the stage holds the wrapper shared;
// the task's callbacks hold it weakly, so a released wrapper goes once the
// task's current run ends.
#pragma once

#include <functional>
#include <list>
#include <memory>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool_task.h"
#include "media/formats/encoder.h"
#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"
#include "media/frame/packet.h"

namespace vmedia::player {

class EncoderWrapper : public std::enable_shared_from_this<EncoderWrapper> {
 public:
  using MessageQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;
  using PushTask = std::function<int(std::shared_ptr<vutil::threads::ThreadPoolTask>)>;
  static constexpr int kInputCapacity = 4;

  class Task : public vutil::threads::ThreadPoolTask {
   public:
    struct Callbacks {
      std::function<void()> onIdle;
      std::function<void(std::shared_ptr<Packet>)> onPacket;
      std::function<void()> onError;
      std::function<void()> onDrained;
    };
    Task(std::shared_ptr<FrameQueue> input, std::shared_ptr<codec::Encoder> encoder, Callbacks callbacks)
        : input_(std::move(input)), encoder_(std::move(encoder)), callbacks_(std::move(callbacks)) {}
    // 1 while more work is ready.
    int Run() override;

    std::atomic<bool> drainRequested{false};
    std::atomic<bool> drainSent{false};

   private:
    std::shared_ptr<FrameQueue> input_;
    std::shared_ptr<codec::Encoder> encoder_;
    Callbacks callbacks_;
  };

  EncoderWrapper() = default;
  ~EncoderWrapper();
  EncoderWrapper(const EncoderWrapper&) = delete;
  EncoderWrapper& operator=(const EncoderWrapper&) = delete;

  // The wrapper must already be owned by a shared_ptr when async is set.
  // pushTask: where the task runs (the media thread pool when empty).
  void SetEncoder(std::shared_ptr<codec::Encoder> encoder, bool async, PushTask pushTask = {});
  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);

  // 0; -1 null frame; -3 input full, retry; -4 the task failed (async).
  int SendFrame(Frame* frame);
  // 0 packet moved into *packet; 1 drained; -3 nothing yet; -4 failed; -1
  // no encoder or no packet.
  int ReceivePacket(Packet* packet);
  int SendDrain();

  codec::Encoder* encoder() const { return encoder_.get(); }
  // Messages waiting for the stepping thread.
  bool HasMessages() const { return MessageCount() > 0; }
  int MessageCount() const { return messages_ ? messages_->Size() : 0; }

 private:
  void Schedule();
  void RunMessages();

  bool async_ = false;
  bool drainRequested_ = false;
  bool encoderFinished_ = false;
  bool errorOccurred_ = false;
  bool taskScheduled_ = false;
  std::shared_ptr<Task> task_;
  std::shared_ptr<FrameQueue> inputFrames_;
  std::list<std::shared_ptr<Packet>> packets_;
  std::shared_ptr<MessageQueue> messages_;
  std::shared_ptr<codec::Encoder> encoder_;
  PushTask pushTask_;
};

}  // namespace vmedia::player
