// The multicast frame collector takes whatever the pipe's user writes: any
// bytes in any split must give whole "$" frames of at most one frame buffer
// as datagrams, never more bytes taken than offered, and a refusal that
// leaves nothing collected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/result_codes.h"
#include "net/p2p/lan/multicast_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vnet::p2p::MulticastFrameSender;
  if (size < 1) return 0;
  // The first byte picks the piece sizes the stream is offered in.
  const size_t piece = static_cast<size_t>(data[0]) * 13 + 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  MulticastFrameSender sender;
  const MulticastFrameSender::SendDatagram send = [](const uint8_t* d, int32_t n) {
    if (n < MulticastFrameSender::kHeaderBytes || n > MulticastFrameSender::kFrameBufferBytes) std::abort();
    if (d[0] != '$' || ((d[2] << 8) | d[3]) + MulticastFrameSender::kHeaderBytes != n) std::abort();
    return n;
  };
  size_t at = 0;
  int rounds = 0;
  while (at < length && ++rounds < 100000) {
    const size_t n = piece < length - at ? piece : length - at;
    const auto r = sender.Take(stream + at, static_cast<int32_t>(n), send);
    if (!r.ok()) {
      if (r.error() != vutil::kErrP2PMulticastFrame) std::abort();
      if (sender.PendingLength() != 0 || sender.FrameLength() != 0) std::abort();
      ++at;  // skip the bad byte, as a user resynchronising would
      continue;
    }
    if (r.value() <= 0 || static_cast<size_t>(r.value()) > n) std::abort();
    if (sender.PendingLength() > MulticastFrameSender::kFrameBufferBytes) std::abort();
    at += static_cast<size_t>(r.value());
  }
  return 0;
}
