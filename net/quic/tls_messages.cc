/*
 * Writes and reads the handshake messages in their TLS 1.3 wire form. An encode function builds a
 * whole message: openMessage() writes the type, nested open and close marks frame the variable
 * parts, and closeMessage() yields the bytes. A parse function takes only the body, which
 * nextHandshakeMessage() cuts from the stream, and resets its output before reading. Extension
 * blocks go through forEachExtension(), which leaves the meaning of an extension to the caller's
 * callback. The parsers check form; whether the values are acceptable is decided in the handshake.
 */
#include "net/quic/tls_messages.h"

#include <algorithm>

#include "foundation/result_codes.h"

namespace vnet::quic {

namespace {

constexpr int32_t kBad = vutil::kErrQuicTlsMessage;

constexpr uint16_t kExtServerName = 0;
constexpr uint16_t kExtSupportedGroups = 10;
constexpr uint16_t kExtSignatureAlgorithms = 13;
constexpr uint16_t kExtSupportedVersions = 43;
constexpr uint16_t kExtKeyShare = 51;
// Too large for the bit map in forEachExtension(), which gives it bit 63 instead.
constexpr uint16_t kExtTransportParameters = 0xffa5;

size_t openMessage(ByteBuilder& b, HandshakeType type) {
  b.u8(static_cast<uint8_t>(type));
  return b.open(3);
}

Bytes closeMessage(ByteBuilder& b, size_t mark) {
  b.close(mark);
  return std::move(b.out());
}

// width is the size of the length prefix, which counts bytes and not values: two values with width
// 1 give a prefix of 4, then four bytes.
void u16List(ByteBuilder& b, const std::vector<uint16_t>& values, size_t width) {
  const size_t mark = b.open(width);
  for (uint16_t v : values) b.u16(v);
  b.close(mark);
}

void extension(ByteBuilder& b, uint16_t type, ByteView body) {
  b.u16(type);
  const size_t mark = b.open(2);
  b.bytes(body);
  b.close(mark);
}

// Appends to out, so callers pass an empty list. The length counts bytes and must be even; an
// empty list is accepted.
bool readU16List(WireReader& r, size_t width, std::vector<uint16_t>& out) {
  uint64_t length = 0;
  if (width == 1) {
    uint8_t n = 0;
    if (!r.u8(n)) return false;
    length = n;
  } else {
    uint16_t n = 0;
    if (!r.u16(n)) return false;
    length = n;
  }
  ByteView list;
  if (length % 2 != 0 || !r.bytes(length, list)) return false;
  WireReader lr(list);
  uint16_t v = 0;
  while (lr.u16(v)) out.push_back(v);
  return true;
}

bool readOpaque8(WireReader& r, Bytes& out) {
  uint8_t n = 0;
  ByteView v;
  if (!r.u8(n) || !r.bytes(n, v)) return false;
  out.assign(v.begin(), v.end());
  return true;
}

// Walks a 2-byte-length extension block, calling each(type, body).
template <class F>
bool forEachExtension(WireReader& r, F each) {
  // The block is taken out of r as a whole, so r then stands behind it and the caller's atEnd()
  // finds trailing bytes.
  uint16_t total = 0;
  ByteView block;
  if (!r.u16(total) || !r.bytes(total, block)) return false;
  WireReader er(block);
  uint32_t seen[2] = {};  // a repeated known extension is refused
  while (er.remaining() > 0) {
    uint16_t type = 0, length = 0;
    ByteView body;
    if (!er.u16(type) || !er.u16(length) || !er.bytes(length, body)) return false;
    // Types 0 to 62 use their own number as the bit, and the transport parameters take 63. Other
    // types get -1 and are not checked for repeats; type 63 is one of them, so it cannot clash
    // with bit 63. Type 43, for example, is word 1, bit 11.
    const int bit = type == kExtTransportParameters ? 63 : type < 63 ? type : -1;
    if (bit >= 0) {
      uint32_t& word = seen[bit / 32];
      if ((word & (1u << (bit % 32))) != 0) return false;
      word |= 1u << (bit % 32);
    }
    if (!each(type, body)) return false;
  }
  return true;
}

// Both hellos begin with the legacy version, the random and the session ID.
void writeHelloStart(ByteBuilder& b, const std::array<uint8_t, 32>& random, const Bytes& sessionId) {
  // The fixed legacy value; the real version travels in the supported_versions extension.
  b.u16(0x0303);
  b.bytes(random);
  const size_t sid = b.open(1);
  b.bytes(sessionId);
  b.close(sid);
}

bool readHelloStart(WireReader& r, std::array<uint8_t, 32>& random, Bytes& sessionId) {
  uint16_t legacy = 0;
  ByteView bytes;
  // The legacy version is read but not compared. A session ID is at most 32 bytes, though its
  // length byte could say up to 255.
  if (!r.u16(legacy) || !r.bytes(32, bytes) || !readOpaque8(r, sessionId) || sessionId.size() > 32) return false;
  std::copy(bytes.begin(), bytes.end(), random.begin());
  return true;
}

}  // namespace

Bytes encodeClientHello(const ClientHello& m) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kClientHello);
  writeHelloStart(b, m.random, m.sessionId);
  u16List(b, m.cipherSuites, 2);
  // One compression method, number 0 (none), as TLS 1.3 requires.
  b.u8(1);
  b.u8(0);
  const size_t exts = b.open(2);
  // Each extension body goes straight into the message between its marks.
  const auto withExtension = [&b](uint16_t type, auto write) {
    b.u16(type);
    const size_t mark = b.open(2);
    write();
    b.close(mark);
  };
  withExtension(kExtServerName, [&] {
    const size_t list = b.open(2);
    b.u8(0);
    const size_t name = b.open(2);
    b.bytes(ByteView(reinterpret_cast<const uint8_t*>(m.serverName.data()), m.serverName.size()));
    b.close(name);
    b.close(list);
  });
  withExtension(kExtSupportedGroups, [&] { u16List(b, m.groups, 2); });
  withExtension(kExtSignatureAlgorithms, [&] { u16List(b, m.signatureAlgorithms, 2); });
  // A list with one share. A 9-byte key gives an entry of 2 + 2 + 9 = 13 bytes and an extension
  // body of 15.
  withExtension(kExtKeyShare, [&] {
    const size_t shares = b.open(2);
    b.u16(m.shareGroup);
    const size_t key = b.open(2);
    b.bytes(m.share);
    b.close(key);
    b.close(shares);
  });
  withExtension(kExtSupportedVersions, [&] { u16List(b, m.versions, 1); });
  if (m.transportParameters) extension(b, kExtTransportParameters, *m.transportParameters);
  b.close(exts);
  return closeMessage(b, msg);
}

