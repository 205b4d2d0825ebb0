#include "foundation/es_buffer_queue.h"

#include <climits>
#include <cstring>
#include <utility>

#include "foundation/optional_lock.h"

namespace vutil::container {

namespace {

// Holds a pool's lock for a scope.
class PoolLock {
 public:
  explicit PoolLock(RefCountMemPool& pool) : pool_(pool) { pool_.Lock(); }
  ~PoolLock() { pool_.Unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  RefCountMemPool& pool_;
};

// Time stamps come from the network: map them with wrapping arithmetic so a
// corrupt value gives a wrong stamp, never undefined behaviour.
int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
bool withinDistance(int64_t a, int64_t b, int64_t limit) {
  if (limit < 0) return false;
  uint64_t distance = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                             : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return distance <= static_cast<uint64_t>(limit);
}

// Any multiple of 2^27 may be where a source counter wraps, which covers
// 27-bit counters and every wider one, the 33-bit MPEG stamps included.
constexpr int64_t kWrapUnitMask = ~((int64_t{1} << 27) - 1);
// Jumps of more than 16 s of ticks leave the main line.
constexpr int64_t kJumpSeconds = 16;

std::shared_ptr<RefCountMemPool> poolOrOwn(std::shared_ptr<RefCountMemPool> pool) {
  if (pool) return pool;
  return std::make_shared<RefCountMemPool>(4096, false, 0);
}

}  // namespace

ESBufferQueue::ESBufferQueue(int capacity, std::shared_ptr<RefCountMemPool> pool, bool lockEnabled)
    : Base(capacity, lockEnabled), pool_(poolOrOwn(std::move(pool))), queueLockEnabled_(lockEnabled) {}

ESBufferQueue::~ESBufferQueue() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  ReleaseAllLocked();
}

int ESBufferQueue::Size() const {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  return NodeCount() - (tailComplete_ ? 0 : 1);
}

// ---- producer ----

bool ESBufferQueue::GrowPoolLocked() { return pool_->Grow(growMode_ == 1 ? growStep_ : 0); }

bool ESBufferQueue::Append(const void* data, int len, bool newFrame) {
  if (data == nullptr || len <= 0) return false;
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  if (!newFrame) return AppendMoreLocked(data, len);
  if (!AppendNewLocked(data, len)) return false;
  queue.Unlock();
  PostDataSignal();
  return true;
}

bool ESBufferQueue::AppendNewLocked(const void* data, int len) {
  // Room in the queue first: a refused frame must not hold a block, and the
  // last complete frame must stay visible.
  if (NodeCount() >= Capacity()) return false;
  RefCountMemBlock* block = pool_->Allocate(len);
  if (block == nullptr) {
    if (NodeCount() != 0 || !growAllowed.load()) return false;
    while (block == nullptr) {
      if (!GrowPoolLocked()) return false;
      block = pool_->Allocate(len);
    }
  }
  {
    PoolLock pool(*pool_);
    std::memcpy(block->data, data, static_cast<size_t>(len));
  }
  ESBufferFrame frame;
  frame.block = block;
  Node* node;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    node = AppendNoLock(frame);
  }
  if (node == nullptr) {
    PoolLock pool(*pool_);
    pool_->Release(block);
    return false;
  }
  tailComplete_ = false;
  return true;
}

bool ESBufferQueue::AppendMoreLocked(const void* data, int len) {
  Node* tail;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    tail = TailNoLock();
  }
  if (tail == nullptr || tail->value.block == nullptr) return false;
  RefCountMemBlock* block = pool_->Extend(tail->value.block, len);
  if (block == nullptr) {
    if (NodeCount() > 1 || !growAllowed.load()) return false;
    while (block == nullptr) {
      if (!GrowPoolLocked()) return false;
      block = pool_->Extend(tail->value.block, len);
    }
  }
  {
    PoolLock pool(*pool_);
    std::memcpy(block->data + (block->length - len), data, static_cast<size_t>(len));
  }
  OptionalLock list(ListMutex(), LockEnabled());
  tail->value.block = block;
  return true;
}

