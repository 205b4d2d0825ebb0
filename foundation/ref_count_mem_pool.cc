#include "foundation/ref_count_mem_pool.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "foundation/log.h"
#include "foundation/optional_lock.h"

namespace vutil {

namespace {
const char kTag[] = "RefCountMemPool";
}  // namespace

RefCountMemPool::RefCountMemPool(uint32_t size, bool lockEnabled, int maxBlocks)
    : blocks_(maxBlocks, lockEnabled), poolLockEnabled_(lockEnabled) {
  if (size > 0) base_ = static_cast<uint8_t*>(std::malloc(size));
  if (base_ != nullptr) {
    total_ = size;
  } else if (size > 0) {
    logPrint(kLogError, kTag, "[%p] arena of %u bytes not allocated", static_cast<void*>(this), size);
  }
}

RefCountMemPool::~RefCountMemPool() { std::free(base_); }

RefCountMemPool::Node* RefCountMemPool::NodeOf(const RefCountMemBlock* block) {
  // The block is the first member of a standard-layout node, so the two
  // addresses are the same object's.
  static_assert(std::is_standard_layout_v<Node>);
  static_assert(offsetof(Node, value) == 0);
  return reinterpret_cast<Node*>(const_cast<RefCountMemBlock*>(block));
}

namespace {
uint32_t offsetOf(const uint8_t* base, const RefCountMemBlock& block) {
  return static_cast<uint32_t>(block.data - base);
}
}  // namespace

bool RefCountMemPool::FindPlaceLocked(uint32_t len, Place* place) const {
  Node* head = blocks_.HeadNoLock();
  if (head == nullptr) {
    if (base_ == nullptr || total_ < len) return false;
    *place = {nullptr, 0};
    return true;
  }
  Node* tail = blocks_.TailNoLock();
  Node* start = last_ != nullptr ? last_ : head;
  Node* at = start;
  do {
    uint32_t end = offsetOf(base_, at->value) + static_cast<uint32_t>(at->value.length);
    if (at != tail) {
      if (offsetOf(base_, at->next->value) - end >= len) {
        *place = {at, end};
        return true;
      }
      at = at->next;
    } else {
      if (total_ - end >= len) {
        *place = {at, end};
        return true;
      }
      if (offsetOf(base_, head->value) >= len) {
        *place = {nullptr, 0};
        return true;
      }
      at = head;
    }
  } while (at != start);
  return false;
}

bool RefCountMemPool::CanExtendLocked(const Node* node, uint32_t newLen) const {
  uint32_t limit = node->next != nullptr ? offsetOf(base_, node->next->value) : total_;
  return limit - offsetOf(base_, node->value) >= newLen;
}

RefCountMemBlock* RefCountMemPool::InsertLocked(const Place& place, uint32_t len, int32_t refCount) {
  Node* node = blocks_.InsertAfterNoLock(place.after,
                                         RefCountMemBlock{base_ + place.offset, static_cast<int32_t>(len), refCount});
  if (node == nullptr) return nullptr;
  last_ = node;
  return &node->value;
}

void RefCountMemPool::RemoveLocked(Node* node) {
  if (node == last_) {
    if (node->prev != nullptr) {
      last_ = node->prev;
    } else if (blocks_.TailNoLock() != node) {
      last_ = blocks_.TailNoLock();
    } else {
      last_ = nullptr;
    }
  }
  blocks_.TakeNoLock(node);
}

RefCountMemBlock* RefCountMemPool::Allocate(int len) {
  if (len < 0) return nullptr;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  Place place;
  if (!FindPlaceLocked(static_cast<uint32_t>(len), &place)) return nullptr;
  return InsertLocked(place, static_cast<uint32_t>(len), 1);
}

void RefCountMemPool::Release(RefCountMemBlock* block) {
  if (block == nullptr) return;
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  if (blocks_.HeadNoLock() == nullptr) return;
  if (--block->refCount > 0) return;
  RemoveLocked(NodeOf(block));
}

bool RefCountMemPool::Grow(int step) {
  if (step < 0) return false;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  uint64_t increment = step == 0 ? total_ : static_cast<uint64_t>(step);
  uint64_t newTotal = total_ + increment;
  // A growth of nothing would let a caller that grows until a block fits
  // loop for ever.
  if (increment == 0 || newTotal > UINT32_MAX) return false;
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(base_);
  void* grown = std::realloc(base_, static_cast<size_t>(newTotal));
  if (grown == nullptr) {
    logPrint(kLogWarning, kTag, "[%p] cannot grow %u -> %llu bytes", static_cast<void*>(this), total_,
             static_cast<unsigned long long>(newTotal));
    return false;
  }
  uint8_t* newBase = static_cast<uint8_t*>(grown);
  if (reinterpret_cast<uintptr_t>(newBase) != oldBase) {
    for (Node* node = blocks_.HeadNoLock(); node != nullptr; node = node->next) {
      node->value.data = newBase + (reinterpret_cast<uintptr_t>(node->value.data) - oldBase);
    }
  }
  base_ = newBase;
  total_ = static_cast<uint32_t>(newTotal);
  return true;
}

bool RefCountMemPool::HasSpace(int len) {
  if (len < 0) return false;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  Place place;
  return FindPlaceLocked(static_cast<uint32_t>(len), &place);
}

bool RefCountMemPool::CanExtend(const RefCountMemBlock* block, int newLen) {
  if (block == nullptr || newLen < 0) return false;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  return CanExtendLocked(NodeOf(block), static_cast<uint32_t>(newLen));
}

RefCountMemBlock* RefCountMemPool::ReallocateLocked(Node* node, int addLen) {
  RefCountMemBlock& old = node->value;
  if (addLen < 0 || old.length > INT32_MAX - addLen) return nullptr;
  const uint32_t newLen = static_cast<uint32_t>(old.length + addLen);
  if (CanExtendLocked(node, newLen)) {
    old.length = static_cast<int32_t>(newLen);
    return &old;
  }
  Place place;
  if (!FindPlaceLocked(newLen, &place)) return nullptr;
  // The new block carries the one reference of the caller who extends; any
  // other holder keeps the old block with the old bytes.
  RefCountMemBlock* moved = InsertLocked(place, newLen, 1);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved->data, old.data, static_cast<size_t>(old.length));
  if (--old.refCount <= 0) RemoveLocked(node);
  return moved;
}

