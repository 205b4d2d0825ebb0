/*
 * Translates between QUIC frames on the wire and a variant of frame structs. Decoding reads the
 * type number, fills a local struct field by field and assigns it to the output only when the
 * frame is complete and valid; encoding visits the variant and writes the same fields in the same
 * order. The two directions must stay in step, so a change to a layout has to be made in both. A
 * separate check tells which frames handshake packets may carry.
 */
#include "net/quic/frame.h"

#include <algorithm>

#include "foundation/result_codes.h"

namespace vnet::quic {

namespace {

// Joins several lambdas into one visitor. std::visit needs an overload for each alternative of the
// variant, so a frame type without a lambda in encodeFrame does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braced list.
template <class... F>
Overload(F...) -> Overload<F...>;

// The length is compared with what remains before reading, so an oversized value fails here. The
// result is a view, so the bytes behind it must outlive the frame.
bool readLengthed(WireReader& r, ByteView& out) {
  uint64_t length = 0;
  return r.varint(length) && length <= r.remaining() && r.bytes(length, out);
}

// Running out of input gives the truncated code; ranges that would fall below packet number 0 give
// the malformed one.
int32_t decodeAck(WireReader& r, bool ecn, AckFrame& ack) {
  uint64_t count = 0;
  ack.ecn = ecn;
  if (!r.varint(ack.largest) || !r.varint(ack.delay) || !r.varint(count) || !r.varint(ack.firstRange)) {
    return vutil::kErrQuicTruncated;
  }
  // Without this check the subtraction for smallest would wrap around.
  if (ack.firstRange > ack.largest) return vutil::kErrQuicMalformed;
  // Each range takes at least two bytes, so a count beyond that is a lie we
  // must not reserve memory for.
  if (count > r.remaining() / 2) return vutil::kErrQuicTruncated;
  // The lowest packet number acknowledged so far. With largest 100 and firstRange 10 it is 90; a
  // range with gap 3 and length 4 then ends at 85 and moves it down to 81.
  uint64_t smallest = ack.largest - ack.firstRange;
  ack.ranges.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    AckRange range;
    if (!r.varint(range.gap) || !r.varint(range.length)) return vutil::kErrQuicTruncated;
    // The next range ends gap + 2 below the previous smallest.
    if (smallest < range.gap + 2 || smallest - range.gap - 2 < range.length) return vutil::kErrQuicMalformed;
    smallest = smallest - range.gap - 2 - range.length;
    ack.ranges.push_back(range);
  }
  // These three counters follow the ranges only in type 0x03.
  if (ecn && (!r.varint(ack.ect0) || !r.varint(ack.ect1) || !r.varint(ack.ce))) return vutil::kErrQuicTruncated;
  return 0;
}

}  // namespace

