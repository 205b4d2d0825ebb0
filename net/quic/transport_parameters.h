// The QUIC transport parameters in their draft-18 form, carried in the TLS
// extension 0xffa5: the client writes its initial version, the server the
// negotiated version and the versions it supports; then a 2-byte-length list
// of {2-byte id, 2-byte length, value}, integers as varints.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "net/quic/packet.h"
#include "net/quic/wire.h"

namespace vnet::quic {

inline constexpr uint16_t kTransportParametersExtension = 0xffa5;

enum class IdleTimeoutUnit { kSeconds, kMilliseconds };

struct TransportParameters {
  std::optional<ConnectionId> originalConnectionId;            // 0, server only (after a Retry)
  uint64_t idleTimeout = 0;                                    // 1, in the unit the peers agree on
  std::optional<std::array<uint8_t, 16>> statelessResetToken;  // 2, server only
  uint64_t maxPacketSize = 65527;                              // 3
  uint64_t initialMaxData = 0;                                 // 4
  uint64_t initialMaxStreamDataBidiLocal = 0;                  // 5
  uint64_t initialMaxStreamDataBidiRemote = 0;                 // 6
  uint64_t initialMaxStreamDataUni = 0;                        // 7
  uint64_t initialMaxStreamsBidi = 0;                          // 8
  uint64_t initialMaxStreamsUni = 0;                           // 9
  uint64_t ackDelayExponent = 3;                               // 10
  uint64_t maxAckDelay = 25;                                   // 11
  bool disableMigration = false;                               // 12

  // The version fields around the list.
  uint32_t version = kQuicVersionDraft18;   // initial (client) or negotiated (server)
  std::vector<uint32_t> supportedVersions;  // server only

  friend bool operator==(const TransportParameters&, const TransportParameters&) = default;
};

// The values this system's connections announce: 1048576 bytes per stream,
// 16777216 per connection, 100 bidirectional and no unidirectional streams,
// and an idle time-out of 600 seconds in the given unit.
TransportParameters ownTransportParameters(IdleTimeoutUnit unit);

Bytes encodeTransportParameters(const TransportParameters& params, bool fromServer);
// 0 or kErrQuicTransportParameters (malformed, duplicate id, a value out of
// range, or a server-only id from a client).
int32_t decodeTransportParameters(ByteView bytes, bool fromServer, TransportParameters& out);

}  // namespace vnet::quic
