// The key exchange the device firmware speaks under the TLS named group of
// secp256r1: a Diffie-Hellman of 64-bit numbers with four fixed numbers,
// modulus M, generator G and the private values P (client) and Q (server),
// all settings of the configuration record. Every power is the C library's
// double-precision pow, truncated to 64 bits, then reduced mod M, so both
// ends must compute it the same way; in practice the powers overflow and the
// shared secret is the constant 2^63 mod M. It is NOT a secure exchange (see
// cipher_suite.h); it exists for interop only.
//
// Shares and secrets travel as 9 bytes: the number's 8 bytes little-endian
// and a zero byte; all 9 feed the TLS key schedule.
//
// Pure functions; any thread. The private values are never logged.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/build_config.h"
#include "net/quic/wire.h"

namespace vnet::quic {

inline constexpr uint16_t kX962GroupId = 0x0017;  // secp256r1's identifier
inline constexpr size_t kX962ShareSize = 9;

struct X962Params {
  uint64_t m = 0;
  uint64_t g = 0;
  uint32_t p = 0;
  uint64_t q = 0;
};

// Reads M, G, P and Q from the configuration record: 0, or
// kErrQuicKeyExchangeSettings when one is empty, not a positive decimal
// number, or out of range (P must fit 32 bits).
int32_t x962ParamsFromConfig(const vutil::BuildConfig& config, X962Params& out);

// x to the power y mod m, as the firmware computes it: pow on doubles, a
// result of 2^64 or more (infinity, NaN) clamped to 2^63, then mod m.
uint64_t x962Power(uint64_t x, uint64_t y, uint64_t m);

using X962Share = std::array<uint8_t, kX962ShareSize>;
X962Share x962Encode(uint64_t value);
// The number in a peer's share: its first 8 bytes little-endian. false for
// a share shorter than 8 bytes, which fails the handshake.
bool x962Decode(ByteView share, uint64_t& value);

// Client: the share it sends (G^P mod M) and the secret from the server's
// share (peer^P mod M).
X962Share x962ClientShare(const X962Params& params);
bool x962ClientSecret(const X962Params& params, ByteView peerShare, X962Share& secret);
// Server, in one shot: its share (G^Q mod M) and the secret (peer^Q mod M).
bool x962ServerExchange(const X962Params& params, ByteView peerShare, X962Share& share, X962Share& secret);

}  // namespace vnet::quic
