#include "net/quic/transport_parameters.h"

#include <algorithm>

#include "foundation/result_codes.h"

namespace vnet::quic {

TransportParameters ownTransportParameters(IdleTimeoutUnit unit) {
  TransportParameters p;
  p.idleTimeout = unit == IdleTimeoutUnit::kSeconds ? 600 : 600000;
  p.initialMaxData = 16777216;
  p.initialMaxStreamDataBidiLocal = 1048576;
  p.initialMaxStreamDataBidiRemote = 1048576;
  p.initialMaxStreamDataUni = 1048576;
  p.initialMaxStreamsBidi = 100;
  p.initialMaxStreamsUni = 0;
  return p;
}

namespace {

void integer(ByteBuilder& b, uint16_t id, uint64_t value) {
  b.u16(id);
  b.u16(static_cast<uint16_t>(varintSize(value)));
  b.varint(value);
}

}  // namespace

Bytes encodeTransportParameters(const TransportParameters& p, bool fromServer) {
  ByteBuilder b;
  b.u32(p.version);
  if (fromServer) {
    const size_t mark = b.open(1);
    for (uint32_t v : p.supportedVersions) b.u32(v);
    b.close(mark);
  }
  const size_t list = b.open(2);
  if (fromServer && p.originalConnectionId) {
    b.u16(0);
    b.u16(p.originalConnectionId->length);
    b.bytes(p.originalConnectionId->view());
  }
  if (p.idleTimeout != 0) integer(b, 1, p.idleTimeout);
  if (fromServer && p.statelessResetToken) {
    b.u16(2);
    b.u16(16);
    b.bytes(*p.statelessResetToken);
  }
  const TransportParameters defaults;
  if (p.maxPacketSize != defaults.maxPacketSize) integer(b, 3, p.maxPacketSize);
  integer(b, 4, p.initialMaxData);
  integer(b, 5, p.initialMaxStreamDataBidiLocal);
  integer(b, 6, p.initialMaxStreamDataBidiRemote);
  integer(b, 7, p.initialMaxStreamDataUni);
  integer(b, 8, p.initialMaxStreamsBidi);
  integer(b, 9, p.initialMaxStreamsUni);
  if (p.ackDelayExponent != defaults.ackDelayExponent) integer(b, 10, p.ackDelayExponent);
  if (p.maxAckDelay != defaults.maxAckDelay) integer(b, 11, p.maxAckDelay);
  if (p.disableMigration) {
    b.u16(12);
    b.u16(0);
  }
  b.close(list);
  return std::move(b.out());
}

int32_t decodeTransportParameters(ByteView bytes, bool fromServer, TransportParameters& out) {
  constexpr int32_t kBad = vutil::kErrQuicTransportParameters;
  out = TransportParameters{};
  WireReader r(bytes);
  if (!r.u32(out.version)) return kBad;
  if (fromServer) {
    uint8_t length = 0;
    ByteView versions;
    if (!r.u8(length) || length % 4 != 0 || !r.bytes(length, versions)) return kBad;
    WireReader vr(versions);
    uint32_t v = 0;
    while (vr.u32(v)) out.supportedVersions.push_back(v);
  }
  uint16_t listLength = 0;
  ByteView list;
  if (!r.u16(listLength) || !r.bytes(listLength, list) || !r.atEnd()) return kBad;
  WireReader lr(list);
  uint32_t seen = 0;  // ids 0 to 13 are known; others are skipped
  while (lr.remaining() > 0) {
    uint16_t id = 0, length = 0;
    ByteView value;
    if (!lr.u16(id) || !lr.u16(length) || !lr.bytes(length, value)) return kBad;
    if (id > 13) continue;
    if ((seen & (1u << id)) != 0) return kBad;
    seen |= 1u << id;
    WireReader vr(value);
    uint64_t n = 0;
    const bool isInteger = id == 1 || (id >= 3 && id <= 11);
    if (isInteger && (!vr.varint(n) || !vr.atEnd())) return kBad;
    switch (id) {
      case 0:
        if (!fromServer || (length != 0 && (length < 4 || length > kMaxConnectionIdLength))) return kBad;
        out.originalConnectionId = ConnectionId::of(value);
        break;
      case 1:
        out.idleTimeout = n;
        break;
      case 2: {
        if (!fromServer || length != 16) return kBad;
        std::array<uint8_t, 16> token{};
        std::copy(value.begin(), value.end(), token.begin());
        out.statelessResetToken = token;
        break;
      }
      case 3:
        if (n < 1200) return kBad;
        out.maxPacketSize = n;
        break;
      case 4:
        out.initialMaxData = n;
        break;
      case 5:
        out.initialMaxStreamDataBidiLocal = n;
        break;
      case 6:
        out.initialMaxStreamDataBidiRemote = n;
        break;
      case 7:
        out.initialMaxStreamDataUni = n;
        break;
      case 8:
        out.initialMaxStreamsBidi = n;
        break;
      case 9:
        out.initialMaxStreamsUni = n;
        break;
      case 10:
        if (n > 20) return kBad;
        out.ackDelayExponent = n;
        break;
      case 11:
        out.maxAckDelay = n;
        break;
      case 12:
        if (length != 0) return kBad;
        out.disableMigration = true;
        break;
      case 13:
        if (!fromServer) return kBad;
        break;  // a preferred address is not used by this engine
      default:
        break;
    }
  }
  return 0;
}

}  // namespace vnet::quic
