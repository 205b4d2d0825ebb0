/*
 * Hands out pointers into a fixed slot array, so frames are reused in place, not copied. The
 * producer fills the slot at writeIndex_, obtained from PeekWritable or AllocShared, and Push
 * makes it visible; the consumer looks through the Peek methods and gives the slot back with Next.
 * Between calls keepIndex_ equals readIndex_ or, once keepLast has kept a frame, trails it by one
 * slot. Free space in the shared block is not stored: AllocShared derives it from the oldest and
 * newest queued records.
 */
#include "media/frame/frame_queue.h"

#include <cstdlib>
#include <utility>

namespace vmedia {

FrameQueue::FrameQueue(int32_t capacity)
    : capacity_(capacity > 0 ? capacity : 1), frames_(std::make_unique<Frame[]>(static_cast<size_t>(capacity_))) {}

FrameQueue::~FrameQueue() { FreeSharedBuffer(); }

Frame* FrameQueue::At(int32_t i) {
  if (i < 0 || i >= capacity_) return nullptr;
  return &frames_[static_cast<size_t>(i)];
}

int32_t FrameQueue::Size() const {
  const int32_t w = writeIndex_.load(std::memory_order_acquire);
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  // Adding capacity_ keeps the value non-negative after a wrap: capacity 10, w 1, r 8 gives 3.
  return (w - r + capacity_) % capacity_;
}

int32_t FrameQueue::ReadIndex() const {
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  return r == writeIndex_.load(std::memory_order_acquire) ? -1 : r;
}

Frame* FrameQueue::Peek() {
  const int32_t r = ReadIndex();
  return r < 0 ? nullptr : At(r);
}

Frame* FrameQueue::PeekReadable() {
  Frame* frame = Peek();
  // Only the head is tested, so an unready head hides ready frames behind it.
  return frame != nullptr && frame->ready ? frame : nullptr;
}

Frame* FrameQueue::PeekLast() {
  const int32_t w = writeIndex_.load(std::memory_order_acquire);
  if (w == readIndex_.load(std::memory_order_acquire)) return nullptr;
  return At((w - 1 + capacity_) % capacity_);
}

Frame* FrameQueue::PeekKept() {
  const int32_t k = keepIndex_.load(std::memory_order_acquire);
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  const int32_t w = writeIndex_.load(std::memory_order_acquire);
  // While nothing is kept but frames are queued, slot k is the oldest queued frame, and that is
  // what is returned.
  if (k == r && r == w) return nullptr;
  return At(k);
}

Frame* FrameQueue::PeekWritable() {
  const int32_t w = writeIndex_.load(std::memory_order_relaxed);
  // Testing keepIndex_ instead of readIndex_ reserves the kept slot: with capacity 4 and one frame
  // kept, only two more can be queued.
  if (Advance(w) == keepIndex_.load(std::memory_order_acquire)) return nullptr;
  return At(w);
}

Frame* FrameQueue::PeekAfter(const Frame* frame) {
  if (frame == nullptr) return nullptr;
  const Frame* base = frames_.get();
  if (frame < base || frame >= base + capacity_) return nullptr;
  const auto i = static_cast<int32_t>(frame - base);
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  const int32_t size = Size();
  const int32_t offset = (i - r + capacity_) % capacity_;
  // The kept frame sits at offset capacity_ - 1, so it has no successor here even when frames are
  // queued.
  if (offset + 1 >= size) return nullptr;
  return At(Advance(i));
}

int32_t FrameQueue::NextIndex(int32_t i) const {
  if (i < 0 || i >= capacity_) return -1;
  const int32_t next = Advance(i);
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  const int32_t offset = (next - r + capacity_) % capacity_;
  // Offset 0 is the read slot itself, which follows no queued frame.
  return offset > 0 && offset < Size() ? next : -1;
}

Frame* FrameQueue::FindFirst() {
  const int32_t w = writeIndex_.load(std::memory_order_acquire);
  for (int32_t i = readIndex_.load(std::memory_order_acquire); i != w; i = Advance(i)) {
    Frame* frame = At(i);
    if (!frame->ready) return frame;
  }
  return nullptr;
}

void FrameQueue::Push() {
  const int32_t w = writeIndex_.load(std::memory_order_relaxed);
  const int32_t next = Advance(w);
  // Advancing onto readIndex_ would make a full ring look empty. With capacity 1 this is always
  // the case, so nothing is ever queued.
  if (next == readIndex_.load(std::memory_order_acquire)) return;
  writeIndex_.store(next, std::memory_order_release);
}

void FrameQueue::ReleaseSlot(Frame& frame) {
  // A slot that owns its buffer skips Reset, which would zero bufferSize and lose the mark of
  // ownership; its other properties therefore stay until overwritten.
  if (frame.bufferSize <= 0) {
    av_frame_unref(frame.avFrame);
    frame.Reset();
  }
  frame.ReleaseSample();
}

void FrameQueue::NextUnlocked() {
  const int32_t r = readIndex_.load(std::memory_order_relaxed);
  const int32_t k = keepIndex_.load(std::memory_order_relaxed);
  // With keepLast and nothing kept yet, the consumed frame becomes the kept
  // one and nothing is released.
  if (!(keepLast && k == r)) {
    ReleaseSlot(frames_[static_cast<size_t>(k)]);
    keepIndex_.store(Advance(k), std::memory_order_release);
  }
  // Cleared even on a frame that stays kept, so ready says nothing about whether the kept frame is
  // valid.
  frames_[static_cast<size_t>(r)].ready = false;
  readIndex_.store(Advance(r), std::memory_order_release);
}

void FrameQueue::Next() {
  // Returning early on an empty queue also preserves the kept frame.
  if (Size() == 0) return;
  if (keepLast) {
    vutil::MutexLock hold(lock_);
    NextUnlocked();
  } else {
    NextUnlocked();
  }
  if (spaceSignal_) spaceSignal_->Post();
}

void FrameQueue::Clear() {
  readIndex_.store(0, std::memory_order_relaxed);
  writeIndex_.store(0, std::memory_order_relaxed);
  keepIndex_.store(0, std::memory_order_relaxed);
  for (int32_t i = 0; i < capacity_; ++i) {
    Frame& frame = frames_[static_cast<size_t>(i)];
    frame.ready = false;
    ReleaseSlot(frame);
    frame.sharedStart = 0;
    frame.sharedEnd = 0;
  }
}

void FrameQueue::Signal() {
  if (dataSignal_) dataSignal_->Post();
}

void FrameQueue::SetDataSignal(std::shared_ptr<vutil::threads::Semaphore> signal) { dataSignal_ = std::move(signal); }

void FrameQueue::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> signal) {
  spaceSignal_ = std::move(signal);
}

