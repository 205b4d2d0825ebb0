/*
 * Computes MD5 incrementally, with one-shot helpers on top that return raw bytes or hex. Input
 * gathers in the context's 64-byte buffer, and each full block is mixed into the four state words.
 * Finishing sends padding through the same update path, adds the message length and writes the
 * state out as bytes.
 */
#include "foundation/md5.h"

#include <cstring>

namespace vutil {
namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kT[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u};

constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// n must stay within 1 to 31, as a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Built byte by byte, so neither the machine's byte order nor the block's alignment matters:
    // bytes 01 02 03 04 give 0x04030201.
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    if (i < 16) {
      f = (b & c) | (~b & d);
      k = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // The multipliers 5, 3 and 7 are odd, so each group of 16 steps still reads every word once.
      // Here i = 16 gives word 1 and i = 17 gives word 6.
      k = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      k = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      k = (7 * i) & 15;
    }
    const uint32_t rotated = rotateLeft(a + f + x[k] + kT[i], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void putLittleEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void md5Init(Md5Context& context) noexcept {
  context.count[0] = 0;
  context.count[1] = 0;
  std::memcpy(context.state, kInitialState, sizeof(kInitialState));
}

void md5Update(Md5Context& context, const uint8_t* data, uint32_t len) noexcept {
  if (data == nullptr || len == 0) return;
  // Bits to bytes, modulo 64: after 100 bytes the count is 800 and the index is 36.
  size_t index = (context.count[0] >> 3) & 63;
  const uint32_t addedBits = len << 3;
  context.count[0] += addedBits;
  // An unsigned sum smaller than what was added has wrapped, so one is carried into the high word.
  if (context.count[0] < addedBits) ++context.count[1];
  // The three bits that len << 3 pushed out: a len of 0x20000000 adds 0 to the low word and 1
  // here.
  context.count[1] += len >> 29;

  // Whole blocks are compressed straight from the caller's bytes; only a
  // partial block is copied into the context.
  size_t i = 0;
  const size_t room = 64 - index;
  // With index 36, room is 28: of 100 new bytes, 28 complete the buffer, 64 are compressed
  // directly and 8 are left for the buffer.
  if (len >= room) {
    std::memcpy(context.buffer + index, data, room);
    compress(context.state, context.buffer);
    for (i = room; i + 64 <= len; i += 64) compress(context.state, data + i);
    index = 0;
  }
  std::memcpy(context.buffer + index, data + i, len - i);
}

void md5Final(Md5Context& context, uint8_t* out) noexcept {
  if (out == nullptr) return;
  // Saved first, because md5Update below counts the padding as well.
  const uint32_t bits[2] = {context.count[0], context.count[1]};
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint32_t index = (context.count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. At least one byte is always added: index
  // 55 gives 1, index 56 gives 64, the whole of kPadding.
  const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  md5Update(context, kPadding, padLen);
  putLittleEndian(bits[0], context.buffer + 56);
  putLittleEndian(bits[1], context.buffer + 60);
  compress(context.state, context.buffer);
  for (int i = 0; i < 4; ++i) putLittleEndian(context.state[i], context.digest + 4 * i);
  std::memcpy(out, context.digest, sizeof(context.digest));
}

void md5Digest(std::string_view in, uint8_t* out) noexcept {
  Md5Context context{};
  md5Init(context);
  // md5Update takes 32-bit lengths; a longer text goes in slices so that no
  // byte is silently dropped.
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    const uint32_t slice = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    md5Update(context, p, slice);
    p += slice;
    left -= slice;
  }
  md5Final(context, out);
}

bool md5HexString(std::string_view in, std::string& out) {
  uint8_t digest[kMd5DigestSize];
  md5Digest(in, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  out.clear();
  out.reserve(2 * kMd5DigestSize);
  for (uint8_t byte : digest) {
    // High half first, so the byte 0xa5 becomes "a5".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return true;
}

}  // namespace vutil