bool ESBufferQueue::EnsureSpace(int len, bool newFrame) {
  if (len <= 0) return false;
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  Node* tail;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    tail = TailNoLock();
  }
  if (!newFrame && tail != nullptr && tail->value.block != nullptr) {
    RefCountMemBlock* block = tail->value.block;
    int length;
    {
      PoolLock pool(*pool_);
      length = block->length;
    }
    if (length > INT_MAX - len) return false;
    const int need = length + len;
    auto fits = [&] { return pool_->CanExtend(block, need) || pool_->HasSpace(need); };
    if (fits()) return true;
    if (NodeCount() > 1 || !growAllowed.load()) return false;
    while (!fits()) {
      if (!GrowPoolLocked()) return false;
    }
    return true;
  }
  if (NodeCount() >= Capacity()) return false;
  if (pool_->HasSpace(len)) return true;
  if (NodeCount() != 0 || !growAllowed.load()) return false;
  while (!pool_->HasSpace(len)) {
    if (!GrowPoolLocked()) return false;
  }
  return true;
}

void ESBufferQueue::SetTailInfo(const ESBufferFrame& info) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  bool queued = false;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    if (Node* tail = TailNoLock()) {
      tail->value.CopyHeaderFrom(info);
    } else {
      ESBufferFrame frame;
      frame.CopyHeaderFrom(info);
      queued = AppendNoLock(frame) != nullptr;
    }
  }
  RecordFirstTimeStampLocked(info);
  queue.Unlock();
  if (queued) PostDataSignal();
}

void ESBufferQueue::CompleteFrame() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  tailComplete_ = true;
  queue.Unlock();
  PostDataSignal();
}

bool ESBufferQueue::PushFrame(const ESBufferFrame& frame) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  if (NodeCount() >= Capacity()) return false;
  // The reference is taken before the frame becomes reachable, so a consumer
  // that pops it at once cannot free a block another queue still holds.
  if (frame.block != nullptr) {
    PoolLock pool(*pool_);
    ++frame.block->refCount;
  }
  Node* node;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    node = AppendNoLock(frame);
  }
  if (node == nullptr) {
    PoolLock pool(*pool_);
    pool_->Release(frame.block);
    return false;
  }
  RecordFirstTimeStampLocked(frame);
  queue.Unlock();
  PostDataSignal();
  return true;
}

bool ESBufferQueue::SplitTail(int offset) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  Node* tail;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    tail = TailNoLock();
  }
  if (tail == nullptr || NodeCount() >= Capacity()) return false;
  RefCountMemBlock* block = tail->value.block;
  RefCountMemBlock* rest = pool_->Split(block, offset);
  if (rest == nullptr) return false;
  ESBufferFrame frame;
  frame.block = rest;
  Node* node;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    node = AppendNoLock(frame);
  }
  if (node == nullptr) {
    // Join the halves again: they are adjacent.
    PoolLock pool(*pool_);
    block->length += rest->length;
    pool_->Release(rest);
    return false;
  }
  queue.Unlock();
  PostDataSignal();
  return true;
}

void ESBufferQueue::TruncateBack(int n) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* tail = TailNoLock();
  if (tail == nullptr || tail->value.block == nullptr) return;
  PoolLock pool(*pool_);
  RefCountMemBlock* block = tail->value.block;
  if (n >= 0 && n < block->length) block->length -= n;
}

void ESBufferQueue::SkipBackBytes(int n) { SkipBytesAt(/*front=*/false, n); }

bool ESBufferQueue::DropBackLocked() {
  ESBufferFrame frame;
  bool taken = false;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    if (Node* tail = TailNoLock()) {
      frame = TakeNoLock(tail);
      taken = true;
    }
  }
  if (frame.block != nullptr) {
    PoolLock pool(*pool_);
    pool_->Release(frame.block);
  }
  tailComplete_ = true;
  return taken;
}

void ESBufferQueue::DropBack() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  bool taken = DropBackLocked();
  queue.Unlock();
  if (taken) PostSpaceSignal();
}

