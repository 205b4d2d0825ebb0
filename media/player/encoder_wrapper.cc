/*
 * Feeds frames to a codec and collects its packets, by direct calls or through a pool task. In
 * async mode SendFrame fills the ring and schedules the task, Run works the codec and posts its
 * results, and RunMessages applies them to the packet list and flags at the next SendFrame or
 * ReceivePacket. A caller that makes neither call therefore learns of no packet, end or error.
 * SetEncoder comes first, since it builds the queues and the task.
 */
#include "media/player/encoder_wrapper.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/thread_pool.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Encode";

}  // namespace

int EncoderWrapper::Task::Run() {
  if (!encoder_) return 0;
  bool more = false;
  // The drain waits for an empty ring, so frames queued before SendDrain are encoded first. On
  // kEncodeAgain drainRequested stays set and the idle message schedules another try.
  if (input_->Size() == 0) {
    if (drainRequested.load()) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for in encode task", static_cast<void*>(this));
      const int r = encoder_->SendDrain();
      if (r == codec::kEncodeOk) {
        drainRequested = false;
        drainSent = true;
      } else if (r != codec::kEncodeAgain) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain failed, just stop encode", static_cast<void*>(this));
        callbacks_.onError();
        callbacks_.onIdle();
        return 0;
      }
    }
  } else {
    // The frame leaves the ring only once the encoder has taken it. On kEncodeAgain it stays at
    // the head for a later run, and the packet read below can make room.
    const int r = encoder_->SendFrame(input_->Peek());
    if (r == codec::kEncodeOk) {
      input_->Next();
      more = input_->Size() > 0;
    } else if (r != codec::kEncodeAgain) {
      callbacks_.onError();
      callbacks_.onIdle();
      return 0;
    }
  }
  auto packet = std::make_shared<Packet>();
  const int r = encoder_->ReceivePacket(packet.get());
  if (r == codec::kEncodeOk) {
    callbacks_.onPacket(std::move(packet));
    more = input_->Size() > 0;
  } else if (r == codec::kEncodeEnd) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Encode finished", static_cast<void*>(this));
    callbacks_.onDrained();
    drainRequested = false;
    drainSent = false;
    more = false;
  } else if (r != codec::kEncodeAgain) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Encode out failed, error = %d", static_cast<void*>(this), r);
    callbacks_.onError();
    more = false;
  }
  // The idle handler clears taskScheduled_, so sending it along with an answer of 1 would let a
  // second run be queued beside this one. With three frames queued, the first run takes one, sees
  // two left and answers 1.
  if (!more) callbacks_.onIdle();
  return more ? 1 : 0;
}

EncoderWrapper::~EncoderWrapper() {
  messages_.reset();
  if (task_) task_->Cancel();
}

void EncoderWrapper::SetEncoder(std::shared_ptr<codec::Encoder> encoder, bool async, PushTask pushTask) {
  encoder_ = std::move(encoder);
  async_ = async;
  if (!async_) return;
  messages_ = std::make_shared<MessageQueue>(0, true);  // unbounded: see the header
  inputFrames_ = std::make_shared<FrameQueue>(kInputCapacity + 1);
  pushTask_ = pushTask ? std::move(pushTask) : [](std::shared_ptr<vutil::threads::ThreadPoolTask> task) {
    return vutil::threads::ThreadPool::Instance().Push(std::move(task));
  };
  // The wrapper owns the task and the task owns these callbacks, so a shared reference here would
  // make a ring that is never freed.
  std::weak_ptr<EncoderWrapper> weak = weak_from_this();
  std::weak_ptr<MessageQueue> queue = messages_;
  auto post = [weak, queue, self = static_cast<void*>(this)](std::function<void(EncoderWrapper&)> fn) {
    auto messages = queue.lock();
    if (!messages || weak.expired()) return;
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [weak, fn = std::move(fn)](std::shared_ptr<vutil::container::Message>) {
      if (auto wrapper = weak.lock()) fn(*wrapper);
    };
    if (!messages->Push(std::move(message))) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] enqueue error failed", self);
    }
  };
  Task::Callbacks callbacks;
  callbacks.onIdle = [post] {
    post([](EncoderWrapper& w) {
      w.taskScheduled_ = false;
      // During a drain no new frame arrives to start the task again, so each idle turn schedules
      // the next until Run sees the end and clears both flags.
      if (w.task_ && (w.task_->drainRequested.load() || w.task_->drainSent.load())) w.Schedule();
    });
  };
  callbacks.onPacket = [post](std::shared_ptr<Packet> packet) {
    post([packet = std::move(packet)](EncoderWrapper& w) { w.packets_.push_back(packet); });
  };
  callbacks.onError = [post] {
    post([](EncoderWrapper& w) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] occur encode error", static_cast<void*>(&w));
      w.errorOccurred_ = true;
    });
  };
  callbacks.onDrained = [post] { post([](EncoderWrapper& w) { w.encoderFinished_ = true; }); };
  task_ = std::make_shared<Task>(inputFrames_, encoder_, std::move(callbacks));
}

void EncoderWrapper::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  if (messages_) messages_->SetDataSignal(std::move(semaphore));
}

void EncoderWrapper::Schedule() {
  taskScheduled_ = true;
  pushTask_(task_);
}

void EncoderWrapper::RunMessages() {
  std::shared_ptr<vutil::container::CallbackMessage> message;
  while (messages_ && messages_->TryPopFront(&message)) {
    if (message && message->callback) {
      message->callback(message);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown call spMsg, id:%d", static_cast<void*>(this),
                      message ? message->id : -1);
    }
  }
}

int EncoderWrapper::SendFrame(Frame* frame) {
  if (frame == nullptr) return -1;
  if (!async_) return encoder_ ? encoder_->SendFrame(frame) : 0;
  RunMessages();
  if (errorOccurred_) return -4;
  int result = -3;
  if (Frame* slot = inputFrames_->PeekWritable()) {
    Frame::CopyProperties(*slot, *frame);
    slot->RefFrom(*frame);
    inputFrames_->Push();
    result = 0;
  }
  // A full ring answers -3 but still starts an idle task, so that a slot can come free before the
  // retry.
  if (!taskScheduled_) Schedule();
  return result;
}

int EncoderWrapper::ReceivePacket(Packet* packet) {
  if (!async_) return encoder_ && packet != nullptr ? encoder_->ReceivePacket(packet) : -1;
  if (packet == nullptr || !messages_) return -1;
  RunMessages();
  if (errorOccurred_) return -4;
  // The end is told only after the last packet is handed out, whereas an error is told at once,
  // even with packets still listed.
  if (packets_.empty()) return encoderFinished_ ? 1 : -3;
  std::shared_ptr<Packet> front = std::move(packets_.front());
  packets_.pop_front();
  // av_packet_move_ref overwrites its target without freeing it, so the old data is released
  // first.
  av_packet_unref(packet->packet);
  av_packet_move_ref(packet->packet, front->packet);
  packet->keyFrame = front->keyFrame;
  packet->value = front->value;
  return 0;
}

int EncoderWrapper::SendDrain() {
  if (!async_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain", static_cast<void*>(this));
    return encoder_ ? encoder_->SendDrain() : 0;
  }
  drainRequested_ = true;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for task", static_cast<void*>(this));
  // Set before Schedule so that the new run sees it; a run already queued finds it itself or
  // leaves it to its idle message.
  task_->drainRequested = true;
  if (!taskScheduled_) Schedule();
  return 0;
}

}  // namespace vmedia::player