RefCountMemBlock* RefCountMemPool::ExtendLast(int addLen) {
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  if (last_ == nullptr) return nullptr;
  return ReallocateLocked(last_, addLen);
}

RefCountMemBlock* RefCountMemPool::Extend(RefCountMemBlock* block, int addLen) {
  if (block == nullptr) return nullptr;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  return ReallocateLocked(NodeOf(block), addLen);
}

RefCountMemBlock* RefCountMemPool::Split(RefCountMemBlock* block, int offset) {
  if (block == nullptr) return nullptr;
  OptionalLock pool(poolLock_, poolLockEnabled_);
  OptionalLock list(blocks_.ListMutex(), blocks_.LockEnabled());
  const uint32_t length = static_cast<uint32_t>(block->length);
  const uint32_t cut = static_cast<uint32_t>(offset) < length ? static_cast<uint32_t>(offset) : length;
  Node* node = NodeOf(block);
  Node* added =
      blocks_.InsertAfterNoLock(node, RefCountMemBlock{block->data + cut, static_cast<int32_t>(length - cut), 1});
  if (added == nullptr) return nullptr;
  block->length = static_cast<int32_t>(cut);
  if (node == last_) last_ = added;
  return &added->value;
}

void RefCountMemPool::Lock() {
  if (poolLockEnabled_) poolLock_.lock();
}

void RefCountMemPool::Unlock() {
  if (poolLockEnabled_) poolLock_.unlock();
}

uint32_t RefCountMemPool::Total() {
  OptionalLock pool(poolLock_, poolLockEnabled_);
  return total_;
}

int RefCountMemPool::BlockCount() { return blocks_.Size(); }

const uint8_t* RefCountMemPool::Base() {
  OptionalLock pool(poolLock_, poolLockEnabled_);
  return base_;
}

RefCountMemBlock* RefCountMemPool::LastBlock() {
  OptionalLock pool(poolLock_, poolLockEnabled_);
  return last_ != nullptr ? &last_->value : nullptr;
}

}  // namespace vutil
