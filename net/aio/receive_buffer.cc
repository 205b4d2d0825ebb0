#include "net/aio/receive_buffer.h"

#include <cstring>
#include <new>

namespace vnet::aio {

ReceiveBuffer::Status ReceiveBuffer::Init(int initial, int limit, double growth) {
  if (data_) return kAlreadyInitialised;
  int capacity = initial > 0 ? initial : kDefaultInitial;
  std::unique_ptr<char[]> data(new (std::nothrow) char[static_cast<size_t>(capacity)]);
  if (!data) return kAllocFailed;
  data_ = std::move(data);
  capacity_ = capacity;
  limit_ = limit > 0 ? limit : kDefaultLimit;
  // A factor of 1 or less would never grow; treat it as the default.
  growth_ = growth > 1.0 ? growth : kDefaultGrowth;
  readPos_ = writePos_ = 0;
  return std::nullopt;
}

ReceiveBuffer::Status ReceiveBuffer::Reserve(int n) {
  if (n < 0) return kBadArgument;
  if (!data_) return kNoRoom;
  const int64_t need = static_cast<int64_t>(writePos_) + n;
  if (need <= capacity_) return std::nullopt;
  int64_t size = capacity_;
  while (size < need && size < limit_) {
    int64_t next = static_cast<int64_t>(static_cast<double>(size) * growth_);
    size = next > size ? next : size + 1;
  }
  if (size < need) {
    // At the limit: compacting may make the room.
    if (readPos_ == 0 || static_cast<int64_t>(readPos_) + size < need) return kNoRoom;
    std::memmove(data_.get(), data_.get() + readPos_, static_cast<size_t>(writePos_ - readPos_));
    writePos_ -= readPos_;
    readPos_ = 0;
    if (static_cast<int64_t>(writePos_) + n <= capacity_) return std::nullopt;
  }
  if (size > capacity_) {
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!grown) return kGrowFailed;
    std::memcpy(grown.get(), data_.get(), static_cast<size_t>(writePos_));
    data_ = std::move(grown);
    capacity_ = static_cast<int>(size);
  }
  return std::nullopt;
}

int ReceiveBuffer::Append(const char* data, int n, Status* status) {
  Status result;
  if (data == nullptr || n <= 0) {
    result = kBadArgument;
  } else {
    result = Reserve(n);
  }
  if (status != nullptr) *status = result;
  if (result) return -1;
  std::memcpy(data_.get() + writePos_, data, static_cast<size_t>(n));
  writePos_ += n;
  return n;
}

char* ReceiveBuffer::WritePointer(int n) {
  if (n <= 0 || Reserve(n)) return nullptr;
  return data_.get() + writePos_;
}

ReceiveBuffer::Status ReceiveBuffer::Commit(int n) {
  if (n < 0) return kBadArgument;
  if (static_cast<int64_t>(writePos_) + n > capacity_) return kNoRoom;
  writePos_ += n;
  return std::nullopt;
}

ReceiveBuffer::Status ReceiveBuffer::Consume(int n) {
  if (n < 0) return kBadArgument;
  if (n > Size()) return kNoRoom;
  readPos_ += n;
  if (readPos_ == writePos_) readPos_ = writePos_ = 0;
  return std::nullopt;
}

int ReceiveBuffer::CopyOut(char* dst, int max, Status* status) const {
  if (dst == nullptr || max <= 0) {
    if (status != nullptr) *status = kBadArgument;
    return -1;
  }
  if (status != nullptr) *status = std::nullopt;
  int count = Size() < max ? Size() : max;
  if (count > 0) std::memcpy(dst, data_.get() + readPos_, static_cast<size_t>(count));
  return count;
}

}  // namespace vnet::aio