void ESBufferQueue::DiscardIncomplete() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  if (tailComplete_) return;
  bool taken = DropBackLocked();
  queue.Unlock();
  if (taken) PostSpaceSignal();
}

void ESBufferQueue::SetGrowPolicy(int mode, int step) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  growMode_ = mode;
  if (step != 0) growStep_ = step;
}

void ESBufferQueue::SetCodecId(int codecId) { codecId_.store(codecId, std::memory_order_relaxed); }

void ESBufferQueue::SetClockRate(int clockRate) { clockRate_.store(clockRate, std::memory_order_relaxed); }

ESBufferFrame* ESBufferQueue::Tail() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* tail = TailNoLock();
  return tail != nullptr ? &tail->value : nullptr;
}

// ---- consumer ----

ESBufferFrame* ESBufferQueue::Front() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  return head != nullptr ? &head->value : nullptr;
}

int ESBufferQueue::FrontLength() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  if (head == nullptr) return -1;
  if (head->value.block == nullptr) return 0;
  PoolLock pool(*pool_);
  return head->value.block->length;
}

uint8_t* ESBufferQueue::FrontData() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  if (head == nullptr || head->value.block == nullptr) return nullptr;
  PoolLock pool(*pool_);
  return head->value.block->data;
}

int ESBufferQueue::BackLength() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* tail = TailNoLock();
  if (tail == nullptr || tail->value.block == nullptr) return 0;
  PoolLock pool(*pool_);
  return tail->value.block->length;
}

uint8_t* ESBufferQueue::BackData() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* tail = TailNoLock();
  if (tail == nullptr || tail->value.block == nullptr) return nullptr;
  PoolLock pool(*pool_);
  return tail->value.block->data;
}

int ESBufferQueue::PeekFrontInfo(ESBufferFrame* out) {
  if (out == nullptr) return -1;
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  {
    OptionalLock list(ListMutex(), LockEnabled());
    Node* head = HeadNoLock();
    if (head == nullptr) return -1;
    *out = head->value;
  }
  MakeContinuousLocked(out);
  return 0;
}

int ESBufferQueue::PeekBackInfo(ESBufferFrame* out) {
  if (out == nullptr) return -1;
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  {
    OptionalLock list(ListMutex(), LockEnabled());
    Node* tail = TailNoLock();
    if (tail == nullptr || tail->prev == nullptr) return -1;
    *out = tail->prev->value;
  }
  MakeContinuousLocked(out);
  return 0;
}

void ESBufferQueue::ReadFront(const std::function<void(const uint8_t*, int)>& fn) {
  if (!fn) return;
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  if (head == nullptr) return;
  PoolLock pool(*pool_);
  RefCountMemBlock* block = head->value.block;
  if (block == nullptr) {
    fn(nullptr, 0);
  } else {
    fn(block->data, block->length);
  }
}

void ESBufferQueue::SkipFrontBytes(int n) { SkipBytesAt(/*front=*/true, n); }

void ESBufferQueue::SkipBytesAt(bool front, int n) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* node = front ? HeadNoLock() : TailNoLock();
  if (node == nullptr || node->value.block == nullptr) return;
  PoolLock pool(*pool_);
  RefCountMemBlock* block = node->value.block;
  if (n >= 0 && n < block->length) {
    block->data += n;
    block->length -= n;
  }
}

bool ESBufferQueue::PopFront() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  ESBufferFrame frame;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    Node* head = HeadNoLock();
    if (head == nullptr || (NodeCount() == 1 && !tailComplete_)) return false;
    // Unlinked before the release, so a reader under the list lock never
    // meets a freed block.
    frame = TakeNoLock(head);
  }
  if (frame.block != nullptr) {
    PoolLock pool(*pool_);
    pool_->Release(frame.block);
  }
  queue.Unlock();
  PostSpaceSignal();
  return true;
}

