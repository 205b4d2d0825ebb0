// MultitransParser::Parse with the body readers over whatever a device may
// send, strict or not, through a ring small enough to wrap and fill.
// Invariants: no crash; every round consumes bytes, changes state, or says
// it needs more (or failed); delivered bytes never exceed received ones.
//
// Input: the first byte picks strictness, the MULTITRANS-request switch,
// the ring size and the sink's appetite; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "media/transport/multitrans_parser.h"

namespace {

struct Sink {
  int32_t appetite;
  int64_t delivered = 0;
  static vutil::Result<int32_t> Take(void* context, const uint8_t*, int32_t length) {
    auto& self = *static_cast<Sink*>(context);
    const int32_t n = self.appetite > 0 && length > self.appetite ? self.appetite : length;
    self.delivered += n;
    return vutil::Result<int32_t>::Ok(n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vmedia::transport::NetDeviceDataParser;
  if (size < 1) return 0;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ring->Allocate(300 + (data[0] >> 2 & 0x0F) * 64);
  Sink sink{(data[0] >> 6) * 5};
  vmedia::transport::MultitransParser parser((data[0] & 1) != 0, (data[0] & 2) != 0);
  parser.SetBuffer(ring);
  size_t at = 1;
  int64_t received = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    if (at < size) {
      const int piece = static_cast<int>(std::min<size_t>({size - at, static_cast<size_t>(1 + data[at] % 64),
                                                           static_cast<size_t>(std::max(ring->FreeSpace(), 0))}));
      if (piece > 0 && !ring->Write(data + at, piece)) {
        at += static_cast<size_t>(piece);
        received += piece;
      }
    }
    bool needMore = false;
    for (int round = 0; round < 64; ++round) {
      const int64_t consumed = ring->Consumed();
      const int state = parser.state();
      const int code = parser.Parse();
      if (code == NetDeviceDataParser::kFailed) {
        parser.Reset();
        ring->Consume(ring->Size());
        break;
      }
      if (code == NetDeviceDataParser::kNeedMore) {
        needMore = true;
        break;
      }
      if (code == NetDeviceDataParser::kFrameReady || code == NetDeviceDataParser::kMessageReady)
        parser.ReadBody(&sink, &Sink::Take);
      if (ring->Consumed() == consumed && parser.state() == state && parser.remaining() == 0 &&
          code != NetDeviceDataParser::kMessageReady)
        std::abort();
    }
    if (sink.delivered > received) std::abort();
    if (at >= size && needMore) break;
  }
  return 0;
}
