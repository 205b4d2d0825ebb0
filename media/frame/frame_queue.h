// FrameQueue: the fixed ring of Frames between one producing and one
// consuming stage (decoder to render, processor to processor, capture to
// encoder). It holds at most capacity - 1 frames; readIndex == writeIndex
// means empty.
//
// Threads: one producer and one consumer. The producer owns the slot from
// PeekWritable (or AllocShared) until Push and is the only writer of the
// write index; the consumer owns the frame from Peek until Next and is the
// only writer of the read and keep indices. The indices are atomics with
// acquire/release order, so a pushed frame's content is visible to the
// consumer and a consumed slot is free for the producer only once its
// release is complete.
//
// keepLast: the last consumed frame stays valid (the "kept" frame) until the
// next Next, so a render can show it again; PeekWritable never hands it out.
// A third thread (a re-draw, a snapshot) reads the kept frame between Lock()
// and Unlock(); Next, in keepLast mode, runs under the same lock.
//
// Set-up (the creator, before the queue is shared): keepLast, the signals,
// the shared-buffer mode, ResizeBuffers, Clear. Signals: Signal() posts the
// data signal (producers call it after Push); Next posts the space signal.
//
// Shared-buffer mode: frames take their bytes from one block the queue owns,
// used as a ring of variable-sized records (the audio queues).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/thread_annotations.h"
#include "media/frame/frame.h"

namespace vmedia {

class FrameQueue {
 public:
  // A capacity below 1 is taken as 1 (a queue that holds nothing).
  explicit FrameQueue(int32_t capacity);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  int32_t Capacity() const { return capacity_; }
  Frame* At(int32_t i);
  int32_t Size() const;
  int32_t ReadIndex() const;
  Frame* Peek();
  Frame* PeekReadable();
  Frame* PeekLast();
  Frame* PeekKept();
  Frame* PeekWritable();
  Frame* PeekAfter(const Frame* frame);
  int32_t NextIndex(int32_t i) const;
  // The first queued frame that is not ready; null when none.
  Frame* FindFirst();
  void Push();
  void Next();
  void Clear();

  void Lock() ZEL_ACQUIRE(lock_) { lock_.Lock(); }
  void Unlock() ZEL_RELEASE(lock_) { lock_.Unlock(); }
  void Signal();
  void SetDataSignal(std::shared_ptr<vutil::threads::Semaphore> signal);
  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> signal);

  int64_t BufferedBytes();
  bool ResizeBuffers(int32_t len);
  void SetSharedBufferMode(bool on);
  bool SharedBufferMode() const { return sharedBufferMode_; }
  bool ReserveSharedBuffer(int32_t size);
  int32_t SharedSize() const { return sharedSize_; }
  Frame* AllocShared(int32_t len);

  // Set directly by the creator before the queue is shared.
  bool keepLast = false;

 private:
  int32_t Advance(int32_t i) const { return (i + 1) % capacity_; }
  void ReleaseSlot(Frame& frame);
  void NextUnlocked();
  void FreeSharedBuffer();

  const int32_t capacity_;
  std::unique_ptr<Frame[]> frames_;
  bool sharedBufferMode_ = false;
  std::atomic<int32_t> readIndex_{0};
  std::atomic<int32_t> writeIndex_{0};
  std::atomic<int32_t> keepIndex_{0};
  vutil::Mutex lock_;
  int32_t sharedSize_ = 0;
  uint8_t* sharedBuffer_ = nullptr;
  // Written at set-up, read by both sides afterwards.
  std::shared_ptr<vutil::threads::Semaphore> dataSignal_;
  std::shared_ptr<vutil::threads::Semaphore> spaceSignal_;
};

}  // namespace vmedia