bool ESBufferQueue::TakeFrameLocked(const ESBufferFrame* frame, bool release) {
  if (frame == nullptr) return false;
  ESBufferFrame taken;
  {
    OptionalLock list(ListMutex(), LockEnabled());
    Node* node = HeadNoLock();
    while (node != nullptr && &node->value != frame) node = node->next;
    if (node == nullptr) return false;
    // Taking the tail away from its producer would let the next Append
    // extend a complete frame.
    if (node == TailNoLock() && !tailComplete_) return false;
    taken = TakeNoLock(node);
  }
  if (release && taken.block != nullptr) {
    PoolLock pool(*pool_);
    pool_->Release(taken.block);
  }
  return true;
}

bool ESBufferQueue::Erase(const ESBufferFrame* frame) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  if (!TakeFrameLocked(frame, true)) return false;
  queue.Unlock();
  PostSpaceSignal();
  return true;
}

bool ESBufferQueue::Remove(const ESBufferFrame* frame) {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  if (!TakeFrameLocked(frame, false)) return false;
  queue.Unlock();
  PostSpaceSignal();
  return true;
}

void ESBufferQueue::UpdateCodecFromFront() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  if (head != nullptr && head->value.HasCodecChange()) {
    codecId_.store(static_cast<int32_t>(head->value.extra), std::memory_order_relaxed);
  }
}

void ESBufferQueue::UpdateClockRateFromFront() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  OptionalLock list(ListMutex(), LockEnabled());
  Node* head = HeadNoLock();
  if (head != nullptr && head->value.HasClockRateChange()) {
    clockRate_.store(static_cast<int32_t>(head->value.extra), std::memory_order_relaxed);
  }
}

int ESBufferQueue::ReleaseAllLocked() {
  int removed = 0;
  OptionalLock list(ListMutex(), LockEnabled());
  while (Node* head = HeadNoLock()) {
    ESBufferFrame frame = TakeNoLock(head);
    if (frame.block != nullptr) {
      PoolLock pool(*pool_);
      pool_->Release(frame.block);
    }
    ++removed;
  }
  return removed;
}

void ESBufferQueue::Clear() {
  OptionalLock queue(queueMutex_, queueLockEnabled_);
  int removed = ReleaseAllLocked();
  tailComplete_ = true;
  lastIn_ = lastOut_ = altIn_ = altOut_ = -1;
  queue.Unlock();
  for (int i = 0; i < removed; ++i) PostSpaceSignal();
}

// ---- time stamps ----

void ESBufferQueue::RecordFirstTimeStampLocked(const ESBufferFrame& frame) {
  if (lastIn_ != -1 || frame.Kind() == ESBufferFrame::kKindControl) return;
  lastIn_ = lastOut_ = altIn_ = altOut_ = frame.pts;
}

void ESBufferQueue::MakeContinuousLocked(ESBufferFrame* frame) {
  // A control frame carries no media time; a frame without a time stamp
  // (-1) has nothing to map and must not be taken for a wrapped counter.
  if (frame->Kind() == ESBufferFrame::kKindControl || frame->pts == -1) return;
  const int64_t p = frame->pts;
  const int64_t jump = kJumpSeconds * clockRate_.load(std::memory_order_relaxed);
  const int64_t wrapAt = wrapAdd(lastIn_, jump) & kWrapUnitMask;
  if (p < lastIn_ && p < jump && wrapAt != 0 && lastIn_ < wrapAt) {
    altIn_ = lastIn_;
    altOut_ = lastOut_;
    lastOut_ = wrapAdd(wrapAdd(wrapSub(lastOut_, lastIn_), p), wrapAt);
    lastIn_ = p;
  }
  if (withinDistance(p, lastIn_, jump)) {
    const int64_t offset = wrapSub(lastOut_, lastIn_);
    frame->pts = wrapAdd(p, offset);
    frame->dts = wrapAdd(frame->dts, offset);
    if (p != lastIn_) {
      lastOut_ = frame->pts;
      lastIn_ = p;
    }
  } else {
    const int64_t offset = wrapSub(altOut_, altIn_);
    frame->pts = wrapAdd(p, offset);
    frame->dts = wrapAdd(frame->dts, offset);
    altOut_ = frame->pts;
    altIn_ = p;
  }
}

}  // namespace vutil::container
