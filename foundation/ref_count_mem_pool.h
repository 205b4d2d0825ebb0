// RefCountMemPool: one malloc'd arena cut into reference-counted blocks, so
// that compressed media frames need no heap allocation of their own.
//
// Blocks sit in a LinkQueue in increasing address order. Allocation is
// next-fit: the search starts at the gap right after the most recent block
// and wraps round through the gap before the first block, so a queue that is
// filled at the back and emptied at the front uses the arena like a ring of
// variable-sized records. Offsets are 32-bit and compared unsigned.
//
// Handles: a block handle is a RefCountMemBlock* that points at the value
// inside the block list's node; the pool turns it back into its node. It stays
// valid until the block's count returns to 0. Its data pointer moves only when
// Grow moves the whole arena.
//
// Ownership: the pool owns the arena and every node. A block is referred to by
// the frames that hold it (refCount of them); the last Release frees it.
//
// Thread safety: with lockEnabled, every member may be called from any thread.
// The pool lock guards the arena bytes, the block fields, the reference counts
// and the last-block pointer; the block list's own lock guards the links and
// is taken inside the pool lock. Release and any direct change of a block's
// refCount, data or length require the caller to hold the pool lock
// (Lock/Unlock); every other member takes it itself. Without the lock the pool
// belongs to one thread. Grow moves the arena: nobody may hold a pointer into
// it across a Grow unless it holds the pool lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/link_queue.h"

namespace vutil {

struct RefCountMemBlock {
  uint8_t* data = nullptr;  // first byte, inside the arena
  int32_t length = 0;
  int32_t refCount = 0;  // frames that refer to the block; 1 when allocated
};

class RefCountMemPool {
 public:
  // A maxBlocks of 0 or less means no limit. An arena that cannot be
  // allocated leaves Total() at 0: every allocation fails until Grow works.
  RefCountMemPool(uint32_t size, bool lockEnabled, int maxBlocks);
  ~RefCountMemPool();

  RefCountMemPool(const RefCountMemPool&) = delete;
  RefCountMemPool& operator=(const RefCountMemPool&) = delete;

  // A new block of len bytes with refCount 1, which becomes the most recent
  // block; null when no gap is large enough, len is negative, or the block
  // limit is reached.
  RefCountMemBlock* Allocate(int len);

  // Caller holds the pool lock. Drops one reference; at 0 the block leaves
  // the list and its handle dies.
  void Release(RefCountMemBlock* block);

  // Enlarges the arena by step bytes (0: by its current size). False, with
  // nothing changed, when the arena cannot be reallocated or would not grow.
  bool Grow(int step);

  // Whether an allocation of len bytes would find a place.
  bool HasSpace(int len);
  // Whether the block can grow in place to newLen bytes.
  bool CanExtend(const RefCountMemBlock* block, int newLen);

  // Resizes the most recent block to its length + addLen: in place when the
  // following gap allows, otherwise into a new block that takes the caller's
  // reference and the bytes (the old block loses that reference). Null when
  // there is no most recent block or no room; the old block is then intact.
  RefCountMemBlock* ExtendLast(int addLen);
  // The same for a given block. The frame queue extends its own tail block
  // with it, so that a pool's most recent block belonging to another producer
  // is never taken over.
  RefCountMemBlock* Extend(RefCountMemBlock* block, int addLen);

  // Cuts the block at offset (clamped to its length): the block keeps the
  // first offset bytes and a new adjacent block with refCount 1 takes the
  // rest, possibly empty. Null for a null block or at the block limit.
  RefCountMemBlock* Split(RefCountMemBlock* block, int offset);

  // The pool lock (no-ops without the lock). Held by a reader of a block's
  // bytes in place and by callers of Release.
  void Lock();
  void Unlock();

  // Snapshots for owners and tests.
  uint32_t Total();
  int BlockCount();
  const uint8_t* Base();
  RefCountMemBlock* LastBlock();

 private:
  using BlockList = container::LinkQueue<RefCountMemBlock>;
  using Node = BlockList::Node;

  // Where a search found room: insert after `after` (null: at the front),
  // at `offset` bytes into the arena.
  struct Place {
    Node* after;
    uint32_t offset;
  };

  static Node* NodeOf(const RefCountMemBlock* block);

  // The callers of these hold the pool lock and the list lock.
  bool FindPlaceLocked(uint32_t len, Place* place) const;
  bool CanExtendLocked(const Node* node, uint32_t newLen) const;
  RefCountMemBlock* InsertLocked(const Place& place, uint32_t len, int32_t refCount);
  void RemoveLocked(Node* node);
  RefCountMemBlock* ReallocateLocked(Node* node, int addLen);

  BlockList blocks_;
  const bool poolLockEnabled_;
  std::mutex poolLock_;
  Node* last_ = nullptr;  // null exactly when the list is empty
  uint8_t* base_ = nullptr;
  uint32_t total_ = 0;
};

}  // namespace vutil
