// Reads bit fields most significant bit first, as the parameter-set parsers
// of H.264 and H.265 need them.
//
// The reader keeps one 32-bit word and loads the next four bytes whenever the
// word runs out, so it always reads whole words ahead of the bits consumed
// and never compares them with the size. A caller therefore hands it a copy
// of its data followed by zero bytes, with at least four readable bytes
// beyond the last bit it reads (and at least four bytes in all).
//
// A reader over null data reads zeros and touches no memory. A width outside
// 0 to 32 reads 0 and consumes nothing.
//
// Ownership: borrows the data, which must outlive the reader.
// Thread safety: none; one thread at a time.
#pragma once

#include <cstdint>

namespace vutil {

class BitReader {
 public:
  BitReader(const uint8_t* data, int size);

  // The next bit, 0 or 1.
  uint32_t ReadBit();
  // The next n bits (0 <= n <= 32), the first one most significant; 0 for n 0.
  uint32_t ReadBits(int n);
  // Consumes n bits (0 <= n <= 32).
  void SkipBits(int n);

  // The data and size given at construction; recorded, not consulted.
  const uint8_t* Data() const { return start_; }
  int Size() const { return size_; }

 private:
  // The next four bytes as a big-endian word; 0 without data.
  uint32_t LoadWord();

  const uint8_t* start_ = nullptr;
  int size_ = 0;
  const uint8_t* next_ = nullptr;
  uint32_t cache_ = 0;
  // Bits of cache_ not yet consumed: 1 to 32 (0 only without data).
  int bitsLeft_ = 0;
};

}  // namespace vutil
