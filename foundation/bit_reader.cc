#include "foundation/bit_reader.h"

namespace vutil {

namespace {

// kMask[i] has the low i bits set.
constexpr uint32_t kMask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F, 0x0000007F, 0x000000FF,
    0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF, 0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF,
    0x0003FFFF, 0x0007FFFF, 0x000FFFFF, 0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF,
    0x07FFFFFF, 0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

}  // namespace

BitReader::BitReader(const uint8_t* data, int size) {
  if (data == nullptr) return;
  start_ = data;
  size_ = size;
  next_ = data;
  cache_ = LoadWord();
  bitsLeft_ = 32;
}

uint32_t BitReader::LoadWord() {
  // Without data every load is a zero word, so a reader made over a null
  // pointer answers zeros instead of dereferencing it.
  if (next_ == nullptr) return 0;
  const uint32_t word = static_cast<uint32_t>(next_[0]) << 24 | static_cast<uint32_t>(next_[1]) << 16 |
                        static_cast<uint32_t>(next_[2]) << 8 | static_cast<uint32_t>(next_[3]);
  next_ += 4;
  return word;
}

uint32_t BitReader::ReadBit() {
  if (bitsLeft_ <= 0) {
    cache_ = LoadWord();
    bitsLeft_ = 32;
  }
  --bitsLeft_;
  const uint32_t bit = (cache_ >> bitsLeft_) & 1u;
  if (bitsLeft_ == 0) {
    cache_ = LoadWord();
    bitsLeft_ = 32;
  }
  return bit;
}

uint32_t BitReader::ReadBits(int n) {
  if (n <= 0 || n > 32) return 0;
  if (n < bitsLeft_) {
    bitsLeft_ -= n;
    return (cache_ >> bitsLeft_) & kMask[n];
  }
  // The field ends in (or exactly at the end of) the current word: its high
  // part is the rest of this word, its low part the top of the next one. The
  // arithmetic is 64-bit so that no shift reaches the word's width.
  const int fromNext = n - bitsLeft_;
  const uint64_t high = static_cast<uint64_t>(cache_ & kMask[bitsLeft_]) << fromNext;
  const uint32_t word = LoadWord();
  const uint64_t low = static_cast<uint64_t>(word) >> (32 - fromNext);
  cache_ = word;
  bitsLeft_ = 32 - fromNext;
  return static_cast<uint32_t>(high | low);
}

void BitReader::SkipBits(int n) {
  if (n <= 0 || n > 32) return;
  bitsLeft_ -= n;
  if (bitsLeft_ <= 0) {
    cache_ = LoadWord();
    bitsLeft_ += 32;
  }
}

}  // namespace vutil
