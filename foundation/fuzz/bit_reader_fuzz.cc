// Feeds a BitReader the way the parameter-set parsers do: a heap copy of the
// data followed by four zero bytes, read most significant bit first for at
// most size x 8 bits. The widths (0 to 32) and the kind of each step (field,
// single bit, skip, or an exp-Golomb code as the parsers read it) come from
// the input's own bytes. Every value read is compared with a bit-by-bit
// reading of the same buffer; the heap block is exactly data + 4 bytes, so a
// load beyond the padding is an overrun the sanitizers report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/bit_reader.h"

namespace {

#define FUZZ_CHECK(cond)  \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

uint32_t referenceBits(const uint8_t* buf, uint64_t first, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t bit = first + static_cast<uint64_t>(i);
    v = v << 1 | ((buf[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size + 4]);
  if (size > 0) std::memcpy(buf.get(), data, size);
  std::memset(buf.get() + size, 0, 4);

  vutil::BitReader reader(buf.get(), static_cast<int>(size));
  FUZZ_CHECK(reader.Size() == static_cast<int>(size));
  const uint64_t totalBits = static_cast<uint64_t>(size) * 8;
  uint64_t at = 0;
  // Zero-width steps consume nothing, so the steps are bounded separately.
  for (size_t step = 0; at < totalBits && step < size * 2 + 8; ++step) {
    const uint8_t control = data[step % size];
    const uint64_t left = totalBits - at;
    int n = (control >> 2) % 33;
    if (static_cast<uint64_t>(n) > left) n = static_cast<int>(left);
    switch (control & 3) {
      case 0:
        FUZZ_CHECK(reader.ReadBits(n) == referenceBits(buf.get(), at, n));
        at += static_cast<uint64_t>(n);
        break;
      case 1:
        reader.SkipBits(n);
        at += static_cast<uint64_t>(n);
        break;
      case 2:
        FUZZ_CHECK(reader.ReadBit() == referenceBits(buf.get(), at, 1));
        at += 1;
        break;
      default: {
        // ue(v): leading zero bits z, a one, then z more bits. Stops at the
        // bit budget like a parser that gives up on a truncated field.
        int zeros = 0;
        bool one = false;
        while (at < totalBits && zeros < 32) {
          const uint32_t bit = reader.ReadBit();
          FUZZ_CHECK(bit == referenceBits(buf.get(), at, 1));
          ++at;
          if (bit) {
            one = true;
            break;
          }
          ++zeros;
        }
        if (one && zeros > 0 && static_cast<uint64_t>(zeros) <= totalBits - at) {
          FUZZ_CHECK(reader.ReadBits(zeros) == referenceBits(buf.get(), at, zeros));
          at += static_cast<uint64_t>(zeros);
        }
        break;
      }
    }
  }
  // Still in step with the reference at the end of the budget.
  if (at < totalBits) {
    const int n = static_cast<int>(totalBits - at < 32 ? totalBits - at : 32);
    FUZZ_CHECK(reader.ReadBits(n) == referenceBits(buf.get(), at, n));
  }
  return 0;
}
