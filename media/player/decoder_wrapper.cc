/*
 * Drives one decoder in either of two ways: directly on the caller's thread, or through a task
 * pushed to a thread pool. In the pooled case packets go into the task's input queue, and Run
 * feeds the decoder and posts its results as closures on an event queue. ProcessEvents runs those
 * closures on the thread that sends or receives, so the decoded frames and the finished and
 * scheduled marks change there without a lock. Drain and flush travel the other way, as flags that
 * Run reads.
 */
#include "media/player/decoder_wrapper.h"

#include <utility>

#include "foundation/log.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Decode";

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

// Sends the front frame of queue to the decoder, reading its bytes in place.
int sendFront(ESBufferQueue& queue, const ESBufferFrame& header, codec::Decoder& decoder) {
  // Stays the result if ReadFront never calls the lambda, so a packet that could not be read
  // counts as failed.
  int result = codec::kDecodeFailed;
  queue.ReadFront([&](const uint8_t* data, int length) {
    codec::PacketDesc packet;
    packet.data = data;
    packet.size = length;
    packet.pts = header.pts;
    result = decoder.SendPacket(&packet);
  });
  return result;
}

}  // namespace

DecoderWrapper::Task::Task(std::shared_ptr<ESBufferQueue> input, std::shared_ptr<codec::Decoder> decoder,
                           Callbacks callbacks)
    : callbacks_(std::move(callbacks)), input_(std::move(input)), decoder_(std::move(decoder)) {}

// One run sends at most one packet and takes at most one frame. It returns 1 while work is left;
// otherwise it posts the idle event and returns 0.
int DecoderWrapper::Task::Run() {
  if (!decoder_ || !input_) return 0;
  bool moreWork = false;
  ESBufferFrame header;
  if (input_->PeekFrontInfo(&header) == 0) {
    const int sent = sendFront(*input_, header, *decoder_);
    // A refused packet stays at the front for the next run, after the receive below has had a
    // chance to make room. Any other result, errors included, removes it, so a bad packet is not
    // retried forever.
    if (sent != codec::kDecodeAgain) input_->PopFront();
    if (sent == codec::kDecodeExternal) callbacks_.onFatalError(sent);
  } else if (drainRequested.load()) {
    // Reached only when no packet is queued, so everything sent before the drain is decoded first.
    // If the decoder answers kDecodeAgain, the request stays set and the next run tries again.
    const int drained = decoder_->SendDrain();
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for in decode task", static_cast<void*>(this));
    if (drained == codec::kDecodeOk) {
      draining = true;
      drainRequested = false;
    } else if (drained != codec::kDecodeAgain) {
      drainRequested = false;
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Send drain failed, just stop decode", static_cast<void*>(this));
      callbacks_.onFatalError(drained);
    }
  }

  auto frame = std::make_shared<Frame>();
  const int received = decoder_->ReceiveFrame(frame.get());
  if (received == codec::kDecodeEnd) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Decode finished", static_cast<void*>(this));
    callbacks_.onFinished();
    drainRequested = false;
    draining = false;
    // A flush asked for meanwhile still runs below: dropping it here would
    // leave the stage waiting for a flushed report that never comes.
  } else if (received == codec::kDecodeExternal) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] decode out failed, fatal error = %d", static_cast<void*>(this),
                    received);
    callbacks_.onFatalError(received);
  } else if (received == codec::kDecodeOk) {
    callbacks_.onFrame(std::move(frame));
    moreWork = true;
  } else if (received != codec::kDecodeAgain) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] decode out failed, error = %d", static_cast<void*>(this), received);
  }
  if (input_->Size() > 0) moreWork = true;
  // A drain in progress keeps receiving until the decoder says it is empty.
  if (draining.load() || drainRequested.load()) moreWork = true;

  // Handled last, so a frame posted earlier in this run precedes the flushed event and is
  // discarded by its handler. A flush also cancels any drain in progress.
  if (flushRequested.load()) {
    input_->Clear();
    decoder_->Flush();
    flushRequested = false;
    drainRequested = false;
    draining = false;
    callbacks_.onFlushed();
    moreWork = false;
  }
  if (moreWork) return 1;
  callbacks_.onIdle();
  return 0;
}

