/*
 * Encodes and decodes QUIC frames in memory and checks the wire bytes, the error codes and which
 * frames handshake packets may carry. Valid frames go through encode, decodeFrame and encode
 * again, and cut-off copies of most of them must be refused. Hand-written bytes cover values that
 * are well delimited yet impossible. A last test asks allowedInHandshakePackets about single
 * frames.
 */
#include "net/quic/frame.h"

#include <gtest/gtest.h>

#include "foundation/result_codes.h"

namespace vnet::quic {
namespace {

// Encodes into a 200-byte buffer and trims it to what was written. A frame that does not fit makes
// encodeFrame fail, so larger test data needs a larger buffer.
Bytes encode(const Frame& f) {
  Bytes buf(200);
  WireWriter w(buf);
  EXPECT_TRUE(encodeFrame(w, f));
  buf.resize(w.offset());
  return buf;
}

// Decoding the encoding and encoding that again must give the same bytes;
// comparing the bytes covers every field without a per-type comparator.
TEST(QuicFrame, EveryTypeRoundTrips) {
  const Bytes data = {1, 2, 3, 4, 5};
  NewConnectionIdFrame ncid{7, ConnectionId::of(Bytes{1, 2, 3, 4, 5, 6, 7, 8}), {}};
  ncid.resetToken[0] = 0x99;
  // Read from the top, this acknowledges 97 to 100, then 92 to 94 (97 - 1 - 2 = 94, and 2 more
  // below), then 85 to 90 (92 - 0 - 2 = 90, and 5 more below).
  AckFrame ack{100, 25, 3, {{1, 2}, {0, 5}}, false, 0, 0, 0};
  AckFrame ackEcn = ack;
  ackEcn.ecn = true;
  ackEcn.ect0 = 1;
  ackEcn.ce = 3;
  struct Case {
    uint8_t type;
    Frame frame;
  };
  // Stream types are 0x08 plus flag bits: 4 for a non-zero offset, 2 for an explicit length, 1 for
  // the end of the stream. Offset 70000 with both flags gives 0x0f, while offset 0 gives 0x0b.
  const Case cases[] = {
      {0x00, PaddingFrame{3}},
      {0x01, PingFrame{}},
      {0x02, ack},
      {0x03, ackEcn},
      {0x04, ResetStreamFrame{4, 0x1234, 99999}},
      {0x05, StopSendingFrame{8, 7}},
      {0x06, CryptoFrame{1200, data}},
      {0x07, NewTokenFrame{data}},
      {0x08, StreamFrame{0, 0, false, false, data}},
      {0x0b, StreamFrame{4, 0, true, true, data}},
      {0x0f, StreamFrame{4, 70000, true, true, data}},
      {0x0c, StreamFrame{4, 5, false, false, data}},
      {0x10, MaxDataFrame{16777216}},
      {0x11, MaxStreamDataFrame{0, 1048576}},
      {0x12, MaxStreamsFrame{false, 100}},
      {0x13, MaxStreamsFrame{true, 0}},
      {0x14, DataBlockedFrame{5}},
      {0x15, StreamDataBlockedFrame{4, 6}},
      {0x16, StreamsBlockedFrame{false, 9}},
      {0x17, StreamsBlockedFrame{true, 10}},
      {0x18, ncid},
      {0x19, RetireConnectionIdFrame{3}},
      {0x1a, PathChallengeFrame{{1, 2, 3, 4, 5, 6, 7, 8}}},
      {0x1b, PathResponseFrame{{8, 7, 6, 5, 4, 3, 2, 1}}},
      {0x1c, ConnectionCloseFrame{false, 0x0a, 0x06, data}},
      {0x1d, ConnectionCloseFrame{true, 0x0b, 0, data}},
  };
  for (const Case& c : cases) {
    const Bytes wire = encode(c.frame);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0], c.type);
    WireReader r(wire);
    Frame back;
    ASSERT_EQ(decodeFrame(r, back), 0) << int(c.type);
    // Bytes left over would mean that the decoder read a field too short, which the code 0 alone
    // does not reveal.
    EXPECT_TRUE(r.atEnd()) << int(c.type);
    EXPECT_EQ(back.index(), c.frame.index()) << int(c.type);
    EXPECT_EQ(encode(back), wire) << int(c.type);
    // Every strict prefix is refused, except a padding run (any length is
    // a run) and a stream frame that runs to the packet's end.
    if (c.type == 0x00 || c.type == 0x08 || c.type == 0x0c) continue;
    // Cuts run from no bytes at all to one byte short of the whole frame.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
      WireReader short_reader(ByteView(wire).first(cut));
      Frame f;
      EXPECT_NE(decodeFrame(short_reader, f), 0) << int(c.type) << " cut " << cut;
    }
  }
}

TEST(QuicFrame, ValuesThatCannotBeAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t code;
  };
  // In the range below zero, largest 5 and first range 1 cover 4 to 5; a gap of 3 then leads to 4
  // - 3 - 2 = -1. The count 0x7f 0xff is a two-byte integer, 16383 ranges with no bytes behind
  // them.
  const Case cases[] = {
      {"unknown type", {0x1e}, vutil::kErrQuicFrameType},
      {"ack first range above largest", {0x02, 5, 0, 0, 6}, vutil::kErrQuicMalformed},
      {"ack range below zero", {0x02, 5, 0, 1, 1, 3, 0}, vutil::kErrQuicMalformed},
      {"ack count beyond the bytes", {0x02, 5, 0, 0x7f, 0xff, 0}, vutil::kErrQuicTruncated},
      {"crypto length past the end", {0x06, 0, 10, 1}, vutil::kErrQuicTruncated},
      {"empty new token", {0x07, 0}, vutil::kErrQuicMalformed},
      {"connection id of 3 bytes", {0x18, 0, 3, 1, 2, 3}, vutil::kErrQuicMalformed},
  };
  for (const Case& c : cases) {
    WireReader r(c.bytes);
    Frame f;
    EXPECT_EQ(decodeFrame(r, f), c.code) << c.what;
  }
}

TEST(QuicFrame, HandshakePacketsTakeOnlyTheirFrames) {
  EXPECT_TRUE(allowedInHandshakePackets(CryptoFrame{}));
  EXPECT_TRUE(allowedInHandshakePackets(AckFrame{}));
  EXPECT_TRUE(allowedInHandshakePackets(PaddingFrame{}));
  EXPECT_TRUE(allowedInHandshakePackets(ConnectionCloseFrame{}));
  // The flag marks a close by the application (type 0x1d), which is refused here although the
  // transport's own close is allowed.
  EXPECT_FALSE(allowedInHandshakePackets(ConnectionCloseFrame{true, 0, 0, {}}));
  EXPECT_FALSE(allowedInHandshakePackets(StreamFrame{}));
  EXPECT_FALSE(allowedInHandshakePackets(PingFrame{}));
}

}  // namespace
}  // namespace vnet::quic
