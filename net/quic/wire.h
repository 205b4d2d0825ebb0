// Byte-level reading and writing of QUIC and TLS wire fields: variable-length
// integers (1, 2, 4 or 8 bytes, the top two bits giving the length) and
// fixed-size big-endian numbers.
//
// A WireReader never reads past its view: every getter returns false once
// the bytes run out and leaves the reader failed, so a parser checks once at
// the end. A WireWriter writes into a caller's buffer and fails (no more
// writes land) once the buffer is full. Neither owns the bytes it works on.
//
// Thread safety: plain values; one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vnet::quic {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;

// Bytes a varint of value takes (1, 2, 4 or 8); 0 for a value above kMaxVarint.
size_t varintSize(uint64_t value);

class WireReader {
 public:
  explicit WireReader(ByteView bytes) : bytes_(bytes) {}

  bool varint(uint64_t& value);
  bool u8(uint8_t& value);
  bool u16(uint16_t& value);
  bool u24(uint32_t& value);
  bool u32(uint32_t& value);
  bool u64(uint64_t& value);
  // A view of the next n bytes (no copy).
  bool bytes(size_t n, ByteView& out);
  bool skip(size_t n);

  size_t offset() const { return offset_; }
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - offset_; }
  ByteView rest() const { return failed_ ? ByteView{} : bytes_.subspan(offset_); }
  bool ok() const { return !failed_; }
  bool atEnd() const { return !failed_ && offset_ == bytes_.size(); }

 private:
  bool take(size_t n, const uint8_t*& at);

  ByteView bytes_;
  size_t offset_ = 0;
  bool failed_ = false;
};

class WireWriter {
 public:
  explicit WireWriter(std::span<uint8_t> buffer) : buffer_(buffer) {}

  void varint(uint64_t value);
  // A varint written in exactly size bytes (1, 2, 4 or 8), as the long
  // header's Length field is, so that its room can be kept before the value
  // is known.
  void varintOfSize(uint64_t value, size_t size);
  void u8(uint8_t value);
  void u16(uint16_t value);
  void u24(uint32_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void bytes(ByteView data);
  void zeros(size_t n);
  // Moves past n bytes written through another view of the buffer.
  void advance(size_t n) { take(n); }
  // Drops what was written after offset (a packet that did not fit).
  void rewind(size_t offset) {
    if (offset <= offset_) {
      offset_ = offset;
      failed_ = false;
    }
  }

  size_t offset() const { return offset_; }
  size_t room() const { return failed_ ? 0 : buffer_.size() - offset_; }
  bool ok() const { return !failed_; }
  std::span<uint8_t> buffer() const { return buffer_; }
  std::span<uint8_t> written() const { return buffer_.first(offset_); }

 private:
  uint8_t* take(size_t n);

  std::span<uint8_t> buffer_;
  size_t offset_ = 0;
  bool failed_ = false;
};

// Appending writer into a growing byte vector, for TLS messages whose size is
// known only once they are built.
class ByteBuilder {
 public:
  void varint(uint64_t value);
  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value);
  void u24(uint32_t value);
  void u32(uint32_t value);
  void bytes(ByteView data) { out_.insert(out_.end(), data.begin(), data.end()); }
  // Opens a length prefix of width 1, 2 or 3 bytes; close() fills it in.
  size_t open(size_t width);
  void close(size_t mark);

  Bytes& out() { return out_; }

 private:
  Bytes out_;
  std::vector<size_t> widths_;
};

}  // namespace vnet::quic
