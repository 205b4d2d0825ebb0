// ESBufferQueue: a bounded queue of compressed frames (ESBufferFrame) whose
// bytes live in a shared RefCountMemPool.
//
// A producer builds the tail frame in steps (Append with newFrame, more
// Appends, SetTailInfo, CompleteFrame), may split or trim it, or queues a
// frame that shares its block with another queue's frame (PushFrame). A
// consumer reads the front frame's header with time stamps made continuous
// across counter wrap-arounds (PeekFrontInfo), its bytes in place (ReadFront)
// and pops it. Size() counts complete frames only: the tail is not counted
// while it is being filled, and PopFront never removes it then.
//
// Threads: one producer and one consumer may run on different threads when the
// queue is built with its lock. Producer-only: Append, EnsureSpace,
// SetTailInfo, CompleteFrame, PushFrame, SplitTail, TruncateBack,
// SkipBackBytes, DropBack, DiscardIncomplete, PeekBackInfo, Tail.
// Consumer-only: PeekFrontInfo, ReadFront, PopFront, SkipFrontBytes, Erase,
// Remove, UpdateCodecFromFront, UpdateClockRateFromFront. The rest may be
// called from either. The consumer sleeps on the data signal with Size() in
// its predicate; CompleteFrame's post is what makes a built frame visible.
// A producer that finds no room sleeps on the space signal, posted after every
// removal. Signals are posted after every lock is released.
//
// Lock order: the queue lock, then the frame list's lock, then the pool lock
// (then the pool's own block-list lock). ReadFront holds the list lock and the
// pool lock while its function runs: that function must not call the queue.
//
// Ownership: the queue holds a shared reference to its pool and one reference
// to the block of every frame it holds; frames that pass between queues need
// one pool shared by those queues, since a queue releases the blocks of the
// frames it removes through its own pool. The queue grows its pool (when
// growAllowed) only while it holds at most one frame, so no other frame's
// bytes move under a reader; only a queue that owns its pool should allow it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/es_buffer_frame.h"
#include "foundation/link_queue.h"
#include "foundation/ref_count_mem_pool.h"

namespace vutil::container {

class ESBufferQueue : public LinkQueue<ESBufferFrame> {
 public:
  // A capacity of 0 or less means INT_MAX. Without a pool the queue makes
  // its own: 4096 bytes, no lock, no block limit.
  ESBufferQueue(int capacity, std::shared_ptr<RefCountMemPool> pool, bool lockEnabled);
  // Releases the blocks of the frames still queued, so a shared pool gets
  // their room back.
  ~ESBufferQueue() override;

  // Complete frames: the frame count, less 1 while the tail is being filled.
  int Size() const override;

  // ---- producer ----

  // newFrame: starts a new tail frame with a copy of len bytes; false (and
  // nothing changed) when the queue is full or no room can be found. Else
  // appends the bytes to the tail frame's block, which may move. False for
  // null data or len <= 0.
  bool Append(const void* data, int len, bool newFrame);
  // Whether the matching Append would find room; may grow the pool.
  bool EnsureSpace(int len, bool newFrame);
  // Writes info's header over the tail's (or queues a frame without payload
  // when the queue is empty) and records the first time stamp.
  void SetTailInfo(const ESBufferFrame& info);
  void CompleteFrame();
  // Queues a copy of frame sharing its block (one more reference to it).
  bool PushFrame(const ESBufferFrame& frame);
  // The tail keeps its header and its first offset bytes; a new tail frame
  // with an empty header takes the rest. Whether the tail counts as complete
  // does not change, so a tail being filled stays incomplete.
  bool SplitTail(int offset);
  void TruncateBack(int n);
  void SkipBackBytes(int n);
  void DropBack();
  void DiscardIncomplete();
  // mode 1: grow by step bytes; any other mode: by the pool's current size.
  void SetGrowPolicy(int mode, int step);
  void SetCodecId(int codecId);
  void SetClockRate(int clockRate);
  // The tail frame's header, for the producer to write while it builds the
  // frame; null when the queue is empty. Its block belongs to the queue.
  // Writing pts here does not record the first time stamp (SetTailInfo does).
  ESBufferFrame* Tail();

  // Whether the queue may enlarge its pool; set directly by the owner.
  std::atomic<bool> growAllowed{false};

  // ---- consumer ----

  // The front frame, valid until it is removed; null when empty.
  ESBufferFrame* Front();
  // -1 when empty, 0 for a frame without payload.
  int FrontLength();
  uint8_t* FrontData();
  // 0 and null when empty.
  int BackLength();
  uint8_t* BackData();
  // Copies the front frame and maps its time stamps onto the continuous
  // line; -1 when empty (or out is null).
  int PeekFrontInfo(ESBufferFrame* out);
  // The same for the frame before the tail; -1 with fewer than two frames.
  int PeekBackInfo(ESBufferFrame* out);
  // fn(bytes, length) on the front frame's bytes in place (null, 0 without
  // payload); nothing when empty.
  void ReadFront(const std::function<void(const uint8_t*, int)>& fn);
  void SkipFrontBytes(int n);
  // Releases and removes the front frame unless it is a tail being filled;
  // true when a frame was removed.
  bool PopFront();
  // Release and remove a frame of this queue; Remove leaves its block
  // reference to the caller. False for a frame not in the queue or a tail
  // being filled.
  bool Erase(const ESBufferFrame* frame);
  bool Remove(const ESBufferFrame* frame);
  void UpdateCodecFromFront();
  void UpdateClockRateFromFront();
  // Releases and removes every frame and resets the time-stamp continuity;
  // codec id and clock rate stay.
  void Clear();

  // ---- either ----

  std::shared_ptr<RefCountMemPool> GetPool() const { return pool_; }
  int CodecId() const { return codecId_.load(std::memory_order_relaxed); }
  int ClockRate() const { return clockRate_.load(std::memory_order_relaxed); }

 private:
  using Base = LinkQueue<ESBufferFrame>;
  using Node = Base::Node;

  // Element-level members of the list that would bypass the pool.
  using Base::Full;
  using Base::Push;
  using Base::TryPopFront;

  int NodeCount() const { return Base::Size(); }
  bool GrowPoolLocked();
  bool AppendNewLocked(const void* data, int len);
  bool AppendMoreLocked(const void* data, int len);
  bool DropBackLocked();
  // Drops the first n bytes of the front or the tail frame's block.
  void SkipBytesAt(bool front, int n);
  bool TakeFrameLocked(const ESBufferFrame* frame, bool release);
  int ReleaseAllLocked();
  void RecordFirstTimeStampLocked(const ESBufferFrame& frame);
  void MakeContinuousLocked(ESBufferFrame* frame);

  const std::shared_ptr<RefCountMemPool> pool_;
  const bool queueLockEnabled_;
  // Serialises the frame-level operations; guards everything below.
  mutable std::mutex queueMutex_;
  bool tailComplete_ = true;
  int growMode_ = 0;
  int growStep_ = 0;
  std::atomic<int> codecId_{-1};
  std::atomic<int> clockRate_{90000};
  // Time-stamp continuity: the main line and the line before the last wrap.
  int64_t lastIn_ = -1;
  int64_t lastOut_ = -1;
  int64_t altIn_ = -1;
  int64_t altOut_ = -1;
};

}  // namespace vutil::container
