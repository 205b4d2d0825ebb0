// Drives one ByteStream through a sequence of operations chosen by the
// input's own bytes and checks after each one that
//  - the cursor and the limit stay within [0, capacity], and within the limit
//    in read mode;
//  - a failing operation changes nothing (cursor, limit, mode, bytes);
//  - an integer read or peek returns exactly the bytes under it in the byte
//    order asked for, and a write stores exactly the value's low bytes and
//    nothing else;
//  - an integer operation succeeds exactly when its mode, width, room and
//    storage allow it, and otherwise fails with the matching number.
// The caller's buffer is a heap block of exactly the stream's capacity, so
// any access outside it is an overrun the sanitizers report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/byte_stream.h"

namespace {

using vutil::ByteStream;

// The do/while wrapper makes the macro one statement, so it can stand as the body of an unbraced
// if, as in checkInvariants. It calls abort rather than assert, so a build with NDEBUG keeps the
// checks.
#define FUZZ_CHECK(cond)  \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

// Hands out the input one byte at a time without owning it. Past the end byte() returns 0 and at_
// stays put, so an operation that starts on the last byte still runs, with zeros for its
// parameters.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int8_t signedByte() { return static_cast<int8_t>(byte()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A deep copy of the stream's state, taken before an operation. Capacity is not stored separately:
// sameBytes compares as many bytes as were copied, so it must not be used once Reset may have
// given the stream a smaller buffer.
struct Snapshot {
  explicit Snapshot(const ByteStream& s)
      : pos(s.Position()),
        limit(s.Limit()),
        mode(s.Mode()),
        bytes(s.Data() ? s.Data() : nullptr, s.Data() ? s.Data() + s.Capacity() : nullptr) {}
  bool sameAs(const ByteStream& s) const {
    return pos == s.Position() && limit == s.Limit() && mode == s.Mode() && sameBytes(s);
  }
  bool sameBytes(const ByteStream& s) const {
    // The empty test keeps a null Data() out of memcmp when the stream had no storage.
    return bytes.empty() || std::memcmp(bytes.data(), s.Data(), bytes.size()) == 0;
  }
  int pos, limit, mode;
  std::vector<uint8_t> bytes;
};

void checkInvariants(const ByteStream& s) {
  FUZZ_CHECK(s.Capacity() >= 0);
  FUZZ_CHECK(s.Position() >= 0 && s.Position() <= s.Capacity());
  FUZZ_CHECK(s.Limit() >= 0 && s.Limit() <= s.Capacity());
  // The cursor is tied to the limit in read mode alone. In write mode a cursor past the limit is
  // accepted, and Remaining() must then be negative.
  if (s.Mode() == ByteStream::kReadMode) FUZZ_CHECK(s.Position() <= s.Limit());
  FUZZ_CHECK(s.Remaining() == s.Limit() - s.Position());
  FUZZ_CHECK(s.WritableSize() == s.Capacity() - s.Position());
  FUZZ_CHECK(s.CurrentPointer() == (s.Data() ? s.Data() + s.Position() : nullptr));
}

uint64_t decode(const uint8_t* p, int width, bool bigEndian) {
  uint64_t v = 0;
  for (int k = 0; k < width; ++k) {
    // The cast comes before the shift because shifts reach 56 bits, too many for an int. Bytes 12
    // 34 give 0x1234 in big-endian order and 0x3412 in little-endian order.
    v |= static_cast<uint64_t>(p[k]) << (bigEndian ? 8 * (width - 1 - k) : 8 * k);
  }
  return v;
}

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives the
// mask 0xFFFF.
uint64_t lowBytes(uint64_t v, int width) { return width >= 8 ? v : v & ((uint64_t{1} << (8 * width)) - 1); }

// What an integer operation must answer, from the state before it.
ByteStream::Status expectedIntegerStatus(const Snapshot& before, const ByteStream& s, bool isRead, int width, int start,
                                         bool badArgument) {
  const int wantMode = isRead ? ByteStream::kReadMode : ByteStream::kWriteMode;
  // The order of these tests is part of what is checked: a call with several faults must report
  // the first one here. A zero width in the wrong mode, for example, must give kWrongMode.
  if (before.mode != wantMode) return ByteStream::kWrongMode;
  if (width == 0 || badArgument) return ByteStream::kBadArgument;
  // Reads end at the limit, but writes may run on to the capacity whatever the limit is.
  const int64_t end = isRead ? before.limit : s.Capacity();
  if (static_cast<int64_t>(start) + width > end) return ByteStream::kOutOfRange;
  if (s.Data() == nullptr) return ByteStream::kNoStorage;
  return std::nullopt;
}

// Maps the width argument to the bytes actually used: -1 selects the default, and anything outside
// 1..max becomes 0, which expectedIntegerStatus turns into kBadArgument. For ReadU16, -1 gives 2
// and 3 gives 0.
int resolve(int nbytes, int def, int max) {
  const int w = nbytes == -1 ? def : nbytes;
  return w >= 1 && w <= max ? w : 0;
}

// Integer reads and peeks: kind 0..5 = ReadU8, ReadU16, ReadU32, ReadI64,
// PeekU8, PeekU32.
void integerRead(ByteStream& s, int kind, int nbytes, bool be, int offset) {
  static const int kDefault[] = {1, 2, 4, 8, 1, 4};
  static const int kMax[] = {8, 2, 4, 8, 8, 4};
  // ReadU8 and PeekU8 accept widths up to 8 but return one byte, so the decoded number is cut to
  // the type's size. ReadU8 over 01 02 03 with width 3 must return 03 in big-endian order and 01
  // in little-endian order, and still move the cursor by 3.
  static const int kKeepBytes[] = {1, 2, 4, 8, 1, 4};
  const Snapshot before(s);
  const bool peek = kind >= 4;
  const int width = resolve(nbytes, kDefault[kind], kMax[kind]);
  // An offset of -1 means "at the cursor". Offsets below that are passed on as a bad argument, so
  // the negative start is never used to reach the data.
  const int start = peek && offset != -1 ? offset : before.pos;
  uint64_t value = 0;
  ByteStream::Status st;
  switch (kind) {
    case 0: {
      uint8_t v = 0;
      st = s.ReadU8(&v, nbytes, be);
      value = v;
      break;
    }
    case 1: {
      uint16_t v = 0;
      st = s.ReadU16(&v, nbytes, be);
      value = v;
      break;
    }
    case 2: {
      uint32_t v = 0;
      st = s.ReadU32(&v, nbytes, be);
      value = v;
      break;
    }
    case 3: {
      int64_t v = 0;
      st = s.ReadI64(&v, nbytes, be);
      value = static_cast<uint64_t>(v);
      break;
    }
    case 4: {
      uint8_t v = 0;
      st = s.PeekU8(&v, offset, nbytes, be);
      value = v;
      break;
    }
    default: {
      uint32_t v = 0;
      st = s.PeekU32(&v, offset, nbytes, be);
      value = v;
      break;
    }
  }
  FUZZ_CHECK(st == expectedIntegerStatus(before, s, true, width, start, peek && offset < -1));
  if (st) {
    FUZZ_CHECK(before.sameAs(s));
    return;
  }
  FUZZ_CHECK(before.sameBytes(s));
  FUZZ_CHECK(s.Position() == (peek ? before.pos : before.pos + width));
  // Reached only after success, so start + width lies within the limit. The expected value is
  // zero-extended: ReadI64 of the single byte FF must give 255, not -1.
  const uint64_t expected = lowBytes(decode(s.Data() + start, width, be), kKeepBytes[kind]);
  FUZZ_CHECK(value == expected);
}

// Integer writes: kind 0..5 = WriteU8, WriteU16, WriteI32, WriteU32, WriteI64,
// WriteU64.
void integerWrite(ByteStream& s, int kind, uint64_t value, int nbytes, bool be) {
  static const int kDefault[] = {1, 2, 4, 4, 8, 8};
  const Snapshot before(s);
  // The default also serves as the maximum, so unlike ReadU8 a write is never wider than its type.
  const int width = resolve(nbytes, kDefault[kind], kDefault[kind]);
  ByteStream::Status st;
  switch (kind) {
    case 0:
      st = s.WriteU8(static_cast<uint8_t>(value), nbytes, be);
      break;
    case 1:
      st = s.WriteU16(static_cast<uint16_t>(value), nbytes, be);
      break;
    case 2:
      st = s.WriteI32(static_cast<int32_t>(value), nbytes, be);
      break;
    case 3:
      st = s.WriteU32(static_cast<uint32_t>(value), nbytes, be);
      break;
    case 4:
      st = s.WriteI64(static_cast<int64_t>(value), nbytes, be);
      break;
    default:
      st = s.WriteU64(value, nbytes, be);
      break;
  }
  FUZZ_CHECK(st == expectedIntegerStatus(before, s, false, width, before.pos, false));
  if (st) {
    FUZZ_CHECK(before.sameAs(s));
    return;
  }
  FUZZ_CHECK(s.Position() == before.pos + width);
  FUZZ_CHECK(s.Limit() == before.limit && s.Mode() == before.mode);
  const int typeBytes = kDefault[kind];
  // Repeats the cut made by the casts above, then the cut to the written width. WriteU32 of
  // 0x11223344 with width 2 must leave 33 44 in big-endian order or 44 33 in little-endian order.
  FUZZ_CHECK(decode(s.Data() + before.pos, width, be) == lowBytes(lowBytes(value, typeBytes), width));
  for (int i = 0; i < s.Capacity(); ++i) {
    if (i < before.pos || i >= before.pos + width) FUZZ_CHECK(s.Data()[i] == before.bytes[size_t(i)]);
  }
}

}  // namespace