int32_t parseClientHello(ByteView body, ClientHello& out) {
  // Starting from a fresh value keeps nothing from an earlier parse and suits readU16List(), which
  // appends.
  out = ClientHello{};
  WireReader r(body);
  Bytes compression;
  if (!readHelloStart(r, out.random, out.sessionId) || !readU16List(r, 2, out.cipherSuites) ||
      !readOpaque8(r, compression)) {
    return kBad;
  }
  bool haveShare = false;
  const bool ok = forEachExtension(r, [&](uint16_t type, ByteView e) {
    WireReader er(e);
    switch (type) {
      case kExtServerName: {
        uint16_t listLength = 0, nameLength = 0;
        uint8_t nameType = 0;
        ByteView name;
        if (!er.u16(listLength) || !er.u8(nameType) || !er.u16(nameLength) || !er.bytes(nameLength, name)) return false;
        out.serverName.assign(name.begin(), name.end());
        return true;
      }
      case kExtSupportedGroups:
        return readU16List(er, 2, out.groups) && er.atEnd();
      case kExtSignatureAlgorithms:
        return readU16List(er, 2, out.signatureAlgorithms) && er.atEnd();
      case kExtSupportedVersions:
        return readU16List(er, 1, out.versions) && er.atEnd();
      case kExtKeyShare: {
        uint16_t total = 0;
        ByteView shares;
        if (!er.u16(total) || !er.bytes(total, shares) || !er.atEnd()) return false;
        WireReader sr(shares);
        while (sr.remaining() > 0) {
          uint16_t group = 0, length = 0;
          ByteView key;
          if (!sr.u16(group) || !sr.u16(length) || !sr.bytes(length, key)) return false;
          // The first share wins; later ones are still walked, so a broken entry after it refuses
          // the message.
          if (!haveShare) {
            out.shareGroup = group;
            out.share.assign(key.begin(), key.end());
            haveShare = true;
          }
        }
        return true;
      }
      case kExtTransportParameters:
        out.transportParameters = Bytes(e.begin(), e.end());
        return true;
      default:
        return true;
    }
  });
  // A ClientHello without a key share is refused here. Missing versions or transport parameters
  // are not; TlsHandshake::onClientHello() checks those.
  return ok && r.atEnd() && haveShare ? 0 : kBad;
}

Bytes encodeServerHello(const ServerHello& m) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kServerHello);
  writeHelloStart(b, m.random, m.sessionId);
  b.u16(m.cipherSuite);
  b.u8(0);
  const size_t exts = b.open(2);
  {
    ByteBuilder e;
    // The server names one chosen version, so there is no list length as in the ClientHello.
    e.u16(m.version);
    extension(b, kExtSupportedVersions, e.out());
  }
  {
    // One share without an outer list length: a 9-byte key makes a body of 2 + 2 + 9 = 13 bytes.
    ByteBuilder e;
    e.u16(m.shareGroup);
    const size_t key = e.open(2);
    e.bytes(m.share);
    e.close(key);
    extension(b, kExtKeyShare, e.out());
  }
  b.close(exts);
  return closeMessage(b, msg);
}