// Consumes one frame and returns 0, or returns an error code with out unchanged. After an error
// the reader may stand in the middle of a frame.
int32_t decodeFrame(WireReader& r, Frame& out) {
  uint64_t type = 0;
  if (!r.varint(type)) return vutil::kErrQuicTruncated;
  // The low three bits of a STREAM type are flags: 0x01 for fin, 0x02 for a length field and 0x04
  // for an offset field. Type 0x0b therefore has fin and a length but no offset.
  if (type >= 0x08 && type <= 0x0f) {
    StreamFrame f;
    f.fin = (type & 0x01) != 0;
    f.explicitLength = (type & 0x02) != 0;
    if (!r.varint(f.streamId) || ((type & 0x04) != 0 && !r.varint(f.offset))) return vutil::kErrQuicTruncated;
    if (f.explicitLength) {
      if (!readLengthed(r, f.data)) return vutil::kErrQuicTruncated;
    } else {
      // Without a length field the data runs to the end of the input, so no frame can follow.
      f.data = r.rest();
      r.skip(f.data.size());
    }
    // Limits the end of the data, not only its start, to the largest stream position a varint can
    // express.
    if (f.offset + f.data.size() > kMaxVarint) return vutil::kErrQuicMalformed;
    out = f;
    return 0;
  }
  switch (type) {
    case 0x00: {
      PaddingFrame f;
      ByteView rest = r.rest();
      while (f.count - 1 < rest.size() && rest[f.count - 1] == 0) ++f.count;
      // The count includes the type byte already read, so one less is skipped. A run of zeros
      // becomes a single frame.
      r.skip(f.count - 1);
      out = f;
      return 0;
    }
    case 0x01:
      out = PingFrame{};
      return 0;
    case 0x02:
    case 0x03: {
      AckFrame f;
      const int32_t rc = decodeAck(r, type == 0x03, f);
      // Moved so that the list of ranges is not copied.
      if (rc == 0) out = std::move(f);
      return rc;
    }
    case 0x04: {
      ResetStreamFrame f;
      // The error code is a fixed 16-bit field, unlike the varints around it; encodeFrame writes
      // it the same way.
      if (!r.varint(f.streamId) || !r.u16(f.error) || !r.varint(f.finalSize)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x05: {
      StopSendingFrame f;
      if (!r.varint(f.streamId) || !r.u16(f.error)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x06: {
      CryptoFrame f;
      if (!r.varint(f.offset) || !readLengthed(r, f.data)) return vutil::kErrQuicTruncated;
      // The same limit on the end position as for STREAM data.
      if (f.offset + f.data.size() > kMaxVarint) return vutil::kErrQuicMalformed;
      out = f;
      return 0;
    }
    case 0x07: {
      NewTokenFrame f;
      if (!readLengthed(r, f.token)) return vutil::kErrQuicTruncated;
      // A zero length is readable but invalid, hence malformed and not truncated.
      if (f.token.empty()) return vutil::kErrQuicMalformed;
      out = f;
      return 0;
    }
    case 0x10: {
      MaxDataFrame f;
      if (!r.varint(f.max)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x11: {
      MaxStreamDataFrame f;
      if (!r.varint(f.streamId) || !r.varint(f.max)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x12:
    case 0x13: {
      // The odd type is the unidirectional variant; 0x16 and 0x17 follow the same pattern.
      MaxStreamsFrame f{type == 0x13, 0};
      if (!r.varint(f.max)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x14: {
      DataBlockedFrame f;
      if (!r.varint(f.limit)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x15: {
      StreamDataBlockedFrame f;
      if (!r.varint(f.streamId) || !r.varint(f.limit)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x16:
    case 0x17: {
      StreamsBlockedFrame f{type == 0x17, 0};
      if (!r.varint(f.limit)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x18: {
      NewConnectionIdFrame f;
      uint8_t length = 0;
      ByteView cid, token;
      if (!r.varint(f.sequence) || !r.u8(length)) return vutil::kErrQuicTruncated;
      // The bounds are checked before the length is used, so the identifier handed to
      // ConnectionId::of is never longer than the maximum.
      if (length < 4 || length > kMaxConnectionIdLength) return vutil::kErrQuicMalformed;
      if (!r.bytes(length, cid) || !r.bytes(16, token)) return vutil::kErrQuicTruncated;
      f.cid = ConnectionId::of(cid);
      std::copy(token.begin(), token.end(), f.resetToken.begin());
      out = f;
      return 0;
    }
    case 0x19: {
      RetireConnectionIdFrame f;
      if (!r.varint(f.sequence)) return vutil::kErrQuicTruncated;
      out = f;
      return 0;
    }
    case 0x1a:
    case 0x1b: {
      ByteView data;
      if (!r.bytes(8, data)) return vutil::kErrQuicTruncated;
      // The eight bytes are copied into the frame itself, so they do not depend on the input
      // buffer.
      std::array<uint8_t, 8> bytes{};
      std::copy(data.begin(), data.end(), bytes.begin());
      if (type == 0x1a)
        out = PathChallengeFrame{bytes};
      else
        out = PathResponseFrame{bytes};
      return 0;
    }
    case 0x1c:
    case 0x1d: {
      ConnectionCloseFrame f;
      f.application = type == 0x1d;
      // The order of the conditions is the wire order. Only the transport form, 0x1c, carries the
      // type of the frame that caused the close.
      if (!r.u16(f.error) || (!f.application && !r.varint(f.frameType)) || !readLengthed(r, f.reason)) {
        return vutil::kErrQuicTruncated;
      }
      out = f;
      return 0;
    }
    default:
      // The length of an unknown frame cannot be told, so the rest of the input cannot be decoded
      // either.
      return vutil::kErrQuicFrameType;
  }
}

// The writer's state is checked once, after all fields. Nothing here takes back a partly written
// frame, so on false the output must not be used.
bool encodeFrame(WireWriter& w, const Frame& frame) {
  std::visit(Overload{
                 [&](const PaddingFrame& f) { w.zeros(f.count); },
                 [&](const PingFrame&) { w.u8(0x01); },
                 [&](const AckFrame& f) {
                   w.u8(f.ecn ? 0x03 : 0x02);
                   w.varint(f.largest);
                   w.varint(f.delay);
                   // The number of ranges comes before the first range and does not count it, as
                   // decodeAck expects.
                   w.varint(f.ranges.size());
                   w.varint(f.firstRange);
                   for (const AckRange& range : f.ranges) {
                     w.varint(range.gap);
                     w.varint(range.length);
                   }
                   if (f.ecn) {
                     w.varint(f.ect0);
                     w.varint(f.ect1);
                     w.varint(f.ce);
                   }
                 },
                 [&](const ResetStreamFrame& f) {
                   w.u8(0x04);
                   w.varint(f.streamId);
                   w.u16(f.error);
                   w.varint(f.finalSize);
                 },
                 [&](const StopSendingFrame& f) {
                   w.u8(0x05);
                   w.varint(f.streamId);
                   w.u16(f.error);
                 },
                 [&](const CryptoFrame& f) {
                   w.u8(0x06);
                   w.varint(f.offset);
                   w.varint(f.data.size());
                   w.bytes(f.data);
                 },
                 [&](const NewTokenFrame& f) {
                   w.u8(0x07);
                   w.varint(f.token.size());
                   w.bytes(f.token);
                 },
                 [&](const StreamFrame& f) {
                   // The offset flag follows the value: offset 0 is left out. Offset 0 with a
                   // length and fin gives 0x0b, while offset 100 with neither gives 0x0c.
                   w.u8(static_cast<uint8_t>(0x08 | (f.offset != 0 ? 0x04 : 0) | (f.explicitLength ? 0x02 : 0) |
                                             (f.fin ? 0x01 : 0)));
                   w.varint(f.streamId);
                   if (f.offset != 0) w.varint(f.offset);
                   // A frame without an explicit length must be the last one written, because the
                   // decoder takes all that follows as its data.
                   if (f.explicitLength) w.varint(f.data.size());
                   w.bytes(f.data);
                 },
                 [&](const MaxDataFrame& f) {
                   w.u8(0x10);
                   w.varint(f.max);
                 },
                 [&](const MaxStreamDataFrame& f) {
                   w.u8(0x11);
                   w.varint(f.streamId);
                   w.varint(f.max);
                 },
                 [&](const MaxStreamsFrame& f) {
                   w.u8(f.uni ? 0x13 : 0x12);
                   w.varint(f.max);
                 },
                 [&](const DataBlockedFrame& f) {
                   w.u8(0x14);
                   w.varint(f.limit);
                 },
                 [&](const StreamDataBlockedFrame& f) {
                   w.u8(0x15);
                   w.varint(f.streamId);
                   w.varint(f.limit);
                 },
                 [&](const StreamsBlockedFrame& f) {
                   w.u8(f.uni ? 0x17 : 0x16);
                   w.varint(f.limit);
                 },
                 [&](const NewConnectionIdFrame& f) {
                   w.u8(0x18);
                   w.varint(f.sequence);
                   w.u8(f.cid.length);
                   w.bytes(f.cid.view());
                   w.bytes(f.resetToken);
                 },
                 [&](const RetireConnectionIdFrame& f) {
                   w.u8(0x19);
                   w.varint(f.sequence);
                 },
                 [&](const PathChallengeFrame& f) {
                   w.u8(0x1a);
                   w.bytes(f.data);
                 },
                 [&](const PathResponseFrame& f) {
                   w.u8(0x1b);
                   w.bytes(f.data);
                 },
                 [&](const ConnectionCloseFrame& f) {
                   w.u8(f.application ? 0x1d : 0x1c);
                   w.u16(f.error);
                   // The application form has no such field, and decodeFrame skips it by the same
                   // rule.
                   if (!f.application) w.varint(f.frameType);
                   w.varint(f.reason.size());
                   w.bytes(f.reason);
                 },
             },
             frame);
  return w.ok();
}

// Accepts padding, acknowledgements, crypto data and the transport form of close. An application
// close is refused, and so are the remaining types, PING among them.
bool allowedInHandshakePackets(const Frame& frame) {
  if (const auto* close = std::get_if<ConnectionCloseFrame>(&frame)) return !close->application;
  return std::holds_alternative<PaddingFrame>(frame) || std::holds_alternative<AckFrame>(frame) ||
         std::holds_alternative<CryptoFrame>(frame);
}

}  // namespace vnet::quic
