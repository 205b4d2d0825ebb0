// Copying a text into a fixed-width char array of a C record.
//
// Header-only on purpose: the demo fills the public records too, and it sees
// only the public header and the shared library, not the foundation archive.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vutil {

// Copies src into dst[width], NUL-terminated, and returns the bytes copied.
// A text longer than width - 1 bytes is cut there, moved back to the start of
// the UTF-8 character the cut would split, so a valid text stays valid. Bytes
// that are not UTF-8 are copied as they are and cut where the width ends.
// Nothing is written when dst is null or width is 0.
inline size_t copyText(char* dst, size_t width, std::string_view src) {
  if (dst == nullptr || width == 0) return 0;
  size_t length = src.size() < width - 1 ? src.size() : width - 1;
  if (length < src.size()) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(src[at]); };
    // src[length] is the first byte left out. Walk back over at most three
    // continuation bytes to the lead byte of its character; the cut moves
    // there only when that character does not end before the cut (a longer
    // run of continuation bytes is not UTF-8 and splits nothing).
    size_t lead = length;
    for (int step = 0; step < 3 && lead > 0 && (byte(lead) & 0xC0) == 0x80; ++step) --lead;
    if (lead < length) {
      const unsigned char b = byte(lead);
      const size_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (b >= 0xC0 && size > length - lead) length = lead;
    }
  }
  if (length > 0) std::memcpy(dst, src.data(), length);
  dst[length] = '\0';
  return length;
}

template <size_t N>
size_t copyText(char (&dst)[N], std::string_view src) {
  return copyText(dst, N, src);
}

}  // namespace vutil
