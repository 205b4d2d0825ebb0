// MultitransParser::Parse with the body readers over whatever a device may
// send, strict or not, through a ring small enough to wrap and fill.
// Invariants: no crash; every round consumes bytes, changes state, or says
// it needs more (or failed); delivered bytes never exceed received ones;
// through a ring that holds the whole stream, the units handed out are the
// same whether the stream arrives at once or one byte at a time.
//
// Input: the first byte picks strictness, the MULTITRANS-request switch,
// the ring size and the sink's appetite; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/transport/fuzz/counting_sink.h"
#include "media/transport/multitrans_parser.h"

using Sink = vmedia::transport::fuzz::CountingSink;

namespace {

struct Recorder {
  std::string taken;
  static vutil::Result<int32_t> Take(void* context, const uint8_t* bytes, int32_t length) {
    static_cast<Recorder*>(context)->taken.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return vutil::Result<int32_t>::Ok(length);
  }
};

// Every unit handed out (its kind, channel and bytes), up to a failure.
std::string unitsOf(const uint8_t* data, size_t size, bool strict, bool accept, bool bytewise) {
  using vmedia::transport::NetDeviceDataParser;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  if (!ring->Allocate(static_cast<int>(size) + 16)) std::abort();
  vmedia::transport::MultitransParser parser(strict, accept);
  parser.SetBuffer(ring);
  Recorder out;
  size_t at = 0;
  while (at < size) {
    const size_t n = bytewise ? 1 : size - at;
    if (ring->Write(data + at, static_cast<int>(n))) std::abort();
    at += n;
    for (;;) {
      const int code = parser.Parse();
      if (code == NetDeviceDataParser::kFailed) return out.taken + "|failed";
      if (code == NetDeviceDataParser::kNeedMore) break;
      if (code == NetDeviceDataParser::kFrameReady || code == NetDeviceDataParser::kMessageReady) {
        out.taken += code == NetDeviceDataParser::kFrameReady ? "|frame " + std::to_string(parser.channel()) + ":"
                                                              : std::string("|message:");
        parser.ReadBody(&out, &Recorder::Take);
      }
    }
  }
  return out.taken;
}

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
  const bool strict = (data[0] & 1) != 0, accept = (data[0] & 2) != 0;
  if (size <= 4096 &&
      unitsOf(data + 1, size - 1, strict, accept, false) != unitsOf(data + 1, size - 1, strict, accept, true))
    std::abort();
  return 0;
}
