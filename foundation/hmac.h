// HMAC-SHA1, HMAC-SHA256 and SHA-256 over OpenSSL contexts that each thread
// keeps: request signing computes several of them per request, and making a
// context (with the implementation looked up by name) costs more than the
// hashing of a short text.
//
// Thread safety: any thread, at once; each thread uses contexts of its own,
// released when it ends. No function throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vutil {

inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;

enum class HmacHash { kSha1, kSha256 };

// out[0, kSha1Size or kSha256Size) = HMAC of message under key (any length,
// empty included). False, with out untouched, only when OpenSSL fails.
bool hmac(HmacHash hash, std::string_view key, std::string_view message, uint8_t* out) noexcept;

// out[0, kSha256Size) = SHA-256 of data. False only when OpenSSL fails.
bool sha256(std::string_view data, uint8_t* out) noexcept;

}  // namespace vutil