int32_t parseServerHello(ByteView body, ServerHello& out) {
  out = ServerHello{};
  WireReader r(body);
  uint8_t compression = 1;
  if (!readHelloStart(r, out.random, out.sessionId) || !r.u16(out.cipherSuite) || !r.u8(compression) ||
      compression != 0) {
    return kBad;
  }
  bool haveShare = false;
  const bool ok = forEachExtension(r, [&](uint16_t type, ByteView e) {
    WireReader er(e);
    if (type == kExtSupportedVersions) return er.u16(out.version) && er.atEnd();
    if (type == kExtKeyShare) {
      uint16_t length = 0;
      ByteView key;
      if (!er.u16(out.shareGroup) || !er.u16(length) || !er.bytes(length, key) || !er.atEnd()) return false;
      out.share.assign(key.begin(), key.end());
      haveShare = true;
    }
    return true;
  });
  return ok && r.atEnd() && haveShare ? 0 : kBad;
}

Bytes encodeEncryptedExtensions(const EncryptedExtensions& m) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kEncryptedExtensions);
  const size_t exts = b.open(2);
  if (m.transportParameters) extension(b, kExtTransportParameters, *m.transportParameters);
  b.close(exts);
  return closeMessage(b, msg);
}

int32_t parseEncryptedExtensions(ByteView body, EncryptedExtensions& out) {
  out = EncryptedExtensions{};
  WireReader r(body);
  const bool ok = forEachExtension(r, [&](uint16_t type, ByteView e) {
    if (type == kExtTransportParameters) out.transportParameters = Bytes(e.begin(), e.end());
    return true;
  });
  // Absent transport parameters are no error here; the optional stays unset and
  // TlsHandshake::onEncryptedExtensions() refuses it.
  return ok && r.atEnd() ? 0 : kBad;
}

Bytes encodeCertificate(const CertificateMessage& m) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kCertificate);
  b.u8(0);  // no request context
  const size_t list = b.open(3);
  // An entry is a 3-byte length, the certificate and an empty extension block of 2 bytes, so
  // certificates of 3 and 2 bytes give entries of 8 and 7 bytes and a list length of 15.
  for (const Bytes& cert : m.certificates) {
    const size_t entry = b.open(3);
    b.bytes(cert);
    b.close(entry);
    b.u16(0);
  }
  b.close(list);
  return closeMessage(b, msg);
}

int32_t parseCertificate(ByteView body, CertificateMessage& out) {
  out = CertificateMessage{};
  WireReader r(body);
  Bytes context;
  uint32_t total = 0;
  ByteView list;
  if (!readOpaque8(r, context) || !r.u24(total) || !r.bytes(total, list) || !r.atEnd()) return kBad;
  WireReader lr(list);
  while (lr.remaining() > 0) {
    uint32_t length = 0;
    uint16_t extLength = 0;
    ByteView cert, exts;
    // An empty certificate is refused. The entry's extensions are read to get past them and then
    // dropped.
    if (!lr.u24(length) || length == 0 || !lr.bytes(length, cert) || !lr.u16(extLength) || !lr.bytes(extLength, exts)) {
      return kBad;
    }
    out.certificates.emplace_back(cert.begin(), cert.end());
  }
  return out.certificates.empty() ? kBad : 0;
}

Bytes encodeCertificateVerify(const CertificateVerify& m) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kCertificateVerify);
  b.u16(m.scheme);
  const size_t sig = b.open(2);
  b.bytes(m.signature);
  b.close(sig);
  return closeMessage(b, msg);
}

int32_t parseCertificateVerify(ByteView body, CertificateVerify& out) {
  out = CertificateVerify{};
  WireReader r(body);
  uint16_t length = 0;
  ByteView sig;
  if (!r.u16(out.scheme) || !r.u16(length) || length == 0 || !r.bytes(length, sig) || !r.atEnd()) return kBad;
  out.signature.assign(sig.begin(), sig.end());
  return 0;
}

// The verify data has no length field of its own; its size is the message length.
Bytes encodeFinished(ByteView verifyData) {
  ByteBuilder b;
  const size_t msg = openMessage(b, HandshakeType::kFinished);
  b.bytes(verifyData);
  return closeMessage(b, msg);
}

// Returns 0 for a whole message, 1 when more bytes are needed and kBad when the length is over
// maxSize. type may already be written when 1 is returned, so the outputs count only with 0. body
// is a view into stream.
int32_t nextHandshakeMessage(ByteView stream, size_t maxSize, uint8_t& type, ByteView& body, size_t& size) {
  WireReader r(stream);
  uint32_t length = 0;
  if (!r.u8(type) || !r.u24(length)) return 1;
  // Tested before the body is awaited, so an oversized message is refused as soon as its header is
  // there.
  if (length > maxSize) return kBad;
  if (!r.bytes(length, body)) return 1;
  size = 4 + length;
  return 0;
}

}  // namespace vnet::quic
