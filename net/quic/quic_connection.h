// The engine's connection, behind calls shaped like those the QUIC transport
// makes of a QUIC library: connect (client) or accept (server role), decode
// a datagram into packets (packet.h's decodePacket), receive each packet,
// and send into an array of datagrams. It carries the handshake (Initial and
// Handshake packets, one Retry followed by the client, Version Negotiation
// recognised) and then 1-RTT packets with the one bidirectional stream the
// client opens (ID 0): ACK ranges, loss detection with probe time-outs and
// NewReno (loss_recovery.h), the stream's buffers (stream_buffers.h), flow
// credit returned as the user consumes, RESET_STREAM and STOP_SENDING, the
// peer's NEW_CONNECTION_ID tokens, the idle time-out, CONNECTION_CLOSE and
// stateless resets.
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
// runs the connection; nothing here locks. The callbacks run inside receive
// on that thread and may call the stream functions, not receive or send.
// Time comes from vutil::clock(): the handshake fails with
// kErrQuicHandshakeTimeout when it has not completed handshakeTimeoutMs
// after connect or accept; an established connection ends with
// kErrQuicIdleTimeout when nothing arrived for the smaller of both ends'
// idle time-outs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/quic/frame.h"
#include "net/quic/loss_recovery.h"
#include "net/quic/packet.h"
#include "net/quic/packet_protection.h"
#include "net/quic/range_set.h"
#include "net/quic/stream_buffers.h"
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
  // Server role only: the stateless reset token its transport parameters
  // announce (none by default, as the firmware's server sends none).
  std::optional<std::array<uint8_t, 16>> statelessResetToken;
};

// The codes the closed-by-peer report carries: a transport error code of
// the peer's CONNECTION_CLOSE, an application one, or a stateless reset.
inline constexpr int32_t kPeerTransportErrorBase = 0x20000;
inline constexpr int32_t kPeerApplicationErrorBase = 0x30000;
inline constexpr int32_t kPeerStatelessReset = 0xFF04;

// What the connection reports while it receives; each may be empty.
struct QuicCallbacks {
  // The peer opened the stream (server role: the client's first frame on
  // stream 0).
  std::function<void(uint64_t streamId)> streamOpened;
  // The peer reset its sending side (RESET_STREAM) or asked us to stop
  // sending (STOP_SENDING, answered with RESET_STREAM).
  std::function<void(uint16_t error)> receiveReset;
  std::function<void(uint16_t error)> sendStopped;
  // The peer closed the connection (code: kPeerTransportErrorBase or
  // kPeerApplicationErrorBase plus its error, or kPeerStatelessReset).
  std::function<void(int32_t code, ByteView reason)> closedByPeer;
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
  static constexpr uint64_t kStreamId = 0;
  // How far ahead of what the user consumed the peer may send: the
  // announced initial credit, kept as bytes are consumed.
  static constexpr uint64_t kStreamWindow = 1048576;
  static constexpr uint64_t kConnectionWindow = 16777216;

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
  // Splits a datagram into packets and receives each; a datagram that is
  // not ours changes nothing. 0, or the failure that ended the connection.
  int32_t receiveDatagram(ByteView datagram);
  // When send next has something to do without a datagram arriving
  // (steady milliseconds; INT64_MAX: nothing is timed).
  int64_t nextTimeoutMs() const;

  void setCallbacks(QuicCallbacks callbacks) { callbacks_ = std::move(callbacks); }
  // Client: opens the one bidirectional stream (ID 0), usable at once; its
  // bytes leave once the 1-RTT keys exist. kErrQuicStreamState when it is
  // already open, on a server, or after the connection ended.
  int32_t openStream(uint64_t& streamId);
  bool streamOpen() const { return streamOpen_; }
  // Appends to the stream's egress buffer (bounded by the caller).
  // kErrQuicStreamState when the stream is not open or its sending side
  // was reset or stopped.
  int32_t streamWrite(ByteView data);
  // Bytes written and not yet acknowledged by the peer.
  size_t streamEgressBuffered() const { return sendBuffer_.buffered(); }
  // The in-order bytes received and not yet consumed; consuming returns
  // their credit to the peer.
  ByteView streamReadable() const { return receiveBuffer_.readable(); }
  void streamConsume(size_t n);
  // RESET_STREAM of our sending side, STOP_SENDING of the peer's.
  int32_t resetStream(uint16_t error);
  int32_t stopSending(uint16_t error);
  // Sends CONNECTION_CLOSE with the next send (an application error when
  // application is set); the connection then ends with kErrQuicClosed.
  void close(uint16_t error, bool application);