DecoderWrapper::DecoderWrapper(int32_t kind, StageCallback onFlushed, StageCallback onError)
    : kind_(kind), onFlushed_(std::move(onFlushed)), onError_(std::move(onError)) {}

DecoderWrapper::~DecoderWrapper() {
  if (task_) task_->Cancel();
}

void DecoderWrapper::Init(std::shared_ptr<codec::Decoder> decoder, bool async,
                          std::shared_ptr<vutil::RefCountMemPool> pool,
                          std::shared_ptr<vutil::threads::Semaphore> signal,
                          std::function<int(std::shared_ptr<vutil::threads::ThreadPoolTask>)> pushTask) {
  decoder_ = std::move(decoder);
  async_ = async;
  // Without a task there is no event queue either, which makes ProcessEvents a no-op, and calls go
  // straight to the decoder.
  if (!async_) return;
  // Unbounded: see the header; the task never runs more than two packets
  // ahead, so the queue stays short.
  events_ = std::make_shared<EventQueue>(0, true);
  if (signal) events_->SetDataSignal(std::move(signal));
  taskInput_ = std::make_shared<ESBufferQueue>(kTaskInputCapacity, std::move(pool), true);
  pushTask_ = std::move(pushTask);
  if (!pushTask_) {
    pushTask_ = [](std::shared_ptr<vutil::threads::ThreadPoolTask> task) {
      return vutil::threads::ThreadPool::Instance().Push(std::move(task));
    };
  }
  // Start takes a weak pointer to this wrapper, so a shared_ptr must already own it; otherwise
  // each posted event would find nothing to lock and do nothing.
  Start();
}

void DecoderWrapper::Start() {
  // The callbacks hold the event queue (shared) and the wrapper weakly, so
  // a task finishing its last run after the wrapper is gone is harmless.
  std::weak_ptr<DecoderWrapper> weak = weak_from_this();
  auto events = events_;
  auto post = [weak, events](std::function<void(DecoderWrapper&)> fn) {
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [weak, fn = std::move(fn)](std::shared_ptr<vutil::container::Message>) {
      if (auto self = weak.lock()) fn(*self);
    };
    events->Push(std::move(message));
  };
  Task::Callbacks callbacks;
  callbacks.onIdle = [post] {
    post([](DecoderWrapper& self) {
      // A packet or request may arrive after the run's last checks but before this event is
      // handled. The sender then saw the task as scheduled and did not push it, so the check is
      // repeated here; without it that work would wait for another call.
      self.taskScheduled_ = false;
      if (self.task_->drainRequested || self.task_->draining || self.task_->flushRequested ||
          self.taskInput_->Size() > 0) {
        self.Schedule();
      }
    });
  };
  callbacks.onFlushed = [post] {
    post([](DecoderWrapper& self) {
      vutil::logPrint(vutil::kLogInfo, kTag, "[%p] Decoder flushed[%d]", static_cast<void*>(&self), self.kind_);
      self.taskScheduled_ = false;
      self.decoded_.clear();
      self.finished_ = false;
      self.drainSent_ = false;
      if (self.onFlushed_) self.onFlushed_(self.kind_);
    });
  };
  callbacks.onFrame = [post](std::shared_ptr<Frame> frame) {
    post([frame = std::move(frame)](DecoderWrapper& self) mutable { self.decoded_.push_back(std::move(frame)); });
  };
  callbacks.onFatalError = [post](int32_t code) {
    post([code](DecoderWrapper& self) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] occur decode error:%d", static_cast<void*>(&self), code);
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Decoder error[%d]", static_cast<void*>(&self), self.kind_);
      if (self.onError_) self.onError_(self.kind_);
    });
  };
  // Queued behind the frames posted before it, so the end is not seen ahead of them.
  callbacks.onFinished = [post] { post([](DecoderWrapper& self) { self.finished_ = true; }); };
  task_ = std::make_shared<Task>(taskInput_, decoder_, std::move(callbacks));
}