// Input layout: a setup byte (bit 0 the mode, bit 1 own storage), a capacity byte, that many
// buffer bytes, then an operation byte and a parameter byte per step, with extra bytes for peeks
// and integer writes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t setup = in.byte();
  const int capacity = in.byte();
  // The caller's buffer: exactly `capacity` bytes, filled from the input.
  std::unique_ptr<uint8_t[]> callerBuffer(new uint8_t[capacity > 0 ? capacity : 1]);
  for (int i = 0; i < capacity; ++i) callerBuffer[size_t(i)] = in.byte();
  const int mode = setup & 1;
  ByteStream s;
  if (setup & 2) {
    s.Reset(nullptr, capacity, mode);  // own storage
  } else {
    s.Reset(capacity > 0 ? callerBuffer.get() : nullptr, capacity, mode);
  }
  checkInvariants(s);

  uint8_t scratch[256];
  // Each step uses up at least one byte, so the loop ends by itself; the cap bounds the cost of
  // copying the whole buffer into a snapshot per step.
  for (int steps = 0; !in.empty() && steps < 4096; ++steps) {
    const uint8_t op = in.byte();
    const uint8_t param = in.byte();
    // The bits of op serve twice: op % 23 picks the operation while the high bits pick its
    // variant. An op of 75 is case 6 with bit 0x40 set, so ReadBytes gets a null destination.
    const bool be = (op & 0x80) != 0;
    const int nbytes = static_cast<int>(param % 12) - 2;  // -2 .. 9
    const Snapshot before(s);
    ByteStream::Status st;
    // Set by the cases that judge their own outcome; the rest leave a failure to the common test
    // after the switch.
    bool checked = false;
    switch (op % 23) {
      case 0:
        s.Flip();
        if (before.mode == ByteStream::kWriteMode) {
          // After five bytes written from the start, Flip must give cursor 0 and limit 5, ready to
          // read back exactly those bytes.
          FUZZ_CHECK(s.Position() == 0 && s.Limit() == before.pos && s.Mode() == ByteStream::kReadMode);
        } else {
          FUZZ_CHECK(before.sameAs(s));
        }
        checked = true;
        break;
      case 1:
        s.ResumeWrite();
        if (before.mode == ByteStream::kReadMode) {
          FUZZ_CHECK(s.Position() == before.limit && s.Mode() == ByteStream::kWriteMode);
        } else {
          FUZZ_CHECK(before.sameAs(s));
        }
        checked = true;
        break;
      case 2:
        s.Rewind();
        FUZZ_CHECK(s.Position() == 0);
        checked = true;
        break;
      case 3: {
        const int n = static_cast<int8_t>(param);
        st = s.Skip(n);
        // No rule is set here for which n succeed, negative ones included; a move out of range is
        // caught by checkInvariants below.
        if (!st) FUZZ_CHECK(s.Position() == before.pos + n);
        break;
      }
      case 4: {
        const int n = static_cast<int8_t>(param);
        st = s.SkipWrite(n);
        if (!st) FUZZ_CHECK(s.Position() == before.pos + n && before.sameBytes(s));
        break;
      }
      case 5: {
        // Signed, as callers pass an int: negatives arrive as huge values.
        const uint32_t p = static_cast<uint32_t>(static_cast<int>(static_cast<int8_t>(param)));
        st = s.SetWritePosition(p);
        // Compared as unsigned, a cursor of -1 would match p = 0xFFFFFFFF; checkInvariants is what
        // rules it out.
        if (!st) FUZZ_CHECK(static_cast<uint32_t>(s.Position()) == p);
        break;
      }
      case 6: {
        const int len = static_cast<int8_t>(param);
        st = s.ReadBytes(len, (op & 0x40) ? nullptr : scratch);
        if (!st) {
          FUZZ_CHECK(s.Position() == before.pos + len && before.sameBytes(s));
          FUZZ_CHECK(len == 0 || std::memcmp(scratch, s.Data() + before.pos, size_t(len)) == 0);
        }
        break;
      }
      case 7: {
        const int len = static_cast<int8_t>(param);
        // The length is at most 127, so 128 pattern bytes cover any write.
        for (int i = 0; i < 128; ++i) scratch[i] = static_cast<uint8_t>(op + i);
        st = s.WriteBytes((op & 0x40) ? nullptr : scratch, len);
        if (!st) {
          FUZZ_CHECK(s.Position() == before.pos + len);
          FUZZ_CHECK(len == 0 || std::memcmp(scratch, s.Data() + before.pos, size_t(len)) == 0);
        }
        break;
      }
      case 8: {
        double d = 0;
        st = s.ReadDouble(&d);
        if (!st) {
          FUZZ_CHECK(s.Position() == before.pos + 8);
          // Compared as bytes because a NaN is unequal to itself as a double.
          FUZZ_CHECK(std::memcmp(&d, s.Data() + before.pos, 8) == 0);
        }
        break;
      }
      case 9: {
        double d;
        // Repeats param in all eight bytes; 0xFF gives all ones, which is a NaN.
        const uint64_t bits = 0x0101010101010101ull * param;
        std::memcpy(&d, &bits, 8);
        st = s.WriteDouble(d);
        if (!st) {
          FUZZ_CHECK(s.Position() == before.pos + 8);
          FUZZ_CHECK(std::memcmp(&d, s.Data() + before.pos, 8) == 0);
        }
        break;
      }
      case 10:
      case 11:
      case 12:
      case 13:
        integerRead(s, op % 23 - 10, nbytes, be, -1);
        checked = true;
        break;
      case 14:
      case 15: {
        // Peeks take a third byte as a signed offset, which reaches the -1 default, bad negatives
        // and positions past the limit.
        const int offset = static_cast<int8_t>(in.byte());
        integerRead(s, op % 23 - 10, nbytes, be, offset);
        checked = true;
        break;
      }
      case 16:
      case 17:
      case 18:
      case 19:
      case 20:
      case 21: {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | in.byte();
        integerWrite(s, op % 23 - 16, value, nbytes, be);
        checked = true;
        break;
      }
      default: {
        // Reset: own storage of a new size, or the caller's buffer again.
        const int newMode = (op >> 6) & 1;
        if (op & 0x80) {
          s.Reset(nullptr, param % 64, newMode);
          FUZZ_CHECK(s.Capacity() == param % 64);
          // Own storage must come back zeroed, whatever an earlier step wrote.
          for (int i = 0; i < s.Capacity(); ++i) FUZZ_CHECK(s.Data()[i] == 0);
        } else {
          // The length runs from 0 to capacity, so the stream is never told of more bytes than the
          // heap block holds.
          const int len = capacity > 0 ? param % (capacity + 1) : 0;
          s.Reset(capacity > 0 ? callerBuffer.get() : nullptr, len, newMode);
          FUZZ_CHECK(s.Capacity() == len);
        }
        FUZZ_CHECK(s.Position() == 0 && s.Limit() == s.Capacity() && s.Mode() == newMode);
        checked = true;
        break;
      }
    }
    if (!checked) {
      if (st) {
        // For these operations the exact error is left open; it must lie between the two named
        // statuses, and the stream must be unchanged.
        FUZZ_CHECK(*st >= ByteStream::kBadArgument && *st <= ByteStream::kNoStorage);
        FUZZ_CHECK(before.sameAs(s));
      }
    }
    checkInvariants(s);
  }
  return 0;
}
