/*
 * Checks the handshake message codec and the transport parameter codec without running a
 * handshake. Values are encoded, stripped of the handshake header where there is one, parsed back
 * and compared, so encoder and parser are held against each other; a few literal byte strings tie
 * them to the wire layout. The refusal tests feed shortened or malformed bytes and expect the
 * codec's own error code, not just some failure.
 */
#include "net/quic/tls_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/result_codes.h"
#include "net/quic/cipher_suite.h"
#include "net/quic/transport_parameters.h"
#include "net/quic/x962_key_exchange.h"

namespace vnet::quic {
namespace {

// Drops the 4-byte header (type, 3-byte length), because the parse functions take the body alone.
// The result is a view into message, so with a temporary it is good only until the end of the full
// expression, as in the nested calls below.
ByteView bodyOf(const Bytes& message) { return ByteView(message).subspan(4); }

TEST(QuicTlsMessages, HelloMessagesRoundTrip) {
  ClientHello ch;
  ch.random[0] = 9;
  ch.cipherSuites = {kOwnCipherSuite};
  ch.serverName = "quicly_host";
  ch.groups = {kX962GroupId};
  ch.signatureAlgorithms = {0x0403};
  ch.versions = {kTls13};
  ch.shareGroup = kX962GroupId;
  ch.share = Bytes(9, 1);
  ch.transportParameters = Bytes{1, 2, 3};
  const Bytes wire = encodeClientHello(ch);
  EXPECT_EQ(wire[0], 1);
  ClientHello back;
  ASSERT_EQ(parseClientHello(bodyOf(wire), back), 0);
  EXPECT_EQ(back.random, ch.random);
  EXPECT_EQ(back.cipherSuites, ch.cipherSuites);
  EXPECT_EQ(back.serverName, "quicly_host");
  EXPECT_EQ(back.share, ch.share);
  EXPECT_EQ(back.transportParameters, ch.transportParameters);
  EXPECT_EQ(back.versions, ch.versions);

  ServerHello sh{{}, {}, kOwnCipherSuite, kTls13, kX962GroupId, Bytes(9, 2)};
  ServerHello shBack;
  ASSERT_EQ(parseServerHello(bodyOf(encodeServerHello(sh)), shBack), 0);
  EXPECT_EQ(shBack.cipherSuite, kOwnCipherSuite);
  EXPECT_EQ(shBack.share, sh.share);
  EXPECT_EQ(shBack.version, kTls13);

  CertificateMessage cert{{Bytes{0x30, 1, 2}, Bytes{0x30, 3}}};
  CertificateMessage certBack;
  ASSERT_EQ(parseCertificate(bodyOf(encodeCertificate(cert)), certBack), 0);
  EXPECT_EQ(certBack.certificates, cert.certificates);
  CertificateVerify cv{0x0403, Bytes{5, 6, 7}};
  CertificateVerify cvBack;
  ASSERT_EQ(parseCertificateVerify(bodyOf(encodeCertificateVerify(cv)), cvBack), 0);
  EXPECT_EQ(cvBack.signature, cv.signature);
}

TEST(QuicTlsMessages, CutOrRepeatedFieldsAreRefused) {
  ClientHello ch;
  ch.cipherSuites = {kOwnCipherSuite};
  ch.shareGroup = kX962GroupId;
  ch.share = Bytes(9, 1);
  const Bytes wire = encodeClientHello(ch);
  // cut counts bytes of the whole message, so cut = 4 leaves an empty body and the last round
  // lacks one byte. The length fields inside keep their full values, so a shortened body cannot
  // satisfy them.
  for (size_t cut = 4; cut < wire.size(); ++cut) {
    ClientHello back;
    EXPECT_EQ(parseClientHello(ByteView(wire).subspan(4, cut - 4), back), vutil::kErrQuicTlsMessage) << cut;
  }
  // The same extension twice.
  Bytes twice = {0x03, 0x03};
  twice.insert(twice.end(), 32, 0);
  const Bytes tail = {0, 0, 2, 0, 0x3d, 1, 0, 0, 8, 0, 43, 0, 0, 0, 43, 0, 0};
  twice.insert(twice.end(), tail.begin(), tail.end());
  ClientHello back;
  EXPECT_EQ(parseClientHello(twice, back), vutil::kErrQuicTlsMessage);
  CertificateMessage empty;
  // An empty context and a list length of 0 are well formed; the refusal comes from the list
  // holding no certificate.
  EXPECT_EQ(parseCertificate(Bytes{0, 0, 0, 0}, empty), vutil::kErrQuicTlsMessage) << "no certificate";

  uint8_t type = 0;
  ByteView body;
  size_t size = 0;
  EXPECT_EQ(nextHandshakeMessage(Bytes{1, 0, 0}, 100, type, body, size), 1) << "header incomplete";
  EXPECT_EQ(nextHandshakeMessage(Bytes{1, 0, 0, 5, 1}, 100, type, body, size), 1) << "body incomplete";
  // The length is 0x000100 = 256, above the limit of 100, so the header alone is enough to refuse
  // it instead of waiting for the body.
  EXPECT_EQ(nextHandshakeMessage(Bytes{1, 0, 1, 0}, 100, type, body, size), vutil::kErrQuicTlsMessage);
  // The size is 4 header bytes plus 1 body byte; the 99 belongs to the next message and is left
  // out.
  EXPECT_EQ(nextHandshakeMessage(Bytes{20, 0, 0, 1, 7, 99}, 100, type, body, size), 0);
  EXPECT_EQ(size, 5u);
}

TEST(QuicTransportParameters, OwnValuesRoundTripInBothForms) {
  for (IdleTimeoutUnit unit : {IdleTimeoutUnit::kSeconds, IdleTimeoutUnit::kMilliseconds}) {
    TransportParameters p = ownTransportParameters(unit);
    EXPECT_EQ(p.idleTimeout, unit == IdleTimeoutUnit::kSeconds ? 600u : 600000u);
    TransportParameters back;
    ASSERT_EQ(decodeTransportParameters(encodeTransportParameters(p, false), false, back), 0);
    EXPECT_EQ(back, p);
    p.supportedVersions = {kQuicVersionDraft18};
    p.originalConnectionId = ConnectionId::of(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    p.statelessResetToken = std::array<uint8_t, 16>{1};
    ASSERT_EQ(decodeTransportParameters(encodeTransportParameters(p, true), true, back), 0);
    EXPECT_EQ(back, p);
  }
  // Draft-18 form of the client: version, then {id, length, varint}.
  const Bytes wire = encodeTransportParameters(ownTransportParameters(IdleTimeoutUnit::kSeconds), false);
  const Bytes head = {0xff, 0x00, 0x00, 0x12};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), wire.begin()));
  // The two top bits of 0x42 (01) announce a 2-byte varint, and the other 14 bits are 0x0258 =
  // 600.
  const Bytes idle = {0x00, 0x01, 0x00, 0x02, 0x42, 0x58};  // id 1, 2 bytes, 600
  EXPECT_NE(std::search(wire.begin(), wire.end(), idle.begin(), idle.end()), wire.end());
}

