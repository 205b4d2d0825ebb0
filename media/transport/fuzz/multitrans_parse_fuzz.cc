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

#include "media/transport/fuzz/counting_sink.h"
#include "media/transport/multitrans_parser.h"

using Sink = vmedia::transport::fuzz::CountingSink;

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
    vmedia::transport::fuzz::feedPiece(*ring, data, size, at, received);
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
