// Decodes a packet's plaintext as a run of frames and re-encodes each one.
#include <cstddef>
#include <cstdint>

#include "net/quic/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  WireReader r(ByteView(data, size));
  uint8_t out[4096];
  while (r.remaining() > 0) {
    Frame frame;
    if (decodeFrame(r, frame) != 0) break;
    WireWriter w(out);
    (void)encodeFrame(w, frame);
    (void)allowedInHandshakePackets(frame);
  }
  return 0;
}
