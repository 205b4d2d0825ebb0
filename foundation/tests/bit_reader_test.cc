#include "foundation/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vutil {
namespace {

// A heap buffer of exactly the data plus four zero bytes, as callers give
// the reader: a load beyond that is a heap overrun the asan build reports.
std::unique_ptr<uint8_t[]> padded(const std::vector<uint8_t>& data) {
  auto buf = std::make_unique<uint8_t[]>(data.size() + 4);  // value-initialised
  std::copy(data.begin(), data.end(), buf.get());
  return buf;
}

// The bits [first, first + n) of data, first bit most significant, computed
// bit by bit; bits past the data read as the zero padding.
uint32_t referenceBits(const std::vector<uint8_t>& data, size_t first, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const size_t bit = first + size_t(i);
    const uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
    v = v << 1 | b;
  }
  return v;
}

// Deterministic bytes without long runs of equal bits.
std::vector<uint8_t> patternBytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return v;
}

TEST(BitReaderTest, SequenceOverA50F) {
  // 0xA5 0x0F followed by zero bytes, enough for 44 bits plus the four
  // bytes the reader loads ahead.
  const std::vector<uint8_t> data = {0xA5, 0x0F, 0x00, 0x00};
  auto buf = padded(data);
  BitReader r(buf.get(), int(data.size()));
  EXPECT_EQ(r.ReadBits(4), 0xAu);
  EXPECT_EQ(r.ReadBit(), 0u);
  EXPECT_EQ(r.ReadBits(7), 0x50u);
  // 12 bits used: the 32-bit read takes the last 20 bits of the first word
  // (1111 then zeros) and the top 12 bits of the next one.
  EXPECT_EQ(r.ReadBits(32), 0xF0000000u);
}

// Sequences of operations checked against the bit-by-bit reference: reads
// that end inside a word, exactly at its end, and that span two words.
TEST(BitReaderTest, ReadsAcrossByteAndWordBoundariesMatchReference) {
  struct Case {
    std::string name;
    std::vector<int> ops;  // n >= 0: ReadBits(n); -1: ReadBit(); -100 - n: SkipBits(n)
  };
  const std::vector<Case> cases = {
      {"whole words", {32, 32, 32}},
      {"zero width reads nothing", {0, 32, 0, 0, 5, 0}},
      {"ends exactly at word end", {5, 27, 32, 1, 31, 16, 16}},
      {"spans words by one bit", {31, 2, 31, 32}},
      {"odd widths drift across words", {3, 7, 11, 13, 17, 19, 23, 29, 31, 1, 9}},
      {"single bits across a word", {-1, -1, -1, 28, -1, -1, -1, -1, -1, 30, -1, -1, -1}},
      {"bit then full word", {-1, 32, -1, 32}},
      {"skips inside and across words", {-103, 8, -129, 4, -132, 7, -100, -131, 1, 32}},
      {"skip lands on word end", {-110, -122, 32, -132, 16}},
      {"byte-aligned fields", {8, 8, 16, 24, 8, 32}},
  };
  const std::vector<uint8_t> data = patternBytes(64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = padded(data);
    BitReader r(buf.get(), int(data.size()));
    size_t at = 0;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const int op = c.ops[i];
      SCOPED_TRACE("op " + std::to_string(i) + " at bit " + std::to_string(at));
      if (op >= 0) {
        EXPECT_EQ(r.ReadBits(op), referenceBits(data, at, op));
        at += size_t(op);
      } else if (op == -1) {
        EXPECT_EQ(r.ReadBit(), referenceBits(data, at, 1));
        at += 1;
      } else {
        r.SkipBits(-100 - op);
        at += size_t(-100 - op);
      }
    }
    // Whatever happened before, the reader is still in step.
    EXPECT_EQ(r.ReadBits(32), referenceBits(data, at, 32));
  }
}

TEST(BitReaderTest, EveryWidthFromEveryBitOffset) {
  const std::vector<uint8_t> data = patternBytes(16);
  for (int skip = 0; skip < 32; ++skip) {
    for (int n = 0; n <= 32; ++n) {
      auto buf = padded(data);
      BitReader r(buf.get(), int(data.size()));
      r.SkipBits(skip);
      ASSERT_EQ(r.ReadBits(n), referenceBits(data, size_t(skip), n)) << "skip " << skip << " n " << n;
      ASSERT_EQ(r.ReadBits(32), referenceBits(data, size_t(skip + n), 32)) << "after skip " << skip << " n " << n;
    }
  }
}

// Reading every bit of the data, in any chunking, stays inside data + 4 zero
// bytes (the asan build checks the heap bounds) and ends with the last bits.
TEST(BitReaderTest, ReadsToTheEndStayInsideThePadding) {
  for (size_t size : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u}) {
    for (int chunk : {1, 7, 8, 31, 32}) {
      SCOPED_TRACE("size " + std::to_string(size) + " chunk " + std::to_string(chunk));
      const std::vector<uint8_t> data = patternBytes(size);
      auto buf = padded(data);
      BitReader r(buf.get(), int(size));
      size_t at = 0;
      const size_t total = size * 8;
      while (at < total) {
        const int n = int(std::min<size_t>(size_t(chunk), total - at));
        ASSERT_EQ(r.ReadBits(n), referenceBits(data, at, n));
        at += size_t(n);
      }
      EXPECT_EQ(at, total);
    }
  }
}

TEST(BitReaderTest, NullDataReadsZerosAndBadWidthsReadNothing) {
  BitReader none(nullptr, 10);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(none.Data(), nullptr);
  EXPECT_EQ(none.ReadBit(), 0u);
  EXPECT_EQ(none.ReadBits(32), 0u);
  EXPECT_EQ(none.ReadBits(7), 0u);
  none.SkipBits(32);
  none.SkipBits(5);
  EXPECT_EQ(none.ReadBits(32), 0u);

  const std::vector<uint8_t> data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  auto buf = padded(data);
  BitReader r(buf.get(), int(data.size()));
  EXPECT_EQ(r.Size(), 5);
  EXPECT_EQ(r.ReadBits(-1), 0u);
  EXPECT_EQ(r.ReadBits(33), 0u);
  r.SkipBits(-8);
  r.SkipBits(40);
  EXPECT_EQ(r.ReadBits(32), 0xDEADBEEFu);
}

}  // namespace
}  // namespace vutil
