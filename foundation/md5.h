// MD5 (RFC 1321): a one-shot digest of a string and an incremental context
// that callers drive themselves (HTTP Digest responses, the stream key
// derivation, request signing, the statistics records).
//
// MD5 is kept for those peers' formats only; it is not a safe hash for
// anything new.
//
// Md5Context is a plain record the caller owns (on its stack or inside its
// own object); nothing in it is allocated. Drive it as md5Init, any number
// of md5Update, then md5Final; a context needs md5Init again before it can
// digest another message.
//
// Thread safety: the functions share no state; one context must not be used
// from two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vutil {

struct Md5Context {
  // Message bits taken so far, modulo 2^64, low word first. The bytes waiting
  // in buffer are always (count[0] / 8) % 64: there is no other fill counter.
  uint32_t count[2];
  uint32_t state[4];   // the chaining values A, B, C, D
  uint8_t buffer[64];  // the block being filled
  uint8_t digest[16];  // a copy of the last result md5Final wrote
};

inline constexpr int kMd5DigestSize = 16;

// Resets count and state; buffer and digest are left as they are.
void md5Init(Md5Context& context) noexcept;

// Absorbs data[0, len); a null data pointer or a len of 0 does nothing.
void md5Update(Md5Context& context, const uint8_t* data, uint32_t len) noexcept;

// Writes the digest of everything absorbed since md5Init to out[0, 16) and to
// context.digest. Does nothing at all, leaving the context unchanged, when
// out is null.
void md5Final(Md5Context& context, uint8_t* out) noexcept;

// out[0, 16) = MD5 of the whole of `in`.
void md5Digest(std::string_view in, uint8_t* out) noexcept;

// out = MD5 of `in` as 32 lower-case hex digits. Always returns true.
bool md5HexString(std::string_view in, std::string& out);

}  // namespace vutil
