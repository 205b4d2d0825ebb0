// Base64 text (RFC 4648, section 4) of a byte range, with the standard
// alphabet or one the caller supplies (URL-safe and private alphabets).
//
// Used by request signing (the base64 of an MD5 digest), the WebSocket
// handshake and the device stream handling.
//
// Exceptions: base64EncodeWithAlphabet reads the alphabet with checked access,
// so an alphabet shorter than 64 characters throws std::out_of_range as soon
// as an index reaches its end (an input that only needs low indices still
// encodes). On that throw `out` is left empty. Code that hands a caller's or
// a peer's alphabet in must catch it where it calls; it must never reach an
// interface of the library. base64Encode cannot throw it: the standard
// alphabet holds every index. Apart from that, both throw nothing but the
// std::bad_alloc of a string that cannot grow.
//
// Thread safety: no shared state; call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vutil {

inline constexpr std::string_view kBase64StandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// out = the padded base64 text of data[0, len) in the standard alphabet.
// A null data pointer or a len of 0 or below gives an empty out.
void base64Encode(const uint8_t* data, int32_t len, std::string& out);

// out = the base64 text of data[0, len) with every character, those of a
// final partial group included, taken from `alphabet`; "=" or "==" close a
// partial group when pad is true. A null data pointer or a len of 0 or below
// gives an empty out. Throws std::out_of_range as described above.
void base64EncodeWithAlphabet(const uint8_t* data, int32_t len, bool pad, std::string_view alphabet, std::string& out);

}  // namespace vutil
