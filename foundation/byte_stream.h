// A linear byte buffer with a cursor, used to build and parse binary
// structures: container boxes and packets, stream framing headers, relay
// messages, saved view states.
//
// A stream is in read mode or in write mode. In read mode the bytes from the
// cursor to the limit are readable; in write mode bytes go in at the cursor,
// up to the capacity. Flip turns what was written into something to read;
// ResumeWrite goes back to appending after the readable bytes.
//
// Every operation that can fail returns a Status: empty on success, else one
// small error number. A failing operation changes nothing (neither the cursor
// nor the bytes), and no operation touches memory outside [data, data +
// capacity), whatever its arguments.
//
// The n-byte integer members take (value or out, [offset,] nbytes, bigEndian):
// nbytes -1 selects the member's default width; bigEndian puts the most
// significant byte first. A read takes the bytes unsigned, so a width below
// the type's size never sign-extends; a write stores the low nbytes bytes of
// the value. ReadU8 and PeekU8 accept widths up to 8 and keep the low 8 bits
// of what they read; every other member accepts widths 1 to its own size.
// A width outside that range (other than -1), a null out pointer or a peek
// offset below -1 is a bad argument.
//
// Ownership: the stream owns only the storage it allocates itself (when it is
// given a null buffer and a positive length); a caller's buffer must outlive
// the stream.
// Thread safety: none; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace vutil {

class ByteStream {
 public:
  enum Error : int {
    kBadArgument = 0,  // null source or destination, negative count, position beyond the limit
    kOutOfRange = 1,   // not enough bytes to read or room to write, position out of range
    kWrongMode = 2,    // a read on a write-mode stream or the reverse
    kNoStorage = 3,    // the stream has no bytes to work on
  };
  using Status = std::optional<Error>;

  static constexpr int kReadMode = 0;
  static constexpr int kWriteMode = 1;

  // Empty, read mode.
  ByteStream() = default;
  // Over data (len bytes) in the given mode, cursor at 0. With null data and
  // len >= 1 the stream allocates len zero-filled bytes of its own. A negative
  // len counts as 0.
  ByteStream(uint8_t* data, int len, int mode);

  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  // The moved-from stream is left empty in read mode.
  ByteStream(ByteStream&& other) noexcept;
  ByteStream& operator=(ByteStream&& other) noexcept;
  ~ByteStream();

  // As the constructor, on an existing stream. Storage of its own that it held
  // is freed when it allocates new storage, and otherwise kept (unused) until
  // the stream goes.
  void Reset(uint8_t* data, int len, int mode);

  int Position() const { return pos_; }
  int Remaining() const { return limit_ - pos_; }
  int WritableSize() const { return capacity_ - pos_; }
  int Limit() const { return limit_; }
  int Capacity() const { return capacity_; }
  int Mode() const { return mode_; }
  uint8_t* Data() const { return data_; }
  // data + pos; null when the stream has no storage.
  uint8_t* CurrentPointer() const { return data_ ? data_ + pos_ : nullptr; }
  void Rewind() { pos_ = 0; }

  // Write mode only: limit = pos, pos = 0, read mode. Nothing in read mode.
  void Flip();
  // Read mode only: pos = limit, write mode. Nothing in write mode.
  void ResumeWrite();

  // Read mode: moves the cursor by n, which may be negative, staying within
  // [0, limit].
  Status Skip(int n);
  // Write mode: reserves n bytes (they keep what they held).
  Status SkipWrite(int n);
  // Write mode: moves the cursor to p, at most the limit.
  Status SetWritePosition(uint32_t p);

  Status ReadBytes(int len, void* dst);
  Status WriteBytes(const void* src, int len);

  // 8 bytes in the machine's byte order.
  Status ReadDouble(double* out);
  Status WriteDouble(double value);

  Status ReadU8(uint8_t* out, int nbytes, bool bigEndian);
  Status ReadU16(uint16_t* out, int nbytes, bool bigEndian);
  Status ReadU32(uint32_t* out, int nbytes, bool bigEndian);
  Status ReadI64(int64_t* out, int nbytes, bool bigEndian);

  // Read without moving the cursor, at the absolute offset (-1: the cursor).
  Status PeekU8(uint8_t* out, int offset, int nbytes, bool bigEndian) const;
  Status PeekU32(uint32_t* out, int offset, int nbytes, bool bigEndian) const;

  Status WriteU8(uint8_t value, int nbytes, bool bigEndian);
  Status WriteU16(uint16_t value, int nbytes, bool bigEndian);
  Status WriteI32(int32_t value, int nbytes, bool bigEndian);
  Status WriteU32(uint32_t value, int nbytes, bool bigEndian);
  Status WriteI64(int64_t value, int nbytes, bool bigEndian);
  Status WriteU64(uint64_t value, int nbytes, bool bigEndian);

 private:
  Status PeekUnsigned(int offset, int nbytes, int defaultWidth, int maxWidth, bool bigEndian, uint64_t* out) const;
  Status ReadUnsigned(int nbytes, int defaultWidth, int maxWidth, bool bigEndian, uint64_t* out);
  Status WriteUnsigned(uint64_t value, int nbytes, int defaultWidth, int maxWidth, bool bigEndian);

  uint8_t* data_ = nullptr;
  std::unique_ptr<uint8_t[]> storage_;
  int32_t pos_ = 0;
  int32_t limit_ = 0;
  int32_t capacity_ = 0;
  int32_t mode_ = kReadMode;
};

}  // namespace vutil
