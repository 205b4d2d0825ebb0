// The engine's connection, behind calls shaped like those the QUIC transport
// makes of a QUIC library: connect (client) or accept (server role), decode
// a datagram into packets (packet.h's decodePacket), receive each packet,
// and send into an array of datagrams. This part carries the handshake:
// Initial and Handshake packets with CRYPTO, ACK and PADDING frames, one
// Retry followed by the client, Version Negotiation recognised.
//
// SECURITY: with the own suite the connection has no integrity, no real
// secrecy and no peer authentication (see cipher_suite.h, x962_key_exchange.h
// and tls_handshake.h); it exists because the device firmware speaks nothing
// else. What a capture of a real device connection must still settle: which
// suite protects Initial packets (QuicContext::initialSuite), the unit of the
// idle time-out (QuicContext::idleTimeoutUnit), the transport parameters the
// firmware sends, what its Certificate and CertificateVerify carry, and the
// values of M, G, P and Q.
//
// Threading: a QuicConnection and its QuicContext belong to the thread that
// runs the connection; nothing here locks or calls back. Time comes from
// vutil::clock(): the handshake fails with kErrQuicHandshakeTimeout when it
// has not completed handshakeTimeoutMs after connect or accept.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "net/quic/packet.h"
#include "net/quic/packet_protection.h"
#include "net/quic/tls_handshake.h"

namespace vnet::quic {

struct QuicContext {
  // The TLS context's suites; the own suite is the one negotiated.
  std::vector<uint16_t> cipherSuites = {kOwnCipherSuite};
  // The suite protecting Initial packets: the own suite, or kAes128GcmSuite
  // (which must then be in cipherSuites, as a draft-18-era peer looks it up
  // there). A suite missing from the list fails connect and accept.
  uint16_t initialSuite = kOwnCipherSuite;
  IdleTimeoutUnit idleTimeoutUnit = IdleTimeoutUnit::kSeconds;
  int64_t handshakeTimeoutMs = 10000;
  RandomSource random = opensslRandomBytes;
  // Server role only: the chain it shows and the key its CertificateVerify
  // signs with (not owned).
  std::vector<Bytes> certificates;
  evp_pkey_st* signingKey = nullptr;
};

inline constexpr size_t kClientInitialDatagramSize = kMaxPacketSize - 16;  // 1264, as draft-18-era peers pad

struct Datagram {
  std::array<uint8_t, kMaxPacketSize> bytes{};
  size_t length = 0;
  ByteView view() const { return ByteView(bytes.data(), length); }
};

class QuicConnection {
 public:
  static constexpr size_t kCidLength = 8;
  static constexpr const char* kServerName = "quicly_host";

  // Client. 0, or kErrQuicKeyExchangeSettings (M, G, P, Q not set),
  // kErrQuicSuiteMissing, kErrQuicRandom.
  static int32_t connect(const QuicContext& context, const std::string& serverName,
                         std::unique_ptr<QuicConnection>& out);
  // Server, for a client's first Initial (the caller then hands that
  // packet to receive). retryOdcid: the client's original DCID when a Retry
  // of ours came before this Initial.
  static int32_t accept(const QuicContext& context, const DecodedPacket& initial, const ConnectionId* retryOdcid,
                        std::unique_ptr<QuicConnection>& out);

  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // One decoded packet from the peer. 0; kErrQuicPacketIgnored for a packet
  // that is not for this connection, cannot be unprotected yet or at all,
  // or holds frames that cannot be; or the failure that ended the connection.
  int32_t receive(const DecodedPacket& packet);
  // Fills up to count datagrams with what is due and sets count to the
  // number filled. 0, or the failure that ended the connection (including
  // the handshake time-out).
  int32_t send(Datagram* datagrams, size_t& count);

  bool handshakeComplete() const { return tls_->complete() && failure_ == 0; }
  int32_t failure() const { return failure_; }
  bool isClient() const { return client_; }
  const ConnectionId& localCid() const { return scid_; }
  const TransportParameters& peerParameters() const { return tls_->peerParameters(); }
  bool retryFollowed() const { return retries_ > 0; }

 private:
  struct Space {
    std::unique_ptr<PacketProtector> tx;
    std::unique_ptr<PacketProtector> rx;
    uint64_t nextPn = 0;
    std::vector<uint64_t> received;  // sorted, for ACK frames
    bool ackPending = false;
    uint64_t cryptoSent = 0;          // bytes of the TLS output already sent
    uint64_t cryptoDelivered = 0;     // in-order bytes handed to TLS
    std::map<uint64_t, Bytes> cryptoPending;
    size_t cryptoPendingBytes = 0;
  };
  enum SpaceIndex { kInitialSpace, kHandshakeSpace, kAppSpace, kSpaceCount };

  QuicConnection(const QuicContext& context, bool client);
  int32_t setUpInitialKeys(const ConnectionId& clientDcid);
  void installNewKeys();
  int32_t onCrypto(SpaceIndex space, uint64_t offset, ByteView data);
  int32_t onRetry(const DecodedPacket& packet);
  int32_t fail(int32_t code);
  bool somethingToSend(SpaceIndex space) const;
  size_t buildPacket(SpaceIndex space, WireWriter& w, size_t roomLeft, size_t& pnOffset, size_t& lengthOffset,
                     uint64_t& pn);

  QuicContext context_;
  bool client_;
  const CipherSuite* initialSuite_ = nullptr;
  std::unique_ptr<TlsHandshake> tls_;
  ConnectionId dcid_;          // where our packets go
  ConnectionId scid_;          // our own
  ConnectionId originalDcid_;  // the client's first DCID
  Bytes token_;                // from a Retry
  Space spaces_[kSpaceCount];
  bool peerSeen_ = false;      // a packet of the peer was processed
  int retries_ = 0;
  int64_t deadlineMs_ = 0;
  int32_t failure_ = 0;
};

// Server role: writes a draft-18 Retry for a client's first Initial, naming
// newScid as the server's connection ID and carrying token.
bool writeRetryFor(const DecodedPacket& initial, const ConnectionId& newScid, ByteView token, Datagram& out);

}  // namespace vnet::quic
