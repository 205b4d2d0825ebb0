// The RTP demultiplexer over arbitrary bytes as an interleaved stream ('$'
// packets and '@' descriptions), and the packet parser with its extension
// reader over the same bytes as one packet.
#include "demux_fuzz_support.h"
#include "media/formats/rtp_packet_parser.h"
#include "media/formats/rtp_stream_demux.h"

using namespace vmedia::demux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  {
    // Exact-size copy: any read past the packet is caught.
    const std::vector<uint8_t> packet(data, data + std::min<size_t>(size, 1500));
    RTPPacketParser parser;
    if (parser.Parse(packet.data(), static_cast<int>(packet.size()))) {
      int64_t utc;
      bool smart, invalid;
      parser.ParseExtension(&utc, &smart, &invalid);
      if (parser.payloadLength < 0 || parser.payload + parser.payloadLength > packet.data() + packet.size()) {
        __builtin_trap();
      }
    }
  }
  fuzz::QueueListener listener;
  RTPStreamDemux demux(&listener);
  listener.demux = &demux;
  fuzz::run(demux, listener, data + 1, size - 1, 1 + static_cast<size_t>(data[0]) * 13);
  return 0;
}
