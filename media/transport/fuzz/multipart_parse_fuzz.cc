// MultipartParser::Parse and ReadBody over whatever a device may send,
// through a ring small enough to wrap and fill. Invariants: no crash; every
// round either consumes bytes, changes the parser's state, or says it needs
// more (or failed); the bytes delivered never exceed the bytes received.
//
// Input: the first byte picks the ring size and the sink's appetite, the
// rest is the stream (boundary "bnd"), fed in pieces of 1 to 64 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "media/transport/fuzz/counting_sink.h"
#include "media/transport/multipart_parser.h"

using Sink = vmedia::transport::fuzz::CountingSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ring->Allocate(256 + (data[0] & 0x0F) * 64);
  Sink sink{(data[0] >> 4) * 3};
  vmedia::transport::MultipartParser parser;
  parser.SetBoundary("bnd");
  parser.SetBuffer(ring);
  size_t at = 1;
  int64_t received = 0;
  while (at < size || ring->Size() > 0) {
    vmedia::transport::fuzz::feedPiece(*ring, data, size, at, received);
    bool stalled = false;
    for (int round = 0; round < 64; ++round) {
      const int64_t consumed = ring->Consumed();
      const int state = parser.state();
      const int code = parser.Parse();
      if (code == vmedia::transport::NetDeviceDataParser::kFailed) {
        parser.Reset();
        ring->Consume(ring->Size());
        break;
      }
      if (code == vmedia::transport::NetDeviceDataParser::kNeedMore) break;
      if (code == vmedia::transport::NetDeviceDataParser::kPartReady ||
          code == vmedia::transport::NetDeviceDataParser::kPending)
        parser.ReadBody(&sink, &Sink::Take);
      if (ring->Consumed() == consumed && parser.state() == state && parser.pending() == 0 &&
          code != vmedia::transport::NetDeviceDataParser::kPartReady) {
        stalled = true;
        break;
      }
    }
    if (sink.delivered > received) std::abort();
    if (stalled) std::abort();
    if (at >= size) {
      // No more input: whatever the parser cannot finish stays.
      const int64_t before = ring->Consumed();
      parser.Parse();
      if (ring->Consumed() == before) break;
    }
  }
  return 0;
}
