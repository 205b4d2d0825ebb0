// A datagram from an unknown client reaching the server role: decoded,
// accepted when it starts with an Initial, and every packet received and
// answered. The own suite authenticates nothing, so bytes the fuzzer makes
// up reach the frame and TLS handling as a peer's would.
#include <cstddef>
#include <cstdint>

#include "foundation/build_config.h"
#include "net/quic/quic_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  static const bool configured = [] {
    vutil::BuildConfig config = vutil::buildConfig();
    config.quicX962M = "4294967291";
    config.quicX962G = "5";
    config.quicX962P = "3000";
    config.quicX962Q = "7000";
    vutil::setBuildConfigForTesting(config);
    return true;
  }();
  (void)configured;
  QuicContext context;
  std::unique_ptr<QuicConnection> server;
  ByteView rest(data, size);
  while (!rest.empty()) {
    DecodedPacket packet;
    const int32_t used = decodePacket(rest, QuicConnection::kCidLength, packet);
    if (used <= 0) break;
    rest = rest.subspan(static_cast<size_t>(used));
    if (!server && QuicConnection::accept(context, packet, nullptr, server) != 0) continue;
    (void)server->receive(packet);
  }
  if (server) {
    Datagram out[4];
    size_t count = 4;
    (void)server->send(out, count);
  }
  return 0;
}
