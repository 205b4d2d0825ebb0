// SystemBuffer: the byte ring through which stream data flows from one
// producer to one consumer (socket data into the parsers, multiplexer output
// to the file writer, ...). It is created with make_shared and shared between
// the two sides.
//
// One byte of the storage always stays free, so a buffer of capacity bytes
// holds at most capacity - 1; readPos == writePos means empty.
//
// Threads: one producer and one consumer may work at the same time without a
// lock.
//   producer: FreeSpace, ContiguousFreeSpace, Write, WritePointer, CommitWrite;
//   consumer: ContiguousSize, Peek, ReadPointer, ByteAt, Consume, Find,
//             FindTailMatch;
//   either:   Size, Capacity, Written, Consumed and the signal accessors
//             (the two sizes are snapshots that the other side may change).
// Each side copies its bytes before it publishes its position (release) and
// reads the other side's position (acquire) before it copies. A signal is
// posted after the position is published, so a thread that sleeps on its
// Semaphore with a predicate over Size() or FreeSpace() never misses it.
// Allocate, Reset and ReleaseStorage are for when neither side is active.
//
// Ownership: the buffer owns its storage; the two signals are shared with
// whoever installed them and may be replaced at any time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/semaphore.h"

namespace vutil::container {

class SystemBuffer {
 public:
  enum Error : int {
    kBadArgument = 0,  // negative offset or length, zero length where data is required, null pointer
    kNotEnough = 1,    // not enough data to read, or not enough room to write
    kNoStorage = 2,    // Allocate has not succeeded
  };
  // Empty on success.
  using Status = std::optional<Error>;

  SystemBuffer() = default;
  ~SystemBuffer();
  SystemBuffer(const SystemBuffer&) = delete;
  SystemBuffer& operator=(const SystemBuffer&) = delete;

  // ---- storage and state (neither side active) ----

  // Discards any old storage and its contents, then allocates size bytes.
  // False for size <= 0 or when the allocation fails (the buffer then has no
  // storage). Positions and byte totals start at 0.
  bool Allocate(int size);
  // Empties the buffer and clears both byte totals; the storage is kept.
  void Reset();
  // Frees the storage; positions and byte totals back to 0.
  void ReleaseStorage();

  // ---- sizes ----

  int Capacity() const { return capacity_; }
  // Readable bytes.
  int Size() const;
  // Writable bytes, capacity - 1 - size: -1 without storage, so that every
  // write fails with kNotEnough.
  int FreeSpace() const;
  // Bytes that can be written at WritePointer() without wrapping (0 without
  // storage).
  int ContiguousFreeSpace() const;
  // Readable bytes that follow readPos + offset without wrapping: 0 for a
  // negative offset or one beyond Size().
  int ContiguousSize(int offset) const;

  // ---- producer ----

  // Copies len bytes in (split at the end of the storage) and posts the write
  // signal; a length of 0 succeeds and still posts. kBadArgument for a null
  // src or a negative len, kNotEnough when len > FreeSpace().
  Status Write(const void* src, int len);
  // Where the next byte goes, for a producer that fills at most
  // ContiguousFreeSpace() bytes in place and then commits them.
  uint8_t* WritePointer() const;
  // Publishes n bytes written in place and posts the write signal.
  // kBadArgument for n < 0, kNotEnough when n > FreeSpace().
  Status CommitWrite(int n);

  // ---- consumer ----

  // Copies len bytes from readPos + offset into dst without consuming them.
  // kBadArgument for offset < 0, len <= 0 or a null dst; kNoStorage;
  // kNotEnough when offset + len > Size().
  Status Peek(int offset, int len, void* dst) const;
  // The byte at readPos + offset in the storage; null when the buffer is
  // empty or offset is negative or beyond Size(). Only ContiguousSize(offset)
  // bytes follow it before the wrap.
  const uint8_t* ReadPointer(int offset) const;
  uint8_t* ReadPointer(int offset);
  // The byte at readPos + offset (wrapped into the storage), 0 without
  // storage. The offset is not checked against Size(): read only below it.
  uint8_t ByteAt(int offset) const;
  // Drops n readable bytes and posts the read signal (also for n == 0).
  // kBadArgument for n < 0, kNotEnough when n > Size().
  Status Consume(int n);

  // Offset (from readPos) of the first occurrence of the len-byte pattern in
  // the readable bytes, also across the wrap; empty when absent, for
  // len <= 0, a null pattern or fewer than len readable bytes.
  std::optional<int> Find(const char* pattern, int len) const;
  // For a boundary cut off by the end of the data received so far: the first
  // offset i in [max(window - len, 0), window) at which the readable bytes
  // [i, window) equal the first window - i bytes of the pattern. The window
  // is clamped to Size(), so stale bytes past the written data never match.
  // Empty for window <= 0, len <= 0, a null pattern or no match.
  std::optional<int> FindTailMatch(const char* pattern, int len, int window) const;

  // ---- running totals (cleared by Reset) ----

  // Bytes ever written or committed; updated by the producer.
  int64_t Written() const { return written_.load(std::memory_order_acquire); }
  // Bytes ever consumed; updated by the consumer.
  int64_t Consumed() const { return consumed_.load(std::memory_order_acquire); }

  // ---- signals ----

  // Posted after every successful Write or CommitWrite.
  void SetWriteSignal(std::shared_ptr<threads::Semaphore> signal);
  // Posted after every successful Consume that leaves at least
  // ReadSignalRoom() bytes free.
  void SetReadSignal(std::shared_ptr<threads::Semaphore> signal);
  // The free space below which a consume does not post the read signal, so
  // that a producer sleeping for a worthwhile amount of room is not woken
  // for every piece taken. 0 (the default) posts after every consume.
  void SetReadSignalRoom(int bytes) { readSignalRoom_.store(bytes < 0 ? 0 : bytes, std::memory_order_relaxed); }
  // The room in effect: never more than an empty buffer's free space, so
  // that a producer waiting for it is always woken once the buffer drains.
  int ReadSignalRoom() const { return std::min(readSignalRoom_.load(std::memory_order_relaxed), capacity_ - 1); }
  std::shared_ptr<threads::Semaphore> WriteSignal() const;
  std::shared_ptr<threads::Semaphore> ReadSignal() const;

 private:
  // Index of readPos + offset in the storage, for 0 <= offset < 2 * capacity.
  int Wrap(int64_t index) const;
  int SizeFrom(int readPos, int writePos) const;
  void Advance(std::atomic<int>& pos, int from, int n);

  uint8_t* data_ = nullptr;
  int capacity_ = 0;
  std::atomic<int> readPos_{0};   // moved by the consumer only
  std::atomic<int> writePos_{0};  // moved by the producer only
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> consumed_{0};
  std::atomic<std::shared_ptr<threads::Semaphore>> writeSignal_;
  std::atomic<std::shared_ptr<threads::Semaphore>> readSignal_;
  // Whether a signal is installed: loading an atomic shared_ptr takes its
  // lock and a reference, too much for every commit and consume of a ring
  // that has no signal.
  std::atomic<bool> hasWriteSignal_{false};
  std::atomic<bool> hasReadSignal_{false};
  std::atomic<int> readSignalRoom_{0};
};

}  // namespace vutil::container
