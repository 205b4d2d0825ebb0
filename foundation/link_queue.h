// LinkQueue: a bounded first-in-first-out queue in a doubly linked list, with
// an optional lock and two optional wake-up signals.
//
// A successful Push posts the data signal (waking the consumer), a removal
// posts the space signal (waking a producer that waits for room); both posts
// happen after the queue's lock is released, so the queue lock and a
// Semaphore mutex are never held together.
//
// Thread safety: with lockEnabled, Push, PopFront, TryPopFront and Clear may
// be called from any thread; only the consumer removes elements. Size() is a
// lock-free read of an atomic count: a consumer sees an element no later than
// the post that announces it. Without the lock a queue belongs to one thread.
//
// The node-level *NoLock members are for containers built on the list (the
// memory pool, the frame queue): their callers hold ListMutex() when the lock
// is enabled, and post the signals themselves once they have released it.
#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "foundation/optional_lock.h"
#include "foundation/semaphore.h"

namespace vutil::container {

template <typename T>
class LinkQueue {
 public:
  struct Node {
    T value;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  // A capacity of 0 or less means INT_MAX.
  explicit LinkQueue(int capacity = 0, bool lockEnabled = true)
      : capacity_(capacity > 0 ? capacity : INT_MAX), lockEnabled_(lockEnabled) {}

  virtual ~LinkQueue() { FreeAllNoLock(); }

  LinkQueue(const LinkQueue&) = delete;
  LinkQueue& operator=(const LinkQueue&) = delete;

  virtual int Size() const { return count_.load(std::memory_order_acquire); }
  int Capacity() const { return capacity_; }
  bool Full() const { return Size() >= capacity_; }

  bool Push(const T& value) { return Emplace(T(value)); }
  bool Push(T&& value) { return Emplace(std::move(value)); }

  // Removes and returns the front value; throws std::out_of_range
  // ("empty queue!") on an empty queue. Consumers call it only after Size()
  // reported an element.
  T PopFront() {
    T value;
    if (!TryPopFront(&value)) throw std::out_of_range("empty queue!");
    return value;
  }

  // The non-throwing form: false, with *out untouched, on an empty queue.
  bool TryPopFront(T* out) {
    OptionalLock lock(mutex_, lockEnabled_);
    if (head_ == nullptr) return false;
    *out = TakeNoLock(head_);
    auto signal = spaceSignal_;
    lock.Unlock();
    if (signal) signal->Post();
    return true;
  }

  // Frees every element; posts nothing.
  void Clear() {
    OptionalLock lock(mutex_, lockEnabled_);
    FreeAllNoLock();
  }

  void SetDataSignal(std::shared_ptr<threads::Semaphore> signal) {
    OptionalLock lock(mutex_, lockEnabled_);
    dataSignal_ = std::move(signal);
  }
  void SetSpaceSignal(std::shared_ptr<threads::Semaphore> signal) {
    OptionalLock lock(mutex_, lockEnabled_);
    spaceSignal_ = std::move(signal);
  }

  // ---- node-level access for containers built on the list ----

  std::mutex& ListMutex() { return mutex_; }
  bool LockEnabled() const { return lockEnabled_; }

  Node* HeadNoLock() const { return head_; }
  Node* TailNoLock() const { return tail_; }

  // Inserts after `after`, or at the front when it is null. Null when full.
  Node* InsertAfterNoLock(Node* after, T value) {
    if (count_.load(std::memory_order_relaxed) >= capacity_) return nullptr;
    Node* node = new Node{std::move(value), after, after != nullptr ? after->next : head_};
    if (node->next != nullptr) {
      node->next->prev = node;
    } else {
      tail_ = node;
    }
    if (after != nullptr) {
      after->next = node;
    } else {
      head_ = node;
    }
    count_.fetch_add(1, std::memory_order_release);
    return node;
  }

  Node* AppendNoLock(T value) { return InsertAfterNoLock(tail_, std::move(value)); }

  // Unlinks and deletes `node`, returning its value.
  T TakeNoLock(Node* node) {
    if (node->prev != nullptr) {
      node->prev->next = node->next;
    } else {
      head_ = node->next;
    }
    if (node->next != nullptr) {
      node->next->prev = node->prev;
    } else {
      tail_ = node->prev;
    }
    T value = std::move(node->value);
    delete node;
    count_.fetch_sub(1, std::memory_order_release);
    return value;
  }

  // Posts the signals; call without the list lock.
  void PostDataSignal() {
    if (auto signal = Signal(&LinkQueue::dataSignal_)) signal->Post();
  }
  void PostSpaceSignal() {
    if (auto signal = Signal(&LinkQueue::spaceSignal_)) signal->Post();
  }

 private:
  bool Emplace(T&& value) {
    OptionalLock lock(mutex_, lockEnabled_);
    if (AppendNoLock(std::move(value)) == nullptr) return false;
    auto signal = dataSignal_;
    lock.Unlock();
    if (signal) signal->Post();
    return true;
  }

  std::shared_ptr<threads::Semaphore> Signal(std::shared_ptr<threads::Semaphore> LinkQueue::*member) {
    OptionalLock lock(mutex_, lockEnabled_);
    return this->*member;
  }

  void FreeAllNoLock() {
    while (head_ != nullptr) {
      Node* next = head_->next;
      delete head_;
      head_ = next;
    }
    tail_ = nullptr;
    count_.store(0, std::memory_order_release);
  }

  const int capacity_;
  const bool lockEnabled_;
  std::mutex mutex_;
  std::atomic<int> count_{0};
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::shared_ptr<threads::Semaphore> dataSignal_;
  std::shared_ptr<threads::Semaphore> spaceSignal_;
};

}  // namespace vutil::container
