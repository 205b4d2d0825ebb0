// ReceiveBuffer: a growable linear byte buffer with one owner (an instance's
// scratch buffer, the HTTP client's chunk buffer, a pending-send queue).
//
// Content lies in [readPos, writePos). The storage grows by the growth
// factor up to the limit; at the limit, the unread bytes are moved to the
// front when that makes the room asked for. Failures are the small codes of
// Error, not result codes.
//
// Threads: not synchronised; its owner serialises every call (for the
// scratch buffer, the instance mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace vnet::aio {

class ReceiveBuffer {
 public:
  enum Error : int {
    kBadArgument = 0,
    kAlreadyInitialised = 1,
    kAllocFailed = 2,
    kGrowFailed = 3,
    kNoRoom = 4,  // no room, or not enough content
  };
  // Empty on success.
  using Status = std::optional<Error>;

  static constexpr int kDefaultInitial = 32768;
  static constexpr int kDefaultLimit = 8388608;
  static constexpr double kDefaultGrowth = 2.0;

  ReceiveBuffer() = default;
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // kAlreadyInitialised when storage exists. Values of 0 or less take the
  // defaults above; kAllocFailed when the storage cannot be had.
  Status Init(int initial, int limit, double growth);
  // Room for n more bytes at writePos: grows (kGrowFailed), or at the limit
  // compacts when that suffices, else kNoRoom (also without storage).
  Status Reserve(int n);
  // Copies n bytes to writePos. kBadArgument for null data or n <= 0.
  // Returns n, or the error.
  int Append(const char* data, int n, Status* status = nullptr);
  // Where n bytes may be written (writePos does not move); null for n <= 0
  // or when Reserve(n) fails.
  char* WritePointer(int n);
  // Marks n bytes written at WritePointer; kNoRoom when they exceed the
  // storage.
  Status Commit(int n);
  // Drops n bytes from the front: kBadArgument for n < 0, kNoRoom for more
  // than Size(). Consuming everything resets both positions to 0.
  Status Consume(int n);
  // Copies min(Size(), max) bytes from readPos without consuming them;
  // returns the count, or -1 with *status kBadArgument for null dst or
  // max <= 0.
  int CopyOut(char* dst, int max, Status* status = nullptr) const;

  const char* ReadPointer() const { return data_.get() + readPos_; }
  char* ReadPointer() { return data_.get() + readPos_; }
  int Size() const { return writePos_ - readPos_; }
  int Capacity() const { return capacity_; }
  int Limit() const { return limit_; }
  int ReadPos() const { return readPos_; }
  int WritePos() const { return writePos_; }
  bool HasStorage() const { return data_ != nullptr; }
  // Both positions to 0; the storage stays.
  void Clear() { readPos_ = writePos_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  int capacity_ = 0;
  int readPos_ = 0;
  int writePos_ = 0;
  int limit_ = 0;
  double growth_ = 1.0;
};

}  // namespace vnet::aio
