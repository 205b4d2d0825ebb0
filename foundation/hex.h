// Hexadecimal text of bytes (lower case, high nibble first) and its reverse
// into a caller's buffer. Used by request signing, HTTP Digest responses and
// the statistics records.
//
// hexDecode is lenient by design: a character that is not a hex digit counts
// as 0 and a last odd character is ignored, so it never fails on content;
// callers that must reject malformed text check it themselves.
//
// Thread safety: no shared state; call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vutil {

// out = two lower-case hex digits per byte of data[0, len). A null data
// pointer or a len of 0 or below gives an empty out.
void hexEncode(const uint8_t* data, int32_t len, std::string& out);

// Writes one byte per pair of characters of `hex` ("0"-"9", "a"-"f", "A"-"F";
// any other character counts as 0; a last odd character is ignored) into
// out[0, outSize). Returns the number of bytes written, or -1 with nothing
// written when out is null or outSize is below that number.
int32_t hexDecode(std::string_view hex, int32_t outSize, uint8_t* out) noexcept;

}  // namespace vutil