void DecoderWrapper::Schedule() {
  if (!task_) return;
  // Holds back further pushes until an idle or flushed event clears it.
  taskScheduled_ = true;
  if (pushTask_(task_) != 0) {
    // The pool refused (full or going): try again at the next send.
    taskScheduled_ = false;
  }
}

int DecoderWrapper::SendPacket(ESBufferQueue* from, const ESBufferFrame& packet) {
  if (!decoder_ || from == nullptr) return codec::kDecodeFailed;
  if (!async_) {
    // The packet stays in the caller's queue whatever the result; popping it is up to the caller.
    const int result = sendFront(*from, packet, *decoder_);
    if (result == codec::kDecodeExternal && onError_) onError_(kind_);
    return result;
  }
  ProcessEvents();
  int result = codec::kDecodeAgain;
  // With the task's queue full the answer is kDecodeAgain, and the caller must keep the packet and
  // offer it again.
  if (taskInput_->Size() < kTaskInputCapacity) {
    ESBufferFrame copy = packet;
    // Takes the block from the front of the source queue, so packet must still be that front frame
    // when this is called.
    copy.block = from->Front() != nullptr ? from->Front()->block : nullptr;
    result = taskInput_->PushFrame(copy) ? 0 : codec::kDecodeAgain;
  }
  // Done even when the packet was not accepted, which also retries a push the pool refused
  // earlier.
  if (!taskScheduled_) Schedule();
  return result;
}

int DecoderWrapper::ReceiveFrame(Frame* frame) {
  if (!decoder_ || frame == nullptr) return codec::kDecodeFailed;
  if (!async_) {
    const int result = decoder_->ReceiveFrame(frame);
    if (result == codec::kDecodeExternal && onError_) onError_(kind_);
    return result;
  }
  ProcessEvents();
  // Waiting frames go out before the end is reported: with two frames left after a drain, the
  // calls return kDecodeOk, kDecodeOk, then kDecodeEnd.
  if (decoded_.empty()) return finished_ ? codec::kDecodeEnd : codec::kDecodeAgain;
  frame->MoveFrom(*decoded_.front());
  decoded_.pop_front();
  return codec::kDecodeOk;
}

int DecoderWrapper::SendDrain() {
  if (!decoder_) return codec::kDecodeFailed;
  drainSent_ = true;
  if (async_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain for task", static_cast<void*>(this));
    task_->drainRequested = true;
    if (!taskScheduled_) Schedule();
    // Means only that the request was noted; completion shows later as kDecodeEnd from
    // ReceiveFrame.
    return 0;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Send drain", static_cast<void*>(this));
  return decoder_->SendDrain();
}

int DecoderWrapper::Flush() {
  if (!decoder_) return 0;
  drainSent_ = false;
  finished_ = false;
  if (!async_) {
    decoder_->Flush();
    return 0;
  }
  // The flushed event clears this list again, because the task can still post frames before it
  // sees the request.
  decoded_.clear();
  task_->flushRequested = true;
  // A flush must reach the task even while a run is queued: the run sees
  // the request; otherwise schedule one.
  if (!taskScheduled_) Schedule();
  // Tells the caller that the flush is pending and onFlushed_ will report it; 0 means it is
  // already done.
  return -2;
}

void DecoderWrapper::ProcessEvents() {
  if (!events_) return;
  std::shared_ptr<vutil::container::CallbackMessage> message;
  // Handlers run inside this loop, so onFlushed_ and onError_ can be called before a SendPacket or
  // ReceiveFrame returns.
  while (events_->TryPopFront(&message)) {
    if (message->callback) {
      message->callback(message);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown call spMsg, id:%d", static_cast<void*>(this), message->id);
    }
  }
}

}  // namespace vmedia::player
