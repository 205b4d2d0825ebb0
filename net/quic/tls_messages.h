// The TLS 1.3 handshake messages a QUIC connection of this system carries in
// CRYPTO frames: ClientHello, ServerHello, EncryptedExtensions, Certificate,
// CertificateVerify and Finished, each with its 4-byte header (type and
// 24-bit length). Only the fields and extensions the engine uses are kept;
// unknown extensions are skipped.
//
// Parsers take a message body (without its header) from the peer and
// return 0 or kErrQuicTlsMessage. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "net/quic/wire.h"

namespace vnet::quic {

enum class HandshakeType : uint8_t {
  kClientHello = 1,
  kServerHello = 2,
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateVerify = 15,
  kFinished = 20,
};

inline constexpr uint16_t kTls13 = 0x0304;
inline constexpr uint16_t kSignatureEcdsaP256Sha256 = 0x0403;

struct ClientHello {
  std::array<uint8_t, 32> random{};
  Bytes sessionId;
  std::vector<uint16_t> cipherSuites;
  std::string serverName;
  std::vector<uint16_t> groups;
  std::vector<uint16_t> signatureAlgorithms;
  std::vector<uint16_t> versions;
  uint16_t shareGroup = 0;
  Bytes share;
  std::optional<Bytes> transportParameters;
};

struct ServerHello {
  std::array<uint8_t, 32> random{};
  Bytes sessionId;
  uint16_t cipherSuite = 0;
  uint16_t version = 0;  // from supported_versions
  uint16_t shareGroup = 0;
  Bytes share;
};

struct EncryptedExtensions {
  std::optional<Bytes> transportParameters;
};

struct CertificateMessage {
  std::vector<Bytes> certificates;
};

struct CertificateVerify {
  uint16_t scheme = 0;
  Bytes signature;
};

// Whole messages, header included, ready for the transcript and the wire.
Bytes encodeClientHello(const ClientHello& m);
Bytes encodeServerHello(const ServerHello& m);
Bytes encodeEncryptedExtensions(const EncryptedExtensions& m);
Bytes encodeCertificate(const CertificateMessage& m);
Bytes encodeCertificateVerify(const CertificateVerify& m);
Bytes encodeFinished(ByteView verifyData);

int32_t parseClientHello(ByteView body, ClientHello& out);
int32_t parseServerHello(ByteView body, ServerHello& out);
int32_t parseEncryptedExtensions(ByteView body, EncryptedExtensions& out);
int32_t parseCertificate(ByteView body, CertificateMessage& out);
int32_t parseCertificateVerify(ByteView body, CertificateVerify& out);

// The next whole message at the start of stream: 1 when more bytes are
// needed, 0 with its type, body and total size, or kErrQuicTlsMessage for a
// message above maxSize.
int32_t nextHandshakeMessage(ByteView stream, size_t maxSize, uint8_t& type, ByteView& body, size_t& size);

}  // namespace vnet::quic
