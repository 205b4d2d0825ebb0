// The TLS 1.3 subset a QUIC connection of this system runs, as client or as
// server: one cipher suite (the own 0x003D), the x9_62 key exchange under
// the secp256r1 group id, no PSK, no HelloRetryRequest, no early data.
//
// The server's Certificate and CertificateVerify are parsed and NOT
// verified: the devices' peers have no verifier, so the handshake
// authenticates nobody (see cipher_suite.h). Finished is verified both ways.
//
// Handshake bytes move by epoch (Initial 0, Handshake 2, 1-RTT 3): the
// connection feeds the peer's CRYPTO bytes in order with receive() and
// sends what output() gathered for each epoch; new traffic secrets appear
// in secrets() as each epoch's keys become known.
//
// One TlsHandshake belongs to one connection's thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "net/quic/cipher_suite.h"
#include "net/quic/tls_messages.h"
#include "net/quic/transport_parameters.h"
#include "net/quic/x962_key_exchange.h"

struct evp_pkey_st;

namespace vnet::quic {

enum Epoch : size_t { kEpochInitial = 0, kEpochZeroRtt = 1, kEpochHandshake = 2, kEpochOneRtt = 3, kEpochCount = 4 };

struct TlsSettings {
  std::vector<uint16_t> cipherSuites = {kOwnCipherSuite};
  X962Params x962;
  RandomSource random = opensslRandomBytes;
  TransportParameters ownParameters;
  // The server's certificate chain (DER) and the key its CertificateVerify
  // signs with (ECDSA P-256); the client needs neither. Not owned.
  std::vector<Bytes> certificates;
  evp_pkey_st* signingKey = nullptr;
};

class TlsHandshake {
 public:
  static constexpr size_t kMaxMessage = 16384;

  enum class Role { kClient, kServer };
  TlsHandshake(Role role, TlsSettings settings, std::string serverName);
  ~TlsHandshake();
  TlsHandshake(const TlsHandshake&) = delete;
  TlsHandshake& operator=(const TlsHandshake&) = delete;

  // Client: builds the ClientHello into output(kEpochInitial). 0, or
  // kErrQuicRandom when the random source fails.
  int32_t start();
  // The peer's next in-order CRYPTO bytes of an epoch. 0, or a failure
  // (kErrQuicTlsMessage, kErrQuicHandshake, kErrQuicFinished,
  // kErrQuicRandom, kErrQuicTransportParameters); after a failure the
  // handshake takes nothing more.
  int32_t receive(Epoch epoch, ByteView bytes);

  Bytes& output(Epoch epoch) { return output_[epoch]; }
  struct Secrets {
    Bytes client;
    Bytes server;
  };
  // Empty until the epoch's keys are known.
  const Secrets& secrets(Epoch epoch) const { return secrets_[epoch]; }
  bool complete() const { return complete_; }
  int32_t failure() const { return failure_; }
  const TransportParameters& peerParameters() const { return peerParameters_; }
  const ClientHello& clientHello() const { return clientHello_; }

 private:
  int32_t onMessage(Epoch epoch, uint8_t type, ByteView body, ByteView whole);
  int32_t onClientHello(ByteView body, ByteView whole);
  int32_t onServerHello(ByteView body, ByteView whole);
  int32_t onEncryptedExtensions(ByteView body, ByteView whole);
  int32_t onServerFinished(ByteView body, ByteView whole);
  int32_t onClientFinished(ByteView body);
  void deriveHandshakeSecrets(ByteView sharedSecret);
  void deriveApplicationSecrets();
  Bytes transcriptHash() const;
  void addToTranscript(ByteView message);
  int32_t fail(int32_t code);

  Role role_;
  TlsSettings settings_;
  std::string serverName_;
  std::unique_ptr<Sha256> transcript_;
  Bytes input_[kEpochCount];
  Bytes output_[kEpochCount];
  Secrets secrets_[kEpochCount];
  Bytes handshakeSecret_;
  ClientHello clientHello_;
  TransportParameters peerParameters_;
  enum class Expect {
    kNothing,
    kClientHello,
    kServerHello,
    kEncryptedExtensions,
    kCertificate,
    kCertificateVerify,
    kServerFinished,
    kClientFinished,
    kDone
  };
  Expect expect_;
  bool complete_ = false;
  int32_t failure_ = 0;
};

}  // namespace vnet::quic
