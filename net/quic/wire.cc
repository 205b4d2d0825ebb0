#include "net/quic/wire.h"

#include <cstring>

namespace vnet::quic {

size_t varintSize(uint64_t value) {
  if (value < 64) return 1;
  if (value < 16384) return 2;
  if (value < (uint64_t{1} << 30)) return 4;
  if (value <= kMaxVarint) return 8;
  return 0;
}

bool WireReader::take(size_t n, const uint8_t*& at) {
  if (failed_ || bytes_.size() - offset_ < n) {
    failed_ = true;
    return false;
  }
  at = bytes_.data() + offset_;
  offset_ += n;
  return true;
}

bool WireReader::varint(uint64_t& value) {
  if (failed_ || offset_ >= bytes_.size()) {
    failed_ = true;
    return false;
  }
  const size_t size = size_t{1} << (bytes_[offset_] >> 6);
  const uint8_t* at = nullptr;
  if (!take(size, at)) return false;
  value = at[0] & 0x3f;
  for (size_t i = 1; i < size; ++i) value = (value << 8) | at[i];
  return true;
}

bool WireReader::u8(uint8_t& value) {
  const uint8_t* at = nullptr;
  if (!take(1, at)) return false;
  value = at[0];
  return true;
}

bool WireReader::u16(uint16_t& value) {
  const uint8_t* at = nullptr;
  if (!take(2, at)) return false;
  value = static_cast<uint16_t>((at[0] << 8) | at[1]);
  return true;
}

bool WireReader::u24(uint32_t& value) {
  const uint8_t* at = nullptr;
  if (!take(3, at)) return false;
  value = (uint32_t{at[0]} << 16) | (uint32_t{at[1]} << 8) | at[2];
  return true;
}

bool WireReader::u32(uint32_t& value) {
  const uint8_t* at = nullptr;
  if (!take(4, at)) return false;
  value = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  return true;
}

bool WireReader::u64(uint64_t& value) {
  const uint8_t* at = nullptr;
  if (!take(8, at)) return false;
  value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | at[i];
  return true;
}

bool WireReader::bytes(size_t n, ByteView& out) {
  const uint8_t* at = nullptr;
  if (!take(n, at)) return false;
  out = ByteView(at, n);
  return true;
}

bool WireReader::skip(size_t n) {
  const uint8_t* at = nullptr;
  return take(n, at);
}

uint8_t* WireWriter::take(size_t n) {
  if (failed_ || buffer_.size() - offset_ < n) {
    failed_ = true;
    return nullptr;
  }
  uint8_t* at = buffer_.data() + offset_;
  offset_ += n;
  return at;
}

void WireWriter::varint(uint64_t value) {
  const size_t size = varintSize(value);
  if (size == 0) {
    failed_ = true;
    return;
  }
  varintOfSize(value, size);
}

void WireWriter::varintOfSize(uint64_t value, size_t size) {
  const uint8_t prefix = size == 1 ? 0x00 : size == 2 ? 0x40 : size == 4 ? 0x80 : 0xc0;
  if ((size != 1 && size != 2 && size != 4 && size != 8) || (size < 8 && value >> (size * 8 - 2)) ||
      value > kMaxVarint) {
    failed_ = true;
    return;
  }
  uint8_t* at = take(size);
  if (at == nullptr) return;
  for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  at[0] |= prefix;
}

void WireWriter::u8(uint8_t value) {
  if (uint8_t* at = take(1)) at[0] = value;
}

void WireWriter::u16(uint16_t value) {
  if (uint8_t* at = take(2)) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
  }
}

void WireWriter::u24(uint32_t value) {
  if (uint8_t* at = take(3)) {
    for (int i = 0; i < 3; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (2 - i)));
  }
}

void WireWriter::u32(uint32_t value) {
  if (uint8_t* at = take(4)) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
  }
}

void WireWriter::u64(uint64_t value) {
  if (uint8_t* at = take(8)) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
  }
}

void WireWriter::bytes(ByteView data) {
  if (data.empty()) return;
  if (uint8_t* at = take(data.size())) std::memcpy(at, data.data(), data.size());
}

void WireWriter::zeros(size_t n) {
  if (n == 0) return;
  if (uint8_t* at = take(n)) std::memset(at, 0, n);
}

void ByteBuilder::varint(uint64_t value) {
  uint8_t tmp[8];
  WireWriter w(tmp);
  w.varint(value);
  bytes(w.written());
}

void ByteBuilder::u16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
}

void ByteBuilder::u24(uint32_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 16));
  u16(static_cast<uint16_t>(value));
}

void ByteBuilder::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value >> 16));
  u16(static_cast<uint16_t>(value));
}

size_t ByteBuilder::open(size_t width) {
  const size_t mark = out_.size();
  out_.insert(out_.end(), width, 0);
  widths_.push_back(width);
  return mark;
}

void ByteBuilder::close(size_t mark) {
  const size_t width = widths_.back();
  widths_.pop_back();
  const size_t length = out_.size() - mark - width;
  for (size_t i = 0; i < width; ++i) out_[mark + i] = static_cast<uint8_t>(length >> (8 * (width - 1 - i)));
}

}  // namespace vnet::quic
