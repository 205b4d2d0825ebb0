#include "net/quic/packet.h"

#include <gtest/gtest.h>

#include "foundation/result_codes.h"

namespace vnet::quic {
namespace {

TEST(QuicVarint, EveryLengthRoundTripsAndTruncationFails) {
  struct Case {
    uint64_t value;
    size_t size;
  };
  const Case cases[] = {{0, 1},        {63, 1},        {64, 2}, {16383, 2}, {16384, 4}, {(1u << 30) - 1, 4},
                        {1u << 30, 8}, {kMaxVarint, 8}};
  for (const Case& c : cases) {
    uint8_t buf[8];
    WireWriter w(buf);
    w.varint(c.value);
    ASSERT_TRUE(w.ok()) << c.value;
    EXPECT_EQ(w.offset(), c.size) << c.value;
    uint64_t back = 0;
    WireReader r(ByteView(buf, c.size));
    EXPECT_TRUE(r.varint(back) && r.atEnd());
    EXPECT_EQ(back, c.value);
    WireReader cut(ByteView(buf, c.size - 1));
    EXPECT_FALSE(cut.varint(back)) << c.value;
  }
  uint8_t buf[8];
  WireWriter w(buf);
  w.varint(kMaxVarint + 1);
  EXPECT_FALSE(w.ok());
  // RFC example: 0x9d7f3e7d is 494878333.
  const uint8_t four[] = {0x9d, 0x7f, 0x3e, 0x7d};
  uint64_t v = 0;
  WireReader r(four);
  ASSERT_TRUE(r.varint(v));
  EXPECT_EQ(v, 494878333u);
}

TEST(QuicPacketNumber, LengthAndRecoveryAgainstLargestAcked) {
  struct Case {
    uint64_t pn;
    int64_t acked;
    size_t length;
  };
  const Case cases[] = {{0, -1, 1},      {126, -1, 1},     {127, -1, 2},           {1000, 990, 1},
                        {0x10000, 0, 3}, {0x800000, 0, 4}, {0xac5c02, 0xabe8bc, 2}};
  for (const Case& c : cases) {
    const size_t length = packetNumberLength(c.pn, c.acked);
    EXPECT_EQ(length, c.length) << c.pn;
    const uint64_t mask = (uint64_t{1} << (8 * length)) - 1;
    const uint64_t expected = c.acked < 0 ? 0 : static_cast<uint64_t>(c.acked) + 1;
    EXPECT_EQ(decodePacketNumber(expected, c.pn & mask, length), c.pn) << c.pn;
  }
  // The draft's example: largest 0xa82f30ea, truncated 0x9b32 in 2 bytes.
  EXPECT_EQ(decodePacketNumber(0xa82f30eb, 0x9b32, 2), 0xa82f9b32u);
  // Wrapping downwards across a window edge.
  EXPECT_EQ(decodePacketNumber(0x100, 0xff, 1), 0xffu);
}

ConnectionId cid(std::initializer_list<uint8_t> bytes) { return ConnectionId::of(Bytes(bytes)); }

TEST(QuicPacketHeader, LongHeadersOfEveryTypeAndPnLengthDecode) {
  const ConnectionId dcid = cid({1, 2, 3, 4, 5, 6, 7, 8});
  const ConnectionId scid = cid({9, 9, 9, 9, 9});
  const Bytes token = {0xaa, 0xbb};
  for (PacketType type : {PacketType::kInitial, PacketType::kZeroRtt, PacketType::kHandshake}) {
    for (size_t pnLength = 1; pnLength <= 4; ++pnLength) {
      uint8_t buf[200] = {};
      WireWriter w(buf);
      const size_t lengthAt = writeLongHeader(w, type, kQuicVersionDraft18, dcid, scid, token, 7, pnLength);
      ASSERT_NE(lengthAt, 0u);
      w.zeros(30);
      ASSERT_TRUE(patchLongHeaderLength(buf, lengthAt, pnLength + 30));
      EXPECT_EQ(buf[0], 0xc0 | (static_cast<int>(type) << 4) | (pnLength - 1));
      EXPECT_EQ(buf[lengthAt] & 0xc0, 0x40) << "Length is always 2 bytes";
      // Two packets coalesced in one datagram, then a trailing short packet.
      Bytes datagram(buf, buf + w.offset());
      datagram.insert(datagram.end(), buf, buf + w.offset());
      DecodedPacket p;
      const int32_t first = decodePacket(datagram, 8, p);
      ASSERT_EQ(first, static_cast<int32_t>(w.offset()));
      EXPECT_EQ(p.type, type);
      EXPECT_EQ(p.version, kQuicVersionDraft18);
      EXPECT_EQ(p.dcid, dcid);
      EXPECT_EQ(p.scid, scid);
      EXPECT_EQ(p.pnOffset, lengthAt + 2);
      EXPECT_EQ(Bytes(p.token.begin(), p.token.end()), type == PacketType::kInitial ? token : Bytes{});
      const int32_t second = decodePacket(ByteView(datagram).subspan(first), 8, p);
      EXPECT_EQ(second, first);
    }
  }
}

TEST(QuicPacketHeader, ShortHeaderVersionNegotiationAndRetry) {
  const ConnectionId dcid = cid({1, 2, 3, 4});
  uint8_t buf[100] = {};
  WireWriter w(buf);
  ASSERT_EQ(writeShortHeader(w, dcid, true, 0x1234, 2), 5u);
  w.zeros(30);
  EXPECT_EQ(buf[0], 0x40 | 0x04 | 0x01);
  DecodedPacket p;
  ASSERT_EQ(decodePacket(ByteView(buf, w.offset()), 4, p), static_cast<int32_t>(w.offset()));
  EXPECT_EQ(p.type, PacketType::kShort);
  EXPECT_EQ(p.dcid, dcid);
  EXPECT_EQ(p.pnOffset, 5u);

  WireWriter vn(buf);
  const uint32_t versions[] = {0xff000011, kQuicVersionDraft18};
  ASSERT_TRUE(writeVersionNegotiation(vn, dcid, cid({5, 6, 7, 8}), versions));
  ASSERT_GT(decodePacket(ByteView(buf, vn.offset()), 4, p), 0);
  EXPECT_EQ(p.type, PacketType::kVersionNegotiation);
  EXPECT_TRUE(versionNegotiationOffers(p, kQuicVersionDraft18));
  EXPECT_FALSE(versionNegotiationOffers(p, 1));

  WireWriter retry(buf);
  const Bytes token = {1, 2, 3};
  ASSERT_TRUE(writeRetry(retry, kQuicVersionDraft18, dcid, cid({5, 6, 7, 8}), cid({1, 1, 1, 1, 1, 1, 1, 1}), token));
  EXPECT_EQ(buf[0], 0xf0 | (8 - 3)) << "ODCIL in the low nibble";
  ASSERT_GT(decodePacket(ByteView(buf, retry.offset()), 4, p), 0);
  EXPECT_EQ(p.type, PacketType::kRetry);
  EXPECT_EQ(p.odcid, cid({1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Bytes(p.token.begin(), p.token.end()), token);
}

TEST(QuicPacketHeader, BadInputGetsAClearCode) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"empty", {}, vutil::kErrQuicTruncated},
      {"fixed bit clear",
       {0x00, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       vutil::kErrQuicMalformed},
      {"short too small for a sample", {0x40, 1, 2, 3, 4, 0, 0}, vutil::kErrQuicTruncated},
      {"other version", {0xc0, 0, 0, 0, 1, 0}, vutil::kErrQuicVersion},
      {"dcid past the end", {0xc0, 0xff, 0, 0, 0x12, 0xf0, 1, 2}, vutil::kErrQuicTruncated},
      {"token past the end", {0xc0, 0xff, 0, 0, 0x12, 0x00, 0x05, 1}, vutil::kErrQuicTruncated},
      {"length past the end", {0xc0, 0xff, 0, 0, 0x12, 0x00, 0x00, 0x40, 0x30, 0, 0}, vutil::kErrQuicTruncated},
      {"length below a sample", {0xe0, 0xff, 0, 0, 0x12, 0x00, 0x05, 0, 0, 0, 0, 0}, vutil::kErrQuicMalformed},
      {"version negotiation without versions", {0x80, 0, 0, 0, 0, 0x00}, vutil::kErrQuicMalformed},
  };
  for (const Case& c : cases) {
    DecodedPacket p;
    EXPECT_EQ(decodePacket(c.bytes, 4, p), c.code) << c.what;
  }
}

}  // namespace
}  // namespace vnet::quic