TEST(QuicTransportParameters, BadListsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool fromServer;
  };
  // After the 4-byte version a client list has a 2-byte length, then entries of id, length and
  // value. In the duplicate case 10 bytes hold two 5-byte entries with id 4; in the packet size
  // case 0x40, 100 is a 2-byte varint worth 100.
  const Case cases[] = {
      {"no version", {0xff, 0}, false},
      {"list past the end", {0xff, 0, 0, 0x12, 0, 9, 0, 1}, false},
      {"duplicate id", {0xff, 0, 0, 0x12, 0, 10, 0, 4, 0, 1, 5, 0, 4, 0, 1, 5}, false},
      {"varint longer than its value", {0xff, 0, 0, 0x12, 0, 6, 0, 4, 0, 2, 5, 0}, false},
      {"reset token from a client",
       {0xff, 0, 0, 0x12, 0, 20, 0, 2, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false},
      {"max packet below 1200", {0xff, 0, 0, 0x12, 0, 6, 0, 3, 0, 2, 0x40, 100}, false},
      {"server versions cut", {0xff, 0, 0, 0x12, 8, 0xff, 0, 0, 0x12}, true},
      {"trailing bytes", {0xff, 0, 0, 0x12, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    TransportParameters p;
    EXPECT_EQ(decodeTransportParameters(c.bytes, c.fromServer, p), vutil::kErrQuicTransportParameters) << c.what;
  }
}

}  // namespace
}  // namespace vnet::quic
