/*
 * Drives ByteStream, a cursor over a byte buffer that is either in read mode (0) or write mode
 * (1), and checks results against bytes and positions worked out by hand. Success is an empty
 * Status, compared with std::nullopt, and a failure carries an error number. Table-driven tests
 * build a fresh stream per case, run one operation through a stored kind or lambda, then check the
 * status, cursor and data. The later tests follow one stream through longer sequences, where order
 * matters: writes come first, Flip turns the written part into the readable part, and ResumeWrite
 * goes back to appending. Storage is either the test's own array or, for a null pointer with a
 * positive length, memory the stream owns.
 */
#include "foundation/byte_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vutil {
namespace {

using Bytes = std::vector<uint8_t>;
using Status = ByteStream::Status;

// A read-mode stream over a copy of the bytes, kept alive by the fixture.
struct Reader {
  // The stream is given the address of the member's bytes, not of the parameter, which is already
  // moved from by then. This relies on bytes being declared before stream, because members are
  // initialised in declaration order; swapping the two would read a vector that doesn't exist yet.
  explicit Reader(Bytes b) : bytes(std::move(b)), stream(bytes.data(), int(bytes.size()), 0) {}
  Bytes bytes;
  ByteStream stream;
};

// ---------------------------------------------------------------------------
// Integer reads: every member, both byte orders, default and explicit widths.

enum class ReadKind { kU8, kU16, kU32, kI64, kPeekU8, kPeekU32 };

// An nbytes of -1 asks for the default width of the kind. The expected value is 64 bits wide so
// that unsigned results keep their value: 0xFFFFFFFE is compared as 4294967294, not as -2.
struct ReadCase {
  std::string name;
  Bytes bytes;
  ReadKind kind;
  int nbytes;
  bool bigEndian;
  int64_t expected;
  int advance;  // cursor movement on success
};

// Gives every integer read the same shape, so one table can cover them. Narrow kinds read into a
// local of their own type and are then widened without sign, which is why the assignment comes
// before the return. The peeks pass offset -1, meaning the cursor, so they look at the same bytes
// a read would take.
Status runRead(ByteStream& s, ReadKind kind, int nbytes, bool be, int64_t* value) {
  switch (kind) {
    case ReadKind::kU8: {
      uint8_t v = 0;
      auto st = s.ReadU8(&v, nbytes, be);
      *value = v;
      return st;
    }
    case ReadKind::kU16: {
      uint16_t v = 0;
      auto st = s.ReadU16(&v, nbytes, be);
      *value = v;
      return st;
    }
    case ReadKind::kU32: {
      uint32_t v = 0;
      auto st = s.ReadU32(&v, nbytes, be);
      *value = v;
      return st;
    }
    // The caller's pointer goes straight through here, so a read that stored nothing would leave
    // the caller's starting value visible.
    case ReadKind::kI64:
      return s.ReadI64(value, nbytes, be);
    case ReadKind::kPeekU8: {
      uint8_t v = 0;
      auto st = s.PeekU8(&v, -1, nbytes, be);
      *value = v;
      return st;
    }
    case ReadKind::kPeekU32: {
      uint32_t v = 0;
      auto st = s.PeekU32(&v, -1, nbytes, be);
      *value = v;
      return st;
    }
  }
  // Reached only for a value outside the enumerators; it gives the function a result on that path
  // too.
  return ByteStream::kBadArgument;
}

// The width says how many bytes are combined, and the byte order which of them weighs most. Over
// 01 02, big-endian gives 1 * 256 + 2 = 258 and little-endian 2 * 256 + 1 = 513. A width below the
// type's size fills the low bytes and leaves the upper ones zero.
TEST(ByteStreamTest, IntegerReadsByWidthAndByteOrder) {
  // Five 0xFF bytes set all 40 low bits, so the result must be 2^40 - 1; a read that extended the
  // sign would give -1 instead.
  const Bytes ff5(5, 0xFF);
  const Bytes seq8 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // At width 8 there are no upper bits left to clear, so the leading 0x80 lands on the sign bit
  // and the int64_t is negative.
  const Bytes neg8 = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
  const std::vector<ReadCase> cases = {
      {"u32 w2 be over 01 02", {0x01, 0x02}, ReadKind::kU32, 2, true, 258, 2},
      {"u32 w2 le over 01 02", {0x01, 0x02}, ReadKind::kU32, 2, false, 513, 2},
      {"u32 w3 be over 00 01 02", {0x00, 0x01, 0x02}, ReadKind::kU32, 3, true, 258, 3},
      {"u32 w3 le over 00 01 02", {0x00, 0x01, 0x02}, ReadKind::kU32, 3, false, 0x020100, 3},
      {"u32 default be", seq8, ReadKind::kU32, -1, true, 0x11223344, 4},
      {"u32 default le", seq8, ReadKind::kU32, -1, false, 0x44332211, 4},
      {"u32 w4 be top bit set", {0xFF, 0xFF, 0xFF, 0xFE}, ReadKind::kU32, 4, true, 0xFFFFFFFE, 4},
      {"i64 w5 be never sign-extends", ff5, ReadKind::kI64, 5, true, (int64_t{1} << 40) - 1, 5},
      {"i64 w5 le never sign-extends", ff5, ReadKind::kI64, 5, false, (int64_t{1} << 40) - 1, 5},
      {"i64 default be", seq8, ReadKind::kI64, -1, true, 0x1122334455667788, 8},
      {"i64 default le", seq8, ReadKind::kI64, -1, false, int64_t(0x8877665544332211), 8},
      {"i64 w8 be negative pattern", neg8, ReadKind::kI64, 8, true, int64_t(0x8000000000000001), 8},
      {"i64 w1", {0xFE}, ReadKind::kI64, 1, true, 0xFE, 1},
      {"u16 default be", {0xAB, 0xCD}, ReadKind::kU16, -1, true, 0xABCD, 2},
      {"u16 default le", {0xAB, 0xCD}, ReadKind::kU16, -1, false, 0xCDAB, 2},
      {"u16 w1", {0xAB, 0xCD}, ReadKind::kU16, 1, true, 0xAB, 1},
      {"u8 default", {0x9C, 0x01}, ReadKind::kU8, -1, true, 0x9C, 1},
      {"u8 wider width keeps low byte be", {0x01, 0x02}, ReadKind::kU8, 2, true, 0x02, 2},
      {"u8 wider width keeps low byte le", {0x01, 0x02}, ReadKind::kU8, 2, false, 0x01, 2},
      {"peek u8 default", {0x9C, 0x01}, ReadKind::kPeekU8, -1, true, 0x9C, 0},
      {"peek u32 w3 be", {0x00, 0x01, 0x02}, ReadKind::kPeekU32, 3, true, 258, 0},
      {"peek u32 default le", seq8, ReadKind::kPeekU32, -1, false, 0x44332211, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    // A start value that no case expects, so an I64 read that reports success without storing
    // anything is noticed.
    int64_t value = -12345;
    EXPECT_EQ(runRead(r.stream, c.kind, c.nbytes, c.bigEndian, &value), std::nullopt);
    EXPECT_EQ(value, c.expected);
    // The stream starts at 0, so the position equals the movement: the full width for a read, even
    // where the result keeps only one byte, and 0 for a peek.
    EXPECT_EQ(r.stream.Position(), c.advance);
  }
}

// The first read uses up both bytes, so even a width of 1 has nothing left. The cursor must stay
// at the limit, 2, instead of running past it.
TEST(ByteStreamTest, ReadOfExhaustedStreamFailsWithoutMoving) {
  Reader r({0x01, 0x02});
  uint32_t v = 0;
  ASSERT_EQ(r.stream.ReadU32(&v, 2, true), std::nullopt);
  EXPECT_EQ(v, 258u);
  EXPECT_EQ(r.stream.ReadU32(&v, 1, true), ByteStream::kOutOfRange);
  EXPECT_EQ(r.stream.Position(), 2);
  EXPECT_EQ(r.stream.Remaining(), 0);
}

// ---------------------------------------------------------------------------
// Integer writes: the exact bytes produced.

struct WriteCase {
  // The lambda receives the stream as an argument, so a case can be built before its stream and
  // buffer exist.
  std::string name;
  std::function<Status(ByteStream&)> write;
  Bytes expected;
};

TEST(ByteStreamTest, IntegerWritesProduceTheByteLayout) {
  // The eight bytes all differ, so a swapped, repeated or dropped byte changes the output. Some
  // lambdas capture this variable by reference, so it has to outlive the table.
  const int64_t v8 = 0x1122334455667788;
  const std::vector<WriteCase> cases = {
      {"i64 w8 be",
       [&](ByteStream& s) { return s.WriteI64(v8, 8, true); },
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"i64 default be",
       [&](ByteStream& s) { return s.WriteI64(v8, -1, true); },
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"i64 w8 le",
       [&](ByteStream& s) { return s.WriteI64(v8, 8, false); },
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"u64 same bytes as i64",
       [&](ByteStream& s) { return s.WriteU64(uint64_t(v8), -1, true); },
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"i64 w5 be writes the low five bytes",
       [&](ByteStream& s) { return s.WriteI64(v8, 5, true); },
       {0x44, 0x55, 0x66, 0x77, 0x88}},
      {"u32 w2 le of ..CCDD", [](ByteStream& s) { return s.WriteU32(0xAABBCCDD, 2, false); }, {0xDD, 0xCC}},
      {"u32 w3 be", [](ByteStream& s) { return s.WriteU32(0xAABBCCDD, 3, true); }, {0xBB, 0xCC, 0xDD}},
      {"u32 default le", [](ByteStream& s) { return s.WriteU32(0xAABBCCDD, -1, false); }, {0xDD, 0xCC, 0xBB, 0xAA}},
      {"i32 negative be", [](ByteStream& s) { return s.WriteI32(-2, -1, true); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"i32 negative w2 le", [](ByteStream& s) { return s.WriteI32(-2, 2, false); }, {0xFE, 0xFF}},
      {"u16 default be", [](ByteStream& s) { return s.WriteU16(0xABCD, -1, true); }, {0xAB, 0xCD}},
      {"u16 default le", [](ByteStream& s) { return s.WriteU16(0xABCD, -1, false); }, {0xCD, 0xAB}},
      {"u16 w1", [](ByteStream& s) { return s.WriteU16(0xABCD, 1, true); }, {0xCD}},
      {"u8 default", [](ByteStream& s) { return s.WriteU8(0x7E, -1, true); }, {0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte of slack past what is written shows that nothing beyond it
    // changes.
    Bytes buf(c.expected.size() + 1, 0xEE);
    // The capacity includes the slack byte, so the stream itself wouldn't stop a write that is one
    // byte too long; only the comparison with the 0xEE filler shows it.
    ByteStream s(buf.data(), int(buf.size()), 1);
    EXPECT_EQ(c.write(s), std::nullopt);
    EXPECT_EQ(s.Position(), int(c.expected.size()));
    Bytes expected = c.expected;
    expected.push_back(0xEE);
    EXPECT_EQ(buf, expected);
  }
}

// Covers widths 1 to 8 in both orders by writing and reading back with the same settings. It would
// not notice a layout mistake made equally in both directions; the tables of exact bytes above
// cover that.
TEST(ByteStreamTest, WriteThenReadRoundTripsEveryWidthAndOrder) {
  // Every byte has its top bit set, so at each width the most significant byte kept would turn the
  // result negative if a read extended the sign.
  const uint64_t value = 0xF1E2D3C4B5A69788;
  for (bool be : {true, false}) {
    for (int width = 1; width <= 8; ++width) {
      SCOPED_TRACE("width " + std::to_string(width) + (be ? " be" : " le"));
      // A null buffer with a positive length makes the stream allocate its own 8 bytes.
      ByteStream s(nullptr, 8, 1);
      ASSERT_EQ(s.WriteU64(value, width, be), std::nullopt);
      // Reading needs the mode switch, and Flip also sets the limit to what was written, hence
      // Remaining equals the width below, not 8.
      s.Flip();
      ASSERT_EQ(s.Remaining(), width);
      int64_t back = 0;
      ASSERT_EQ(s.ReadI64(&back, width, be), std::nullopt);
      // Only the low bytes survive a narrow write: width 2 has the mask 0xFFFF and leaves 0x9788.
      // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined.
      const uint64_t low = width == 8 ? value : value & ((uint64_t{1} << (8 * width)) - 1);
      EXPECT_EQ(uint64_t(back), low);
    }
  }
}

// ---------------------------------------------------------------------------
// Failures: each returns its number and changes neither the cursor nor bytes.

struct FailCase {
  // Each case runs on a 6-byte stream with the cursor at 2, so four bytes remain in either mode.
  // The expected field is an Error, not a Status, since every case here must fail.
  std::string name;
  int mode;  // the stream's mode for the call
  std::function<Status(ByteStream&)> op;
  ByteStream::Error expected;
};

// Besides the error numbers, the table fixes which check wins when a call is wrong in several
// ways: the mode comes before the room, and a bad width comes before the room as well.
TEST(ByteStreamTest, FailuresReturnTheirNumberAndChangeNothing) {
  uint8_t sink[16] = {};
  const std::vector<FailCase> cases = {
      // Wrong mode.
      {"read u32 in write mode", 1,
       [](ByteStream& s) {
         uint32_t v;
         return s.ReadU32(&v, -1, true);
       },
       ByteStream::kWrongMode},
      {"peek u8 in write mode", 1,
       [](ByteStream& s) {
         uint8_t v;
         return s.PeekU8(&v, 0, -1, true);
       },
       ByteStream::kWrongMode},
      {"read bytes in write mode", 1, [&](ByteStream& s) { return s.ReadBytes(1, sink); }, ByteStream::kWrongMode},
      {"read double in write mode", 1,
       [](ByteStream& s) {
         // A double needs eight bytes and four remain, yet the mode error is the one reported.
         double d;
         return s.ReadDouble(&d);
       },
       ByteStream::kWrongMode},
      {"skip in write mode", 1, [](ByteStream& s) { return s.Skip(1); }, ByteStream::kWrongMode},
      {"write u8 in read mode", 0, [](ByteStream& s) { return s.WriteU8(1, -1, true); }, ByteStream::kWrongMode},
      {"write i32 in read mode", 0, [](ByteStream& s) { return s.WriteI32(1, -1, true); }, ByteStream::kWrongMode},
      {"write bytes in read mode", 0, [&](ByteStream& s) { return s.WriteBytes(sink, 1); }, ByteStream::kWrongMode},
      {"write double in read mode", 0, [](ByteStream& s) { return s.WriteDouble(1.0); }, ByteStream::kWrongMode},
      {"skip write in read mode", 0, [](ByteStream& s) { return s.SkipWrite(1); }, ByteStream::kWrongMode},
      {"set write position in read mode", 0, [](ByteStream& s) { return s.SetWritePosition(0); },
       ByteStream::kWrongMode},
      // Not enough bytes or room (the stream holds 6 bytes, cursor at 2).
      {"read bytes past limit", 0, [&](ByteStream& s) { return s.ReadBytes(5, sink); }, ByteStream::kOutOfRange},
      {"read i64 past limit", 0,
       [](ByteStream& s) {
         // One byte more than the four remaining, the smallest width that fails here.
         int64_t v;
         return s.ReadI64(&v, 5, true);
       },
       ByteStream::kOutOfRange},
      {"read double past limit", 0,
       [](ByteStream& s) {
         double d;
         return s.ReadDouble(&d);
       },
       ByteStream::kOutOfRange},
      {"peek u32 past limit", 0,
       [](ByteStream& s) {
         // A peek offset counts from the start of the stream, so this needs bytes 3 to 6 while the
         // last one is byte 5.
         uint32_t v;
         return s.PeekU32(&v, 3, 4, true);
       },
       ByteStream::kOutOfRange},
      {"peek u8 beyond limit", 0,
       [](ByteStream& s) {
         // Offset 6 equals the limit and is the first one with no byte behind it.
         uint8_t v;
         return s.PeekU8(&v, 6, 1, true);
       },
       ByteStream::kOutOfRange},
      {"peek u8 at huge offset", 0,
       [](ByteStream& s) {
         // The largest int: adding the width to it in int arithmetic would overflow, so the bounds
         // check must reject it without relying on that sum.
         uint8_t v;
         return s.PeekU8(&v, 0x7FFFFFFF, 1, true);
       },
       ByteStream::kOutOfRange},
      {"skip past limit", 0, [](ByteStream& s) { return s.Skip(5); }, ByteStream::kOutOfRange},
      {"skip below zero", 0, [](ByteStream& s) { return s.Skip(-3); }, ByteStream::kOutOfRange},
      {"skip huge", 0, [](ByteStream& s) { return s.Skip(0x7FFFFFFF); }, ByteStream::kOutOfRange},
      {"write bytes past capacity", 1, [&](ByteStream& s) { return s.WriteBytes(sink, 5); }, ByteStream::kOutOfRange},
      {"write u64 past capacity", 1, [](ByteStream& s) { return s.WriteU64(1, -1, true); }, ByteStream::kOutOfRange},
      {"write double past capacity", 1, [](ByteStream& s) { return s.WriteDouble(1.0); }, ByteStream::kOutOfRange},
      {"skip write past capacity", 1, [](ByteStream& s) { return s.SkipWrite(5); }, ByteStream::kOutOfRange},
      // Bad arguments.
      {"read bytes into null", 0, [](ByteStream& s) { return s.ReadBytes(1, nullptr); }, ByteStream::kBadArgument},
      {"read bytes negative count", 0, [&](ByteStream& s) { return s.ReadBytes(-1, sink); }, ByteStream::kBadArgument},
      {"write bytes from null", 1, [](ByteStream& s) { return s.WriteBytes(nullptr, 1); }, ByteStream::kBadArgument},
      {"write bytes negative count", 1, [&](ByteStream& s) { return s.WriteBytes(sink, -1); },
       ByteStream::kBadArgument},
      {"skip write negative", 1, [](ByteStream& s) { return s.SkipWrite(-1); }, ByteStream::kBadArgument},
      {"set write position beyond limit", 1, [](ByteStream& s) { return s.SetWritePosition(7); },
       ByteStream::kBadArgument},
      {"set write position from a negative int", 1, [](ByteStream& s) { return s.SetWritePosition(uint32_t(-1)); },
       ByteStream::kBadArgument},
      {"read u32 width 0", 0,
       [](ByteStream& s) {
         uint32_t v;
         return s.ReadU32(&v, 0, true);
       },
       ByteStream::kBadArgument},
      {"read u32 width 5", 0,
       [](ByteStream& s) {
         // Five bytes would also exceed the four remaining, so this shows the width being checked
         // against the type before the room is.
         uint32_t v;
         return s.ReadU32(&v, 5, true);
       },
       ByteStream::kBadArgument},
      {"read u16 width 3", 0,
       [](ByteStream& s) {
         uint16_t v;
         return s.ReadU16(&v, 3, true);
       },
       ByteStream::kBadArgument},
      {"read i64 width -2", 0,
       [](ByteStream& s) {
         // Only -1 stands for the default width; other negative values are errors.
         int64_t v;
         return s.ReadI64(&v, -2, true);
       },
       ByteStream::kBadArgument},
      {"read u8 width 9", 0,
       [](ByteStream& s) {
         // U8 reads accept widths above their own size, as the width 2 cases in the read table
         // show, but 9 is still rejected as an argument, not as a lack of bytes.
         uint8_t v;
         return s.ReadU8(&v, 9, true);
       },
       ByteStream::kBadArgument},
      {"read u32 into null", 0, [](ByteStream& s) { return s.ReadU32(nullptr, -1, true); }, ByteStream::kBadArgument},
      {"read double into null", 0, [](ByteStream& s) { return s.ReadDouble(nullptr); }, ByteStream::kBadArgument},
      {"peek offset below -1", 0,
       [](ByteStream& s) {
         // As with widths, -1 has a meaning of its own (the cursor) and anything lower is a bad
         // argument.
         uint8_t v;
         return s.PeekU8(&v, -2, 1, true);
       },
       ByteStream::kBadArgument},
      {"write u8 width 2", 1, [](ByteStream& s) { return s.WriteU8(1, 2, true); }, ByteStream::kBadArgument},
      {"write i64 width 9", 1, [](ByteStream& s) { return s.WriteI64(1, 9, true); }, ByteStream::kBadArgument},
      {"write u32 width 0", 1, [](ByteStream& s) { return s.WriteU32(1, 0, true); }, ByteStream::kBadArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, with distinct values, so that one case can't affect the next and any
    // changed byte shows.
    Bytes buf = {10, 11, 12, 13, 14, 15};
    const Bytes before = buf;
    ByteStream s(buf.data(), int(buf.size()), c.mode);
    // Cursor at 2 in either mode, so that "changes nothing" means something.
    if (c.mode == 0) {
      // Skip is refused in write mode and SkipWrite in read mode, so each mode needs its own call
      // to reach the same position.
      ASSERT_EQ(s.Skip(2), std::nullopt);
    } else {
      ASSERT_EQ(s.SkipWrite(2), std::nullopt);
    }
    EXPECT_EQ(c.op(s), c.expected);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Limit(), 6);
    EXPECT_EQ(buf, before);
  }
}

// An otherwise valid pointer is passed for the zero-length calls, so the missing storage is the
// only thing left to report.
TEST(ByteStreamTest, StreamWithoutStorage) {
  // The default stream and a null buffer of length 0 have no bytes: what
  // fits in zero bytes reports the missing storage, everything else the
  // missing room.
  ByteStream empty;
  ByteStream nullZero(nullptr, 0, 1);
  uint8_t byte = 0;
  EXPECT_EQ(empty.ReadBytes(0, &byte), ByteStream::kNoStorage);
  EXPECT_EQ(empty.ReadU8(&byte, -1, true), ByteStream::kOutOfRange);
  EXPECT_EQ(empty.CurrentPointer(), nullptr);
  EXPECT_EQ(nullZero.WriteBytes(&byte, 0), ByteStream::kNoStorage);
  EXPECT_EQ(nullZero.WriteU8(1, -1, true), ByteStream::kOutOfRange);
  // A negative length is an empty stream, not a huge one.
  uint8_t buf[4] = {1, 2, 3, 4};
  // The array really holds bytes, so treating -5 as a large unsigned length would let the read
  // below succeed.
  ByteStream negative(buf, -5, 0);
  EXPECT_EQ(negative.Remaining(), 0);
  EXPECT_EQ(negative.ReadU8(&byte, -1, true), ByteStream::kOutOfRange);
}

// ---------------------------------------------------------------------------
// Modes, cursor moves and storage.

TEST(ByteStreamTest, FlipAndResumeWrite) {
  // Capacity 16 with 10 bytes written keeps the cursor, the limit and the capacity apart, so a
  // mix-up of any two changes a checked number.
  ByteStream s(nullptr, 16, 1);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(s.WriteBytes(ten, 10), std::nullopt);
  // The limit in write mode is the capacity, so moving to it here would put the cursor at 16 and
  // leave a gap of unwritten bytes.
  s.ResumeWrite();  // nothing in write mode
  EXPECT_EQ(s.Position(), 10);
  EXPECT_EQ(s.Mode(), 1);

  s.Flip();
  EXPECT_EQ(s.Limit(), 10);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Remaining(), 10);
  EXPECT_EQ(s.Mode(), 0);
  // Bytes 10 to 15 exist but are past the limit: nothing reads them.
  uint8_t past[11] = {};
  uint32_t w = 0;
  uint8_t b = 0;
  EXPECT_EQ(s.ReadBytes(11, past), ByteStream::kOutOfRange);
  // The default width is 4, so this needs bytes 8 to 11; the first two are readable, but a partly
  // covered peek fails as a whole.
  EXPECT_EQ(s.PeekU32(&w, 8, -1, true), ByteStream::kOutOfRange);
  EXPECT_EQ(s.PeekU8(&b, 10, -1, true), ByteStream::kOutOfRange);
  EXPECT_EQ(s.Skip(11), ByteStream::kOutOfRange);
  ASSERT_EQ(s.Skip(3), std::nullopt);
  // A second Flip that acted would cut the limit down to the cursor, 3, and lose the seven unread
  // bytes.
  s.Flip();  // nothing in read mode
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Limit(), 10);

  // A write in read mode fails; after ResumeWrite it lands at the old limit.
  EXPECT_EQ(s.WriteU16(0xBEEF, -1, true), ByteStream::kWrongMode);
  // The read cursor at 3 is dropped in favour of the limit, so the data already written isn't
  // overwritten: 16 - 10 leaves 6 bytes to write.
  s.ResumeWrite();
  EXPECT_EQ(s.Position(), 10);
  EXPECT_EQ(s.WritableSize(), 6);
  ASSERT_EQ(s.WriteU16(0xBEEF, -1, true), std::nullopt);
  s.Flip();
  EXPECT_EQ(s.Remaining(), 12);
  uint8_t out[12] = {};
  ASSERT_EQ(s.ReadBytes(12, out), std::nullopt);
  // Index 9 is the last byte of the first batch and 10 the first of the second, so these checks
  // prove the two join without a gap or an overlap.
  EXPECT_EQ(out[9], 10);
  EXPECT_EQ(out[10], 0xBE);
  EXPECT_EQ(out[11], 0xEF);
}

TEST(ByteStreamTest, WritesFillToCapacityThenFail) {
  uint8_t buf[7] = {};
  ByteStream s(buf, 7, 1);
  ASSERT_EQ(s.WriteU32(0x01020304, -1, true), std::nullopt);
  ASSERT_EQ(s.WriteU16(0x0506, -1, true), std::nullopt);
  EXPECT_EQ(s.WritableSize(), 1);
  // One byte is left and two are needed. The write must fail whole: had it stored one byte and
  // advanced, the single-byte write that follows would find no room.
  EXPECT_EQ(s.WriteU16(0x0708, -1, true), ByteStream::kOutOfRange);
  ASSERT_EQ(s.WriteU8(0x07, -1, true), std::nullopt);
  EXPECT_EQ(s.WritableSize(), 0);
  EXPECT_EQ(s.WriteU8(0x08, -1, true), ByteStream::kOutOfRange);
  EXPECT_EQ(s.Position(), 7);
  const uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(buf, expected, 7), 0);
}

// Mixes peeks with one real move, so that offsets from the start and offsets at the cursor give
// different bytes.
TEST(ByteStreamTest, PeeksDoNotMoveTheCursor) {
  Reader r({0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
  uint8_t b = 0;
  ASSERT_EQ(r.stream.PeekU8(&b, 2, -1, true), std::nullopt);
  EXPECT_EQ(b, 0xA2);
  EXPECT_EQ(r.stream.Position(), 0);
  ASSERT_EQ(r.stream.Skip(3), std::nullopt);
  // An offset is absolute, also behind the cursor; -1 means the cursor.
  uint32_t w = 0;
  ASSERT_EQ(r.stream.PeekU32(&w, 0, -1, true), std::nullopt);
  EXPECT_EQ(w, 0xA0A1A2A3u);
  // The cursor is at 3, so this takes A3 A4; in little-endian order the second byte weighs more,
  // giving 0xA4A3.
  ASSERT_EQ(r.stream.PeekU32(&w, -1, 2, false), std::nullopt);
  EXPECT_EQ(w, 0xA4A3u);
  ASSERT_EQ(r.stream.PeekU8(&b, 4, -1, true), std::nullopt);
  EXPECT_EQ(b, 0xA4);
  // Two bytes remain from the cursor, so a width of 3 fails although the stream holds five bytes
  // in total.
  EXPECT_EQ(r.stream.PeekU32(&w, -1, 3, true), ByteStream::kOutOfRange);
  EXPECT_EQ(r.stream.Position(), 3);
}

TEST(ByteStreamTest, SkipSkipWriteAndBackPatching) {
  // The box writers reserve a size field, write the body, then go back and
  // fill the size in.
  uint8_t buf[12];
  // A recognisable filler instead of zeros, so that a SkipWrite that cleared the reserved bytes
  // would be seen.
  std::memset(buf, 0x5A, sizeof buf);
  ByteStream s(buf, 12, 1);
  ASSERT_EQ(s.SkipWrite(4), std::nullopt);
  EXPECT_EQ(buf[0], 0x5A);  // reserved bytes keep what they held
  ASSERT_EQ(s.WriteBytes("moov", 4), std::nullopt);
  ASSERT_EQ(s.WriteU16(0x0102, -1, true), std::nullopt);
  // 4 reserved + 4 for the type + 2 for the body = 10, which is both the size to store and the
  // place to return to.
  const int end = s.Position();
  ASSERT_EQ(s.SetWritePosition(0), std::nullopt);
  ASSERT_EQ(s.WriteU32(uint32_t(end), -1, true), std::nullopt);
  // Needed before Flip, which takes the cursor as the limit: after the size is filled in the
  // cursor is at 4, and flipping there would cut off the type and the body.
  ASSERT_EQ(s.SetWritePosition(uint32_t(end)), std::nullopt);
  s.Flip();
  uint32_t size = 0;
  ASSERT_EQ(s.ReadU32(&size, -1, true), std::nullopt);
  EXPECT_EQ(size, 10u);
  // The fifth byte stays zero and ends the string, since only four characters are read into it.
  char type[5] = {};
  ASSERT_EQ(s.ReadBytes(4, type), std::nullopt);
  EXPECT_STREQ(type, "moov");
  // Negative skips move back within the readable bytes.
  ASSERT_EQ(s.Skip(-4), std::nullopt);
  EXPECT_EQ(s.Position(), 4);
  // From 4 this lands exactly on the limit, 10, which is allowed; only going beyond it fails.
  ASSERT_EQ(s.Skip(6), std::nullopt);
  EXPECT_EQ(s.Remaining(), 0);
  s.Rewind();
  EXPECT_EQ(s.Position(), 0);
}

// Two doubles fill the 16 bytes exactly, so a third has no room to write and, after Flip, nothing
// to read.
TEST(ByteStreamTest, DoublesInMachineOrder) {
  ByteStream s(nullptr, 16, 1);
  ASSERT_EQ(s.WriteDouble(-1.5), std::nullopt);
  ASSERT_EQ(s.WriteDouble(3.25e300), std::nullopt);
  EXPECT_EQ(s.WriteDouble(0.0), ByteStream::kOutOfRange);
  double raw = 0;
  // Copying the raw bytes back gives -1.5 only if they were stored in the machine's own order.
  // Exact comparison is fine here because the bits are copied, not computed.
  std::memcpy(&raw, s.Data(), sizeof raw);
  EXPECT_EQ(raw, -1.5);
  s.Flip();
  double a = 0, b = 0, c = 0;
  ASSERT_EQ(s.ReadDouble(&a), std::nullopt);
  ASSERT_EQ(s.ReadDouble(&b), std::nullopt);
  EXPECT_EQ(a, -1.5);
  EXPECT_EQ(b, 3.25e300);
  EXPECT_EQ(s.ReadDouble(&c), ByteStream::kOutOfRange);
}

TEST(ByteStreamTest, OwnStorageIsZeroFilledAndResetKeepsOrReplacesIt) {
  // Starting in read mode makes all five bytes readable at once, without any write that could hide
  // what the storage first held.
  ByteStream s(nullptr, 5, 0);
  ASSERT_NE(s.Data(), nullptr);
  // Filled with ones so that the zeros checked below must have come from the stream.
  uint8_t out[5] = {1, 1, 1, 1, 1};
  ASSERT_EQ(s.ReadBytes(5, out), std::nullopt);
  for (uint8_t b : out) EXPECT_EQ(b, 0);

  // Over a caller's buffer the old storage is kept but unused.
  uint8_t caller[3] = {7, 8, 9};
  s.Reset(caller, 3, 0);
  EXPECT_EQ(s.Data(), caller);
  EXPECT_EQ(s.Remaining(), 3);
  uint8_t b = 0;
  ASSERT_EQ(s.ReadU8(&b, -1, true), std::nullopt);
  EXPECT_EQ(b, 7);

  // New storage of its own is zeroed again and sized anew.
  s.Reset(nullptr, 9, 1);
  ASSERT_NE(s.Data(), nullptr);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.WritableSize(), 9);
  // SkipWrite moves the cursor without touching the bytes, so after Flip the read shows what the
  // new storage contained from the start.
  ASSERT_EQ(s.SkipWrite(9), std::nullopt);
  s.Flip();
  uint8_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(s.ReadBytes(9, nine), std::nullopt);
  for (uint8_t z : nine) EXPECT_EQ(z, 0);
}

// The move has to carry the cursor and the mode as well as the bytes: b can be flipped straight
// away, and its limit becomes the two bytes written through a.
TEST(ByteStreamTest, MoveCarriesOwnStorage) {
  ByteStream a(nullptr, 4, 1);
  ASSERT_EQ(a.WriteU16(0x1234, -1, true), std::nullopt);
  ByteStream b(std::move(a));
  EXPECT_EQ(a.Data(), nullptr);  // NOLINT(bugprone-use-after-move): defined as empty
  EXPECT_EQ(a.Capacity(), 0);
  b.Flip();
  uint16_t v = 0;
  ASSERT_EQ(b.ReadU16(&v, -1, true), std::nullopt);
  EXPECT_EQ(v, 0x1234);
  ByteStream c;
  c = std::move(b);
  // The read through b left the cursor at 2, and the assignment carries that over, so c must go
  // back to 0 before it can read the same bytes. They are 12 34, which is 0x3412 in little-endian
  // order.
  c.Rewind();
  ASSERT_EQ(c.ReadU16(&v, -1, false), std::nullopt);
  EXPECT_EQ(v, 0x3412);
}

}  // namespace
}  // namespace vutil