  bool handshakeComplete() const { return tls_->complete() && failure_ == 0; }
  int32_t failure() const { return failure_; }
  bool isClient() const { return client_; }
  const ConnectionId& localCid() const { return scid_; }
  const TransportParameters& peerParameters() const { return tls_->peerParameters(); }
  bool retryFollowed() const { return retries_ > 0; }
  const LossRecovery& recovery() const { return recovery_; }

 private:
  struct Space {
    std::unique_ptr<PacketProtector> tx;
    std::unique_ptr<PacketProtector> rx;
    uint64_t nextPn = 0;
    RangeSet received;  // packet numbers, for ACK frames
    bool ackPending = false;
    int64_t largestAckedByPeer = -1;
    uint64_t cryptoSent = 0;       // bytes of the TLS output already sent
    uint64_t cryptoDelivered = 0;  // in-order bytes handed to TLS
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
  bool appSomethingToSend() const;
  int32_t receiveShort(const DecodedPacket& packet);
  // Unprotects a copy of packet into buf and decodes its frames (views
  // into buf); false for a packet to ignore (including a repeat).
  bool openPacket(Space& space, const DecodedPacket& packet, uint8_t reservedBits, bool handshake,
                  uint8_t (&buf)[kMaxPacketSize], std::vector<Frame>& frames, uint64_t& pn);
  int32_t onAppFrames(const std::vector<Frame>& frames);
  void onAckFrame(SpaceIndex space, const AckFrame& ack);
  bool touchStream();
  bool isStatelessReset(ByteView datagram) const;
  void onPacketLost(int space, const SentPacket& packet);
  void onPacketAcked(const SentPacket& packet);
  int64_t idleTimeoutMs() const;
  int32_t checkTimers();
  size_t buildAppPacket(Datagram& d);
  // A close before the handshake completed, in an Initial or Handshake
  // packet the peer can open: 0 when there are no keys to send it with.
  size_t buildHandshakeClose(Datagram& d);
  size_t buildPacket(SpaceIndex space, WireWriter& w, size_t roomLeft, size_t& pnOffset, size_t& lengthOffset,
                     uint64_t& pn, SentPacket& record);

  QuicContext context_;
  bool client_;
  const CipherSuite* initialSuite_ = nullptr;
  std::unique_ptr<TlsHandshake> tls_;
  ConnectionId dcid_;          // where our packets go
  ConnectionId scid_;          // our own
  ConnectionId originalDcid_;  // the client's first DCID
  Bytes token_;                // from a Retry
  Space spaces_[kSpaceCount];
  bool peerSeen_ = false;  // a packet of the peer was processed
  int retries_ = 0;
  int64_t deadlineMs_ = 0;
  int32_t failure_ = 0;

  QuicCallbacks callbacks_;
  LossRecovery recovery_;
  int probesDue_ = 0;  // ack-eliciting packets a probe time-out asks for
  int64_t lastReceiveMs_ = 0;
  bool streamOpen_ = false;
  SendBuffer sendBuffer_;
  ReceiveBuffer receiveBuffer_;
  bool sendSideClosed_ = false;  // reset by us or stopped by the peer
  bool receiveSideReset_ = false;
  uint64_t peerMaxStreamData_ = 0;  // our sending credit
  uint64_t peerMaxData_ = 0;
  uint64_t ourMaxStreamData_ = kStreamWindow;  // the peer's sending credit
  uint64_t ourMaxData_ = kConnectionWindow;
  uint8_t pendingControl_ = 0;  // kControl… frames due
  uint16_t resetError_ = 0, stopError_ = 0;
  uint64_t resetFinalSize_ = 0;
  std::optional<std::pair<uint16_t, bool>> closeDue_;  // error, application
  std::vector<std::array<uint8_t, 16>> resetTokens_;   // the peer's, for stateless resets
};

// Writes a stateless reset carrying token: a short-header-shaped datagram
// of random bytes ending in the token. false when random fails.
bool writeStatelessReset(const std::array<uint8_t, 16>& token, RandomSource random, Datagram& out);

// Server role: writes a draft-18 Retry for a client's first Initial, naming
// newScid as the server's connection ID and carrying token.
bool writeRetryFor(const DecodedPacket& initial, const ConnectionId& newScid, ByteView token, Datagram& out);

}  // namespace vnet::quic