int64_t FrameQueue::BufferedBytes() {
  int64_t total = 0;
  const int32_t w = writeIndex_.load(std::memory_order_acquire);
  for (int32_t i = readIndex_.load(std::memory_order_acquire); i != w; i = Advance(i)) {
    // This is a byte count only where line size 0 holds one, as AllocShared sets it.
    total += frames_[static_cast<size_t>(i)].LineSize(0);
  }
  return total;
}

void FrameQueue::FreeSharedBuffer() {
  std::free(sharedBuffer_);
  sharedBuffer_ = nullptr;
  sharedSize_ = 0;
}

bool FrameQueue::ResizeBuffers(int32_t len) {
  if (sharedBufferMode_) {
    FreeSharedBuffer();
    sharedBufferMode_ = false;
  }
  for (int32_t i = 0; i < capacity_; ++i) {
    // A failure part way leaves the earlier slots already resized.
    if (!frames_[static_cast<size_t>(i)].ResizeBuffer(len)) return false;
  }
  return true;
}

void FrameQueue::SetSharedBufferMode(bool on) {
  if (on == sharedBufferMode_) return;
  if (on) {
    for (int32_t i = 0; i < capacity_; ++i) {
      Frame& frame = frames_[static_cast<size_t>(i)];
      av_frame_unref(frame.avFrame);
      // Reset also zeroes bufferSize, so ReleaseSlot will later clear these slots instead of
      // preserving them as owners.
      frame.Reset();
    }
  } else {
    FreeSharedBuffer();
  }
  sharedBufferMode_ = on;
}

bool FrameQueue::ReserveSharedBuffer(int32_t size) {
  if (size <= 0) return false;
  SetSharedBufferMode(true);
  // realloc may move the block, so no frame may still point into it. On failure the old block and
  // sharedSize_ remain, with the mode already on.
  auto* grown = static_cast<uint8_t*>(std::realloc(sharedBuffer_, static_cast<size_t>(size)));
  if (grown == nullptr) return false;
  sharedBuffer_ = grown;
  sharedSize_ = size;
  return true;
}

// Reserves len contiguous bytes for the slot at writeIndex_; until Push, another call returns the
// same slot.
Frame* FrameQueue::AllocShared(int32_t len) {
  const int32_t w = writeIndex_.load(std::memory_order_relaxed);
  if (Advance(w) == keepIndex_.load(std::memory_order_acquire) || !sharedBufferMode_) return nullptr;
  if (len <= 0 || len > sharedSize_ || sharedBuffer_ == nullptr) return nullptr;
  const int32_t r = readIndex_.load(std::memory_order_acquire);
  int32_t start = 0;
  if (r != w) {
    // Reset leaves the shared range alone, so this start stays readable even if the consumer
    // releases the slot meanwhile.
    const int32_t oldest = frames_[static_cast<size_t>(r)].sharedStart;
    // The modulo maps a record ending at the block's edge to 0: one of 100 bytes in a block of 100
    // gives end 0, equal to its start, hence full.
    const int32_t end = frames_[static_cast<size_t>((w - 1 + capacity_) % capacity_)].sharedEnd % sharedSize_;
    // Queued records never have zero length, so meeting the oldest one means
    // the ring is full: handing out bytes there would overwrite it.
    if (end == oldest) return nullptr;
    if (end < oldest) {
      // Wrapped data leaves one gap: end 20 and oldest 60 accept exactly 40 bytes.
      if (oldest - end < len) return nullptr;
      start = end;
    } else if (sharedSize_ - end >= len) {
      start = end;
    } else if (len < oldest) {
      // The tail is too short, so it is skipped and the record goes to the front. With size 100
      // and data in 60..90, 20 bytes start at 0, while 60 are refused.
      start = 0;
    } else {
      return nullptr;
    }
  }
  Frame& frame = frames_[static_cast<size_t>(w)];
  frame.sharedStart = start;
  frame.sharedEnd = start + len;
  frame.avFrame->data[0] = sharedBuffer_ + start;
  frame.avFrame->linesize[0] = len;
  return &frame;
}

}  // namespace vmedia
