// Datagrams reaching a client whose handshake with the server role has
// completed: the 1-RTT receive path (short headers, every frame type, the
// stream's reassembly and credit, ACK ranges against the sent-packet map,
// closes and stateless-reset checks). Input: datagrams, each behind a
// 2-byte big-endian length. A short header gets the client's connection ID
// written into it, so that the bytes reach unprotection and the frames.
#include <cstddef>
#include <cstdint>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "net/quic/tests/engine_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  static const bool configured = [] {
    vutil::setBuildConfigForTesting(testing::configWithX962());
    return true;
  }();
  (void)configured;
  vutil::ManualClock clock;
  vutil::ScopedClockOverride clockOverride(clock);
  testing::EnginePair pair(clock);
  uint64_t id = 0;
  if (pair.client().openStream(id) != 0 || !pair.connect()) return 0;
  QuicConnection& client = pair.client();
  ByteView rest(data, size);
  while (rest.size() >= 2 && client.failure() == 0) {
    const size_t length = std::min<size_t>((size_t{rest[0]} << 8) | rest[1], rest.size() - 2);
    Datagram d;
    d.length = std::min(length, d.bytes.size());
    std::copy(rest.begin() + 2, rest.begin() + 2 + static_cast<long>(d.length), d.bytes.begin());
    rest = rest.subspan(2 + length);
    const ConnectionId& cid = client.localCid();
    if (d.length >= size_t{1} + cid.length && (d.bytes[0] & 0x80) == 0) {
      std::copy(cid.bytes.begin(), cid.bytes.begin() + cid.length, d.bytes.begin() + 1);
    }
    (void)client.receiveDatagram(d.view());
    client.streamConsume(client.streamReadable().size());
    Datagram out[16];
    size_t count = 16;
    (void)client.send(out, count);
    clock.AdvanceMs(7);
  }
  return 0;
}
