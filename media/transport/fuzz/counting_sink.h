// What the parser fuzz targets share: the body sink, which takes at most
// appetite bytes a call (0: all) and counts what it took, and the feeding
// of the input into the ring in pieces of 1 to 64 bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/result.h"
#include "foundation/system_buffer.h"

namespace vmedia::transport::fuzz {

struct CountingSink {
  int32_t appetite;
  int64_t delivered = 0;
  static vutil::Result<int32_t> Take(void* context, const uint8_t*, int32_t length) {
    auto& self = *static_cast<CountingSink*>(context);
    const int32_t n = self.appetite > 0 && length > self.appetite ? self.appetite : length;
    self.delivered += n;
    return vutil::Result<int32_t>::Ok(n);
  }
};

// Writes the next piece of data[at, size) that fits; at and received move on.
inline void feedPiece(vutil::container::SystemBuffer& ring, const uint8_t* data, size_t size, size_t& at,
                      int64_t& received) {
  if (at >= size) return;
  const int piece = static_cast<int>(std::min<size_t>(
      {size - at, static_cast<size_t>(1 + data[at] % 64), static_cast<size_t>(std::max(ring.FreeSpace(), 0))}));
  if (piece > 0 && !ring.Write(data + at, piece)) {
    at += static_cast<size_t>(piece);
    received += piece;
  }
}

}  // namespace vmedia::transport::fuzz
