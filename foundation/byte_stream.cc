#include "foundation/byte_stream.h"

#include <cstring>
#include <new>
#include <utility>

namespace vutil {

namespace {

// Resolves -1 to the member's default width; 0 when the width is unusable.
int resolveWidth(int nbytes, int defaultWidth, int maxWidth) {
  const int width = nbytes == -1 ? defaultWidth : nbytes;
  return width >= 1 && width <= maxWidth ? width : 0;
}

}  // namespace

ByteStream::ByteStream(uint8_t* data, int len, int mode) { Reset(data, len, mode); }

ByteStream::ByteStream(ByteStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      storage_(std::move(other.storage_)),
      pos_(std::exchange(other.pos_, 0)),
      limit_(std::exchange(other.limit_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mode_(std::exchange(other.mode_, kReadMode)) {}

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    data_ = std::exchange(other.data_, nullptr);
    storage_ = std::move(other.storage_);
    pos_ = std::exchange(other.pos_, 0);
    limit_ = std::exchange(other.limit_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mode_ = std::exchange(other.mode_, kReadMode);
  }
  return *this;
}

ByteStream::~ByteStream() = default;

void ByteStream::Reset(uint8_t* data, int len, int mode) {
  if (len < 0) len = 0;
  data_ = data;
  if (data == nullptr && len >= 1) {
    // Value-initialised, so the stream's own bytes start as zeros. On failure
    // the stream is left without storage and every access reports it.
    storage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(len)]());
    data_ = storage_.get();
  }
  pos_ = 0;
  limit_ = len;
  capacity_ = len;
  mode_ = mode;
}

void ByteStream::Flip() {
  if (mode_ != kWriteMode) return;
  limit_ = pos_;
  pos_ = 0;
  mode_ = kReadMode;
}

void ByteStream::ResumeWrite() {
  if (mode_ != kReadMode) return;
  pos_ = limit_;
  mode_ = kWriteMode;
}

ByteStream::Status ByteStream::Skip(int n) {
  if (mode_ != kReadMode) return kWrongMode;
  const int64_t target = static_cast<int64_t>(pos_) + n;
  if (target < 0 || target > limit_) return kOutOfRange;
  pos_ = static_cast<int32_t>(target);
  return std::nullopt;
}

ByteStream::Status ByteStream::SkipWrite(int n) {
  if (mode_ != kWriteMode) return kWrongMode;
  if (n < 0) return kBadArgument;
  if (n > capacity_ - pos_) return kOutOfRange;
  pos_ += n;
  return std::nullopt;
}

ByteStream::Status ByteStream::SetWritePosition(uint32_t p) {
  if (mode_ != kWriteMode) return kWrongMode;
  if (static_cast<int64_t>(p) > limit_) return kBadArgument;
  pos_ = static_cast<int32_t>(p);
  return std::nullopt;
}

ByteStream::Status ByteStream::ReadBytes(int len, void* dst) {
  if (mode_ != kReadMode) return kWrongMode;
  if (len < 0) return kBadArgument;
  if (len > limit_ - pos_) return kOutOfRange;
  if (dst == nullptr) return kBadArgument;
  if (data_ == nullptr) return kNoStorage;
  if (len > 0) std::memcpy(dst, data_ + pos_, static_cast<size_t>(len));
  pos_ += len;
  return std::nullopt;
}

ByteStream::Status ByteStream::WriteBytes(const void* src, int len) {
  if (mode_ != kWriteMode) return kWrongMode;
  if (len < 0) return kBadArgument;
  if (len > capacity_ - pos_) return kOutOfRange;
  if (src == nullptr) return kBadArgument;
  if (data_ == nullptr) return kNoStorage;
  // memmove: a caller may copy a part of this very buffer to the cursor.
  if (len > 0) std::memmove(data_ + pos_, src, static_cast<size_t>(len));
  pos_ += len;
  return std::nullopt;
}

ByteStream::Status ByteStream::ReadDouble(double* out) {
  if (mode_ != kReadMode) return kWrongMode;
  if (out == nullptr) return kBadArgument;
  if (limit_ - pos_ < static_cast<int>(sizeof(double))) return kOutOfRange;
  if (data_ == nullptr) return kNoStorage;
  std::memcpy(out, data_ + pos_, sizeof(double));
  pos_ += static_cast<int>(sizeof(double));
  return std::nullopt;
}

ByteStream::Status ByteStream::WriteDouble(double value) {
  if (mode_ != kWriteMode) return kWrongMode;
  if (capacity_ - pos_ < static_cast<int>(sizeof(double))) return kOutOfRange;
  if (data_ == nullptr) return kNoStorage;
  std::memcpy(data_ + pos_, &value, sizeof(double));
  pos_ += static_cast<int>(sizeof(double));
  return std::nullopt;
}

ByteStream::Status ByteStream::PeekUnsigned(int offset, int nbytes, int defaultWidth, int maxWidth, bool bigEndian,
                                            uint64_t* out) const {
  if (mode_ != kReadMode) return kWrongMode;
  const int width = resolveWidth(nbytes, defaultWidth, maxWidth);
  if (width == 0 || out == nullptr || offset < -1) return kBadArgument;
  const int64_t start = offset == -1 ? pos_ : offset;
  if (width > limit_ - start) return kOutOfRange;
  if (data_ == nullptr) return kNoStorage;
  const uint8_t* p = data_ + start;
  uint64_t value = 0;
  for (int k = 0; k < width; ++k) {
    const uint64_t byte = p[k];
    value |= bigEndian ? byte << (8 * (width - 1 - k)) : byte << (8 * k);
  }
  *out = value;
  return std::nullopt;
}

ByteStream::Status ByteStream::ReadUnsigned(int nbytes, int defaultWidth, int maxWidth, bool bigEndian, uint64_t* out) {
  const Status status = PeekUnsigned(-1, nbytes, defaultWidth, maxWidth, bigEndian, out);
  if (!status) pos_ += resolveWidth(nbytes, defaultWidth, maxWidth);
  return status;
}

ByteStream::Status ByteStream::WriteUnsigned(uint64_t value, int nbytes, int defaultWidth, int maxWidth,
                                             bool bigEndian) {
  if (mode_ != kWriteMode) return kWrongMode;
  const int width = resolveWidth(nbytes, defaultWidth, maxWidth);
  if (width == 0) return kBadArgument;
  if (width > capacity_ - pos_) return kOutOfRange;
  if (data_ == nullptr) return kNoStorage;
  uint8_t* p = data_ + pos_;
  for (int k = 0; k < width; ++k) {
    const int shift = bigEndian ? 8 * (width - 1 - k) : 8 * k;
    p[k] = static_cast<uint8_t>(value >> shift);
  }
  pos_ += width;
  return std::nullopt;
}

ByteStream::Status ByteStream::ReadU8(uint8_t* out, int nbytes, bool bigEndian) {
  uint64_t value = 0;
  const Status status = ReadUnsigned(nbytes, 1, 8, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<uint8_t>(value);
  return status;
}

ByteStream::Status ByteStream::ReadU16(uint16_t* out, int nbytes, bool bigEndian) {
  uint64_t value = 0;
  const Status status = ReadUnsigned(nbytes, 2, 2, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<uint16_t>(value);
  return status;
}

ByteStream::Status ByteStream::ReadU32(uint32_t* out, int nbytes, bool bigEndian) {
  uint64_t value = 0;
  const Status status = ReadUnsigned(nbytes, 4, 4, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<uint32_t>(value);
  return status;
}

ByteStream::Status ByteStream::ReadI64(int64_t* out, int nbytes, bool bigEndian) {
  uint64_t value = 0;
  const Status status = ReadUnsigned(nbytes, 8, 8, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<int64_t>(value);
  return status;
}

ByteStream::Status ByteStream::PeekU8(uint8_t* out, int offset, int nbytes, bool bigEndian) const {
  uint64_t value = 0;
  const Status status = PeekUnsigned(offset, nbytes, 1, 8, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<uint8_t>(value);
  return status;
}

ByteStream::Status ByteStream::PeekU32(uint32_t* out, int offset, int nbytes, bool bigEndian) const {
  uint64_t value = 0;
  const Status status = PeekUnsigned(offset, nbytes, 4, 4, bigEndian, out ? &value : nullptr);
  if (!status) *out = static_cast<uint32_t>(value);
  return status;
}

ByteStream::Status ByteStream::WriteU8(uint8_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(value, nbytes, 1, 1, bigEndian);
}

ByteStream::Status ByteStream::WriteU16(uint16_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(value, nbytes, 2, 2, bigEndian);
}

ByteStream::Status ByteStream::WriteI32(int32_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(static_cast<uint32_t>(value), nbytes, 4, 4, bigEndian);
}

ByteStream::Status ByteStream::WriteU32(uint32_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(value, nbytes, 4, 4, bigEndian);
}

ByteStream::Status ByteStream::WriteI64(int64_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(static_cast<uint64_t>(value), nbytes, 8, 8, bigEndian);
}

ByteStream::Status ByteStream::WriteU64(uint64_t value, int nbytes, bool bigEndian) {
  return WriteUnsigned(value, nbytes, 8, 8, bigEndian);
}

}  // namespace vutil
