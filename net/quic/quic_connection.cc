/*
 * Runs one connection as a state machine that its caller drives: receive takes packets in, send
 * fills datagrams, and nextTimeoutMs tells when send is due again. Receiving sends nothing itself;
 * it leaves marks such as ackPending, pendingControl_ and closeDue_, which the next send turns
 * into packets. Each packet-number space has its own keys, received ranges and position in the TLS
 * output, and lost handshake bytes are resent by moving that position back. The first failure code
 * stays in failure_ and ends both sending and receiving.
 */
#include "net/quic/quic_connection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/quic/frame.h"

namespace vnet::quic {

namespace {

constexpr size_t kPnLength = 2;  // what draft-18-era peers send
// The room a packet needs beyond its frames: header protection samples 16
// bytes 4 past the packet number's start.
constexpr size_t kMinProtectedLength = 4 + 16;
// A CRYPTO frame gap this far ahead is refused rather than buffered.
constexpr uint64_t kMaxCryptoAhead = 65536;

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The ranges an ACK frame names, from the highest down; the oldest beyond
// kMaxAckRanges are left out (they were acknowledged before).
constexpr size_t kMaxAckRanges = 32;
// Received packet numbers are remembered in at most this many ranges.
constexpr size_t kMaxReceivedRanges = 256;

// The set must not be empty, as its last range is read at once. Ranges exclude their end, while
// the frame counts inclusively, hence the - 1. For 0 to 2 and 5 to 7 received, largest is 7 and
// firstRange 2; the next entry has gap 5 - 2 - 2 = 1 (two packets missing) and length 2.
AckFrame ackFor(const RangeSet& received) {
  AckFrame ack;
  const auto& ranges = received.ranges();
  auto it = ranges.rbegin();
  ack.largest = it->second - 1;
  ack.firstRange = it->second - 1 - it->first;
  uint64_t low = it->first;
  for (++it; it != ranges.rend() && ack.ranges.size() < kMaxAckRanges; ++it) {
    const uint64_t high = it->second - 1;
    // The gap needs at least one missing number between neighbouring ranges, or the subtraction
    // would wrap.
    ack.ranges.push_back({low - high - 2, high - it->first});
    low = it->first;
  }
  return ack;
}

void remember(RangeSet& received, uint64_t pn) {
  received.add(pn, pn + 1);
  // Drops the lowest range whole: its second is the first number past it, so the next range stays
  // as it is.
  if (received.size() > kMaxReceivedRanges) received.removeBelow(received.ranges().begin()->second);
}

// Packets made up only of these are not acknowledged; otherwise two idle ends would answer each
// other's ACKs without end.
bool isAckEliciting(const Frame& frame) {
  return !std::holds_alternative<AckFrame>(frame) && !std::holds_alternative<PaddingFrame>(frame) &&
         !std::holds_alternative<ConnectionCloseFrame>(frame);
}

// The peer's ACK delay field in milliseconds.
int64_t ackDelayMs(uint64_t field, uint64_t exponent) {
  if (exponent > 20) exponent = 20;
  // With the exponent held to 20, the comparison keeps the shift from overflowing. A field of 1000
  // with exponent 3 is 8000 microseconds, so 8 ms; the result is capped at one minute.
  const uint64_t us = field > (UINT64_MAX >> 21) ? UINT64_MAX >> 1 : field << exponent;
  return static_cast<int64_t>(std::min<uint64_t>(us / 1000, 60000));
}

}  // namespace

QuicConnection::QuicConnection(const QuicContext& context, bool client) : context_(context), client_(client) {}

QuicConnection::~QuicConnection() = default;

// Keeps the first code and returns that one, so a "return fail(x)" may hand back something other
// than x.
int32_t QuicConnection::fail(int32_t code) {
  if (failure_ == 0) failure_ = code;
  return failure_;
}

// Both ends derive both secrets from the same ID; each sends with its own and receives with the
// other's. A second call, after a Retry, replaces the keys but leaves nextPn running, so no packet
// number is used twice.
int32_t QuicConnection::setUpInitialKeys(const ConnectionId& clientDcid) {
  const InitialSecrets secrets = initialSecrets(clientDcid.view());
  Space& space = spaces_[kInitialSpace];
  space.tx = PacketProtector::make(*initialSuite_, client_ ? secrets.client : secrets.server, true);
  space.rx = PacketProtector::make(*initialSuite_, client_ ? secrets.server : secrets.client, false);
  return space.tx && space.rx ? 0 : vutil::kErrQuicCrypto;
}

namespace {

int32_t commonSetUp(const QuicContext& context, TlsSettings& settings, const CipherSuite*& initialSuite) {
  // Both the suite for Initial packets and the own suite must be in the configured list; this is
  // checked before anything is built on them.
  if (!contains(context.cipherSuites, context.initialSuite) || !contains(context.cipherSuites, kOwnCipherSuite)) {
    return vutil::kErrQuicSuiteMissing;
  }
  initialSuite = cipherSuiteById(context.initialSuite);
  if (initialSuite == nullptr) return vutil::kErrQuicSuiteMissing;
  // An error leaves settings partly filled; both callers then give up the connection.
  const int32_t rc = x962ParamsFromConfig(vutil::buildConfig(), settings.x962);
  if (rc != 0) return rc;
  settings.cipherSuites = context.cipherSuites;
  settings.random = context.random;
  settings.ownParameters = ownTransportParameters(context.idleTimeoutUnit);
  settings.certificates = context.certificates;
  settings.signingKey = context.signingKey;
  return 0;
}

// False means that the random source failed and cid must not be used.
bool randomCid(RandomSource random, ConnectionId& cid) {
  cid.length = QuicConnection::kCidLength;
  return random(cid.bytes.data(), cid.length);
}

}  // namespace

int32_t QuicConnection::connect(const QuicContext& context, const std::string& serverName,
                                std::unique_ptr<QuicConnection>& out) {
  out.reset();
  // Built in a local and handed over only at the end, so out stays empty on every error return.
  std::unique_ptr<QuicConnection> c(new QuicConnection(context, true));
  TlsSettings settings;
  int32_t rc = commonSetUp(context, settings, c->initialSuite_);
  if (rc != 0) return rc;
  // The client makes up the server's ID as well, because the Initial keys depend on it. The
  // server's own choice replaces it with the first packet or a Retry.
  if (!randomCid(context.random, c->dcid_) || !randomCid(context.random, c->scid_)) return vutil::kErrQuicRandom;
  // Kept apart since dcid_ will change: a Retry must name this ID, and after one the server's
  // transport parameters must repeat it.
  c->originalDcid_ = c->dcid_;
  if ((rc = c->setUpInitialKeys(c->dcid_)) != 0) return rc;
  c->tls_ = std::make_unique<TlsHandshake>(TlsHandshake::Role::kClient, std::move(settings), serverName);
  // Nothing is sent here. What TLS puts into its output goes out with the first send.
  if ((rc = c->tls_->start()) != 0) return rc;
  c->deadlineMs_ = vutil::steadyClockMs() + context.handshakeTimeoutMs;
  c->lastReceiveMs_ = vutil::steadyClockMs();
  out = std::move(c);
  return 0;
}

// Only sets up the state. The Initial's own frames are not processed here, so the caller still has
// to pass the packet to receive. The packet's IDs are copied, so its views are not needed
// afterwards.
int32_t QuicConnection::accept(const QuicContext& context, const DecodedPacket& initial, const ConnectionId* retryOdcid,
                               std::unique_ptr<QuicConnection>& out) {
  out.reset();
  if (initial.type != PacketType::kInitial) return vutil::kErrQuicPacketIgnored;
  std::unique_ptr<QuicConnection> c(new QuicConnection(context, false));
  TlsSettings settings;
  int32_t rc = commonSetUp(context, settings, c->initialSuite_);
  if (rc != 0) return rc;
  if (!randomCid(context.random, c->scid_)) return vutil::kErrQuicRandom;
  // The IDs swap roles: the client's source ID is the one we send to. The client goes on using the
  // ID it started with until it hears from us, which is why receive accepts originalDcid_ too.
  c->dcid_ = initial.scid;
  c->originalDcid_ = initial.dcid;
  // Given only when a Retry came before. A client that followed one refuses the handshake if this
  // parameter is absent or differs from its first ID.
  if (retryOdcid != nullptr) settings.ownParameters.originalConnectionId = *retryOdcid;
  settings.ownParameters.statelessResetToken = context.statelessResetToken;
  settings.ownParameters.supportedVersions = {kQuicVersionDraft18};
  // After a Retry this is the ID the Retry handed out, and the client derives its new keys from
  // the same one.
  if ((rc = c->setUpInitialKeys(initial.dcid)) != 0) return rc;
  c->tls_ = std::make_unique<TlsHandshake>(TlsHandshake::Role::kServer, std::move(settings), std::string());
  c->deadlineMs_ = vutil::steadyClockMs() + context.handshakeTimeoutMs;
  c->lastReceiveMs_ = vutil::steadyClockMs();
  out = std::move(c);
  return 0;
}

// Runs after each long-header packet that was processed and can be repeated freely: a space that
// already has its sending keys is skipped, so each pair is installed once, as soon as TLS has the
// secrets.
void QuicConnection::installNewKeys() {
  const CipherSuite& suite = ownCipherSuite();
  const SpaceIndex spaces[] = {kHandshakeSpace, kAppSpace};
  const Epoch epochs[] = {kEpochHandshake, kEpochOneRtt};
  for (size_t i = 0; i < 2; ++i) {
    Space& space = spaces_[spaces[i]];
    const TlsHandshake::Secrets& secrets = tls_->secrets(epochs[i]);
    // The client secret stands for the pair: once it is there, the server's is taken to be there
    // too.
    if (space.tx || secrets.client.empty()) continue;
    space.tx = PacketProtector::make(suite, client_ ? secrets.client : secrets.server, true);
    space.rx = PacketProtector::make(suite, client_ ? secrets.server : secrets.client, false);
    // There is no return value to carry this; receive ends with failure_ and so reports it.
    if (!space.tx || !space.rx) fail(vutil::kErrQuicCrypto);
  }
}

// Hands TLS the handshake bytes in order and without repeats, whatever order packets came in.
// cryptoDelivered is the count passed on so far. With 100 delivered, 50 bytes at offset 80 lose
// their first 20, the other 30 go to TLS, and the count becomes 130.
int32_t QuicConnection::onCrypto(SpaceIndex index, uint64_t offset, ByteView data) {
  Space& space = spaces_[index];
  const Epoch epoch = index == kInitialSpace ? kEpochInitial : kEpochHandshake;
  // Not an error: a peer that resends after a loss may cover old ground again.
  if (offset + data.size() <= space.cryptoDelivered) return 0;  // a repeat
  if (offset > space.cryptoDelivered + kMaxCryptoAhead) return vutil::kErrQuicTlsMessage;
  if (offset > space.cryptoDelivered) {
    // Early bytes wait for the gap to fill, up to the same bound in all.
    if (space.cryptoPendingBytes + data.size() > kMaxCryptoAhead) return vutil::kErrQuicTlsMessage;
    // Stored as a copy, because the packet's buffer is gone when receive returns. An entry already
    // held at this offset stays, and the byte count grows only for a real insertion.
    auto [at, added] = space.cryptoPending.try_emplace(offset, data.begin(), data.end());
    if (added) space.cryptoPendingBytes += data.size();
    return 0;
  }
  const size_t skip = static_cast<size_t>(space.cryptoDelivered - offset);
  int32_t rc = tls_->receive(epoch, data.subspan(skip));
  space.cryptoDelivered += data.size() - skip;
  // Bytes that arrived early and now follow on.
  while (rc == 0 && !space.cryptoPending.empty() && space.cryptoPending.begin()->first <= space.cryptoDelivered) {
    // Taken out of the map before use, so the bytes live until the end of this round while the
    // count already goes down.
    auto node = space.cryptoPending.extract(space.cryptoPending.begin());
    space.cryptoPendingBytes -= node.mapped().size();
    const uint64_t end = node.key() + node.mapped().size();
    // A waiting piece may be covered by now, wholly or in part. With 130 delivered, a piece from
    // 120 to 150 gives its last 20 bytes, and one that ended at 125 is just dropped.
    if (end > space.cryptoDelivered) {
      rc = tls_->receive(epoch,
                         ByteView(node.mapped()).subspan(static_cast<size_t>(space.cryptoDelivered - node.key())));
      space.cryptoDelivered = end;
    }
  }
  return rc;
}

int32_t QuicConnection::onRetry(const DecodedPacket& packet) {
  // One Retry is followed, before anything else of the server arrived, and
  // only when it names the DCID we began with; others are ignored.
  if (!client_ || retries_ > 0 || peerSeen_ || packet.odcid != originalDcid_ || packet.token.empty() ||
      packet.scid.length == 0) {
    return vutil::kErrQuicPacketIgnored;
  }
  // Counting it also makes receive insist, once the handshake completes, that the server names our
  // first ID.
  ++retries_;
  // dcid_ has to change before the keys are derived from it. The token is copied because packet
  // only views the datagram; later Initials carry it.
  dcid_ = packet.scid;
  token_.assign(packet.token.begin(), packet.token.end());
  const int32_t rc = setUpInitialKeys(dcid_);
  if (rc != 0) return fail(rc);
  spaces_[kInitialSpace].cryptoSent = 0;  // the ClientHello goes again
  return 0;
}

// Unprotects and parses a packet without acting on it; false means drop it. The caller must have
// checked that octets fits in buf, as the copy is not bounded here. It also owns buf, because
// frames may point into it. After false, frames may hold the part parsed so far and must not be
// used.
bool QuicConnection::openPacket(Space& space, const DecodedPacket& packet, uint8_t reservedBits, bool handshake,
                                uint8_t (&buf)[kMaxPacketSize], std::vector<Frame>& frames, uint64_t& pn) {
  // Unprotection works in place, on a copy: the datagram stays the caller's.
  std::copy(packet.octets.begin(), packet.octets.end(), buf);
  std::span<uint8_t> bytes(buf, packet.octets.size());
  // unprotect wants one past the largest number received; before the first packet that is 0.
  const uint64_t expected = space.received.empty() ? 0 : space.received.back();
  PacketProtector::Opened opened;
  if (space.rx->unprotect(bytes, packet.pnOffset, expected, opened) != 0) return false;
  // These bits lie under header protection, so they can be tested only now. Long headers pass
  // 0x0c, short ones 0x18, as the two forms keep them in different places.
  if ((buf[0] & reservedBits) != 0) return false;  // reserved bits must be 0
  // Frames are checked before any acts, so that a packet of garbage (the
  // own suite authenticates nothing) changes no state.
  WireReader r(ByteView(buf + opened.payloadOffset, opened.payloadLength));
  while (r.remaining() > 0) {
    Frame frame;
    if (decodeFrame(r, frame) != 0 || (handshake && !allowedInHandshakePackets(frame))) return false;
    frames.push_back(std::move(frame));
  }
  pn = opened.pn;
  // An empty payload and a number seen before are both refused. The number is not recorded here;
  // the caller does that with remember.
  return !frames.empty() && !space.received.contains(pn);
}

// Packets that do not belong here are answered with kErrQuicPacketIgnored and leave the connection
// alive; fail is kept for what ends it. Long-header packets pass the address and key checks first,
// then openPacket, and only then act on the state.
int32_t QuicConnection::receive(const DecodedPacket& packet) {
  if (failure_ != 0) return failure_;
  switch (packet.type) {
    case PacketType::kVersionNegotiation:
      // Heeded only before anything from the server was opened. A list that names our own version
      // gives no reason to stop and is ignored; only one without it ends the attempt.
      if (!client_ || peerSeen_ || packet.dcid != scid_) return vutil::kErrQuicPacketIgnored;
      if (!versionNegotiationOffers(packet, kQuicVersionDraft18)) return fail(vutil::kErrQuicVersion);
      return vutil::kErrQuicPacketIgnored;
    case PacketType::kRetry:
      return onRetry(packet);
    case PacketType::kZeroRtt:
      return vutil::kErrQuicPacketIgnored;  // no 0-RTT
    case PacketType::kShort:
      return receiveShort(packet);
    default:
      break;
  }
  const SpaceIndex index = packet.type == PacketType::kInitial ? kInitialSpace : kHandshakeSpace;
  Space& space = spaces_[index];
  // The client's first Initials still carry the ID it made up, so a server answers to both.
  const bool forUs = packet.dcid == scid_ || (!client_ && packet.dcid == originalDcid_);
  // Packets whose keys are not there yet are dropped, not kept for later. The size check protects
  // the fixed buffer that openPacket copies into.
  if (!forUs || !space.rx || packet.octets.size() > kMaxPacketSize) return vutil::kErrQuicPacketIgnored;
  // Once the server has chosen its ID, a packet with another source ID does not belong to this
  // handshake.
  if (client_ && peerSeen_ && packet.scid != dcid_) return vutil::kErrQuicPacketIgnored;

  uint8_t buf[kMaxPacketSize];
  std::vector<Frame> frames;
  uint64_t pn = 0;
  if (!openPacket(space, packet, 0x0c, true, buf, frames, pn)) return vutil::kErrQuicPacketIgnored;
  // Recorded before the frames act, so that the next ACK covers this packet and a repeat of it is
  // refused.
  remember(space.received, pn);

  if (client_ && !peerSeen_) dcid_ = packet.scid;  // the server's chosen ID from now on
  peerSeen_ = true;
  lastReceiveMs_ = vutil::steadyClockMs();
  for (const Frame& frame : frames) {
    if (const auto* crypto = std::get_if<CryptoFrame>(&frame)) {
      // A packet with just an ACK does not get here and so asks for no ACK in return.
      space.ackPending = true;
      const int32_t rc = onCrypto(index, crypto->offset, crypto->data);
      if (rc != 0) return fail(rc);
    } else if (const auto* ack = std::get_if<AckFrame>(&frame)) {
      onAckFrame(index, *ack);
    } else if (std::holds_alternative<ConnectionCloseFrame>(frame)) {
      return fail(vutil::kErrQuicHandshake);
    }
  }
  // Must follow the frames, since their CRYPTO data may have produced new secrets, and must come
  // before the next packet: a Handshake packet coalesced behind this Initial needs these keys at
  // once.
  installNewKeys();
  // A peerMaxData_ of 0 also means that the peer's parameters were not taken over yet. The floor
  // of 1 below makes sure that this runs once and the reset token is added once.
  if (tls_->complete() && peerMaxData_ == 0) {
    // The peer's credit for the stream we open (its remote bidirectional
    // limit) or the one it opens (its local limit).
    const TransportParameters& peer = tls_->peerParameters();
    peerMaxData_ = std::max<uint64_t>(peer.initialMaxData, 1);
    peerMaxStreamData_ = client_ ? peer.initialMaxStreamDataBidiRemote : peer.initialMaxStreamDataBidiLocal;
    if (peer.statelessResetToken) resetTokens_.push_back(*peer.statelessResetToken);
  }
  if (client_ && tls_->complete() && retries_ > 0) {
    // After a Retry the server must confirm the DCID we began with; a
    // different one means someone else answered.
    const auto& odcid = tls_->peerParameters().originalConnectionId;
    if (!odcid || *odcid != originalDcid_) return fail(vutil::kErrQuicHandshake);
  }
  return failure_;
}

// Covers the Initial and Handshake spaces; appSomethingToSend answers for 1-RTT. A loss or a probe
// moves cryptoSent back, which makes this true again without any further flag. Without sending
// keys the TLS output waits.
bool QuicConnection::somethingToSend(SpaceIndex index) const {
  const Space& space = spaces_[index];
  if (!space.tx || index == kAppSpace) return false;
  const Bytes& out = tls_->output(index == kInitialSpace ? kEpochInitial : kEpochHandshake);
  return space.ackPending || space.cryptoSent < out.size();
}

// Writes one packet at the writer's position and returns its size, still unprotected and with an
// empty Length: send may pad it first, and both steps need the final size. On 0 the writer is back
// where it was and no packet number is spent. record tells recovery what to resend.
size_t QuicConnection::buildPacket(SpaceIndex index, WireWriter& w, size_t roomLeft, size_t& pnOffset,
                                   size_t& lengthOffset, uint64_t& pn, SentPacket& record) {
  Space& space = spaces_[index];
  const size_t start = w.offset();
  pn = space.nextPn;
  lengthOffset =
      writeLongHeader(w, index == kInitialSpace ? PacketType::kInitial : PacketType::kHandshake, kQuicVersionDraft18,
                      dcid_, scid_, client_ ? ByteView(token_) : ByteView(), pn, kPnLength);
  const size_t tag = space.tx->tagSize();
  if (lengthOffset == 0 || w.offset() - start + tag + kMinProtectedLength + 8 > roomLeft) {
    w.rewind(start);
    return 0;
  }
  pnOffset = lengthOffset + 2;
  // What header and tag leave over: with 1280 bytes of room, a 30-byte header and a 16-byte tag,
  // that is 1234.
  const size_t frameRoom = roomLeft - (w.offset() - start) - tag;
  uint8_t* framesStart = w.buffer().data() + w.offset();
  std::span<uint8_t> frameBuf(framesStart, frameRoom);
  // A second writer over the bytes right behind the header, so that frames can be tried without
  // moving w. The advance below then takes them in.
  WireWriter fw(frameBuf);
  if (space.ackPending && !space.received.empty()) {
    // Encodes on a copy of the writer, so that an ACK that does not fit leaves no half frame and
    // stays pending.
    WireWriter probe = fw;
    if (encodeFrame(probe, ackFor(space.received))) {
      fw = probe;
      space.ackPending = false;
    }
  }
  const Bytes& out = tls_->output(index == kInitialSpace ? kEpochInitial : kEpochHandshake);
  if (space.cryptoSent < out.size()) {
    // Type, offset and length take at most 1 + 8 + 2 bytes here.
    const size_t overhead = 1 + varintSize(space.cryptoSent) + 2;
    if (fw.room() > overhead) {
      const size_t n = std::min<size_t>(fw.room() - overhead, out.size() - space.cryptoSent);
      const ByteView data = ByteView(out).subspan(static_cast<size_t>(space.cryptoSent), n);
      fw.u8(0x06);
      fw.varint(space.cryptoSent);
      fw.varintOfSize(n, 2);
      fw.bytes(data);
      record.cryptoOffset = space.cryptoSent;
      record.cryptoLength = n;
      record.ackEliciting = true;
      // Counts as sent right away; should the packet be lost, onPacketLost goes back to
      // record.cryptoOffset.
      space.cryptoSent += n;
    }
  }
  if (fw.offset() == 0) {
    w.rewind(start);  // nothing fitted: drop the header
    return 0;
  }
  // The sample needs 16 bytes past the packet number's first 4.
  const size_t protectedLength = kPnLength + fw.offset() + tag;
  // Zero bytes are PADDING frames. A 2-byte number, a 5-byte frame and an 8-byte tag make 15, so 5
  // zeros are added to reach 20.
  if (protectedLength < kMinProtectedLength) fw.zeros(kMinProtectedLength - protectedLength);
  w.advance(fw.offset());  // the frames are already in place
  // Room for the tag, which protect expects behind the plain payload.
  w.zeros(tag);
  ++space.nextPn;
  return w.offset() - start;
}

// count is the capacity on entry and the number of filled datagrams on return. The order is fixed:
// timers, then a due close, then handshake packets, then 1-RTT packets.
int32_t QuicConnection::send(Datagram* datagrams, size_t& count) {
  const size_t capacity = count;
  count = 0;
  if (failure_ != 0) return failure_;
  // Comes first because a timer may end the connection, move cryptoSent back or ask for probes,
  // and the loops below have to see that.
  int32_t rc = checkTimers();
  if (rc != 0) return rc;
  if (closeDue_) {
    // The close goes alone, in the best space we have keys for.
    if (capacity > 0) {
      const bool appKeys = spaces_[kAppSpace].tx && tls_->complete();
      const size_t n = appKeys ? buildAppPacket(datagrams[0]) : buildHandshakeClose(datagrams[0]);
      if (n > 0) count = 1;
    }
    // The close is the last thing sent. This call still returns 0, so that the caller puts the
    // datagram on the wire, and later calls return kErrQuicClosed. If building the packet failed
    // with another code, that one is returned.
    return fail(vutil::kErrQuicClosed) == vutil::kErrQuicClosed ? 0 : failure_;
  }
  // Each round fills one datagram, with an Initial and a Handshake packet together where both have
  // something to say.
  while (count < capacity && (somethingToSend(kInitialSpace) || somethingToSend(kHandshakeSpace))) {
    Datagram& d = datagrams[count];
    WireWriter w(std::span<uint8_t>(d.bytes.data(), kMaxPacketSize));
    // Offsets count from the datagram's start, while protect wants them from the packet's, hence
    // the subtractions of start further down.
    struct Placed {
      SpaceIndex space;
      size_t start, pnOffset, lengthOffset, end;
      uint64_t pn;
      SentPacket record;
    };
    Placed placed[2];
    size_t n = 0;
    bool carriesInitial = false;
    for (SpaceIndex index : {kInitialSpace, kHandshakeSpace}) {
      if (!somethingToSend(index)) continue;
      const size_t limit = client_ ? kClientInitialDatagramSize : kMaxPacketSize;
      if (w.offset() >= limit) break;
      Placed p{index, w.offset(), 0, 0, 0, 0, {}};
      const size_t used = buildPacket(index, w, limit - w.offset(), p.pnOffset, p.lengthOffset, p.pn, p.record);
      // If the second packet finds no room, the datagram goes out with the first alone and the
      // next round tries again with an empty one.
      if (used == 0) break;
      p.end = w.offset();
      placed[n++] = p;
      carriesInitial = carriesInitial || index == kInitialSpace;
    }
    if (n == 0) break;
    // A client datagram with an Initial is padded to 1264 bytes inside its
    // last packet, as draft-18-era peers do.
    if (client_ && carriesInitial && w.offset() < kClientInitialDatagramSize) {
      // The last packet takes the padding because bytes behind it would be read as a further
      // packet. With end 300 and a 16-byte tag, bytes 284 to 1263 become zero and end moves to
      // 1264, with the last 16 again free for the tag.
      Placed& last = placed[n - 1];
      const size_t pad = kClientInitialDatagramSize - w.offset();
      const size_t tag = spaces_[last.space].tx->tagSize();
      // The padding goes before the tag's room, which stays at the end.
      std::fill(d.bytes.begin() + static_cast<long>(last.end - tag),
                d.bytes.begin() + static_cast<long>(last.end + pad), 0);
      w.zeros(pad);
      last.end = w.offset();
    }
    // Length and protection wait until the padding is settled. Length is patched first, because
    // the header is sealed along with the payload and may not change afterwards.
    for (size_t i = 0; i < n; ++i) {
      Placed& p = placed[i];
      if (!patchLongHeaderLength(std::span(d.bytes.data(), p.end), p.lengthOffset, p.end - p.pnOffset)) {
        return fail(vutil::kErrQuicNoRoom);
      }
      const std::span<uint8_t> packet(d.bytes.data() + p.start, p.end - p.start);
      if (spaces_[p.space].tx->protect(packet, p.pnOffset - p.start, kPnLength, p.pn) < 0) {
        return fail(vutil::kErrQuicCrypto);
      }
      p.record.timeMs = vutil::steadyClockMs();
      p.record.bytes = p.end - p.start;
      // Acknowledgement and loss are reported back with this record, so its crypto range must
      // match what the packet carries.
      recovery_.onSent(p.space, p.pn, p.record);
    }
    d.length = w.offset();
    ++count;
  }
  // 1-RTT packets go in datagrams of their own. A 0 from buildAppPacket means that nothing was
  // written or that protection failed; the latter reaches the caller through failure_.
  while (count < capacity && appSomethingToSend()) {
    if (buildAppPacket(datagrams[count]) == 0) break;
    ++count;
  }
  return failure_;
}

bool QuicConnection::isStatelessReset(ByteView datagram) const {
  // The token takes the last 16 bytes and at least 5 must come before it. Without a token from the
  // peer no datagram can be a reset.
  if (resetTokens_.empty() || datagram.size() < 16 + 5) return false;
  const uint8_t* tail = datagram.data() + datagram.size() - 16;
  for (const auto& token : resetTokens_) {
    // Takes the same time wherever the bytes differ, so timing does not tell how much of a token
    // was right.
    if (CRYPTO_memcmp(tail, token.data(), 16) == 0) return true;
  }
  return false;
}

int32_t QuicConnection::receiveShort(const DecodedPacket& packet) {
  // A reset looks like any short packet: its last 16 bytes tell it apart
  // (checked first, since the own suite opens anything into something).
  if (isStatelessReset(packet.octets)) {
    // Recorded before the callback, so that a write or close made from inside it finds the
    // connection already ended.
    fail(vutil::kErrQuicStatelessReset);
    if (callbacks_.closedByPeer) callbacks_.closedByPeer(kPeerStatelessReset, ByteView());
    return failure_;
  }
  Space& space = spaces_[kAppSpace];
  // The 1-RTT keys can be in place before the handshake is complete; until it is, their packets
  // are refused.
  if (!space.rx || !tls_->complete() || packet.dcid != scid_ || packet.octets.size() > kMaxPacketSize) {
    return vutil::kErrQuicPacketIgnored;
  }
  uint8_t buf[kMaxPacketSize];
  std::vector<Frame> frames;
  uint64_t pn = 0;
  if (!openPacket(space, packet, 0x18, false, buf, frames, pn)) return vutil::kErrQuicPacketIgnored;
  // Only a packet that asks for it sets ackPending. One without leaves an ACK that was already due
  // as it is.
  const bool eliciting = std::any_of(frames.begin(), frames.end(), isAckEliciting);
  remember(space.received, pn);
  lastReceiveMs_ = vutil::steadyClockMs();
  if (eliciting) space.ackPending = true;
  const int32_t rc = onAppFrames(frames);
  return rc != 0 ? fail(rc) : failure_;
}

// Tells whether frames for the stream may act. On a server the first such frame opens it and is
// announced once; a client that has not called openStream gets false, and the frame is skipped.
// failure_ is read after the callback, which may have called back into the connection.
bool QuicConnection::touchStream() {
  if (streamOpen_) return true;
  if (client_) return false;  // stream 0 is the client's to open
  streamOpen_ = true;
  if (callbacks_.streamOpened) callbacks_.streamOpened(kStreamId);
  return failure_ == 0;
}

// Takes the frames in their order and stops at the first error. A code returned here is recorded
// by receiveShort through fail.
int32_t QuicConnection::onAppFrames(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (failure_ != 0) return failure_;
    if (const auto* ack = std::get_if<AckFrame>(&frame)) {
      onAckFrame(kAppSpace, *ack);
    } else if (const auto* stream = std::get_if<StreamFrame>(&frame)) {
      // The ID is compared first, so that a frame for another stream does not open ours. Data that
      // arrives after a reset is dropped without an error.
      if (stream->streamId != kStreamId || !touchStream() || receiveSideReset_) continue;
      int32_t rc = receiveBuffer_.onData(stream->offset, stream->data, ourMaxStreamData_);
      // With a single stream, its highest offset is also the connection's total, so one number is
      // held against both limits.
      if (rc == 0 && receiveBuffer_.highest() > ourMaxData_) rc = vutil::kErrQuicFlowControl;
      if (rc != 0) return rc;
    } else if (const auto* reset = std::get_if<ResetStreamFrame>(&frame)) {
      if (reset->streamId != kStreamId || !touchStream() || receiveSideReset_) continue;
      // Set before the callback, and tested above, so that a repeated reset is reported once.
      receiveSideReset_ = true;
      if (callbacks_.receiveReset) callbacks_.receiveReset(reset->error);
    } else if (const auto* stop = std::get_if<StopSendingFrame>(&frame)) {
      if (stop->streamId != kStreamId || !touchStream() || sendSideClosed_) continue;
      // Also closes the sending side, so a repeated STOP_SENDING is skipped by the test above and
      // sendStopped is not called again.
      resetStream(stop->error);  // the answer a stop asks for
      if (callbacks_.sendStopped) callbacks_.sendStopped(stop->error);
    } else if (const auto* maxData = std::get_if<MaxDataFrame>(&frame)) {
      // Credit only grows: packets can arrive out of order, and an older frame with a smaller
      // limit must not take any back.
      peerMaxData_ = std::max(peerMaxData_, maxData->max);
    } else if (const auto* maxStream = std::get_if<MaxStreamDataFrame>(&frame)) {
      if (maxStream->streamId == kStreamId) peerMaxStreamData_ = std::max(peerMaxStreamData_, maxStream->max);
    } else if (const auto* newCid = std::get_if<NewConnectionIdFrame>(&frame)) {
      // Only the token matters: we keep sending to the ID we have.
      if (resetTokens_.size() < 8) resetTokens_.push_back(newCid->resetToken);
    } else if (const auto* close = std::get_if<ConnectionCloseFrame>(&frame)) {
      fail(vutil::kErrQuicClosedByPeer);
      // The base tells the callback whether the number comes from the application or the
      // transport, as the two count their errors separately.
      const int32_t code = (close->application ? kPeerApplicationErrorBase : kPeerTransportErrorBase) + close->error;
      if (callbacks_.closedByPeer) callbacks_.closedByPeer(code, close->reason);
      return failure_;
    }
  }
  return 0;
}

// Passes the ACK to recovery, which calls back for each packet that is settled: an acknowledged
// one releases its stream bytes, a lost one queues its contents again.
void QuicConnection::onAckFrame(SpaceIndex index, const AckFrame& ack) {
  Space& space = spaces_[index];
  if (ack.largest >= space.nextPn) return;  // names packets we never sent
  space.largestAckedByPeer = std::max(space.largestAckedByPeer, static_cast<int64_t>(ack.largest));
  // The peer's exponent arrives with its transport parameters; until the handshake is complete
  // QUIC's default of 3 holds.
  const uint64_t exponent = tls_->complete() ? tls_->peerParameters().ackDelayExponent : 3;
  recovery_.onAck(
      index, ack, ackDelayMs(ack.delay, exponent), vutil::steadyClockMs(),
      [this](int, uint64_t, const SentPacket& p) { onPacketAcked(p); },
      [this](int s, uint64_t, const SentPacket& p) { onPacketLost(s, p); });
}

// Only stream bytes need releasing. Handshake bytes stay in the TLS output, and control flags were
// cleared when their frames were written.
void QuicConnection::onPacketAcked(const SentPacket& packet) {
  if (packet.streamLength > 0) sendBuffer_.onAcked(packet.streamOffset, static_cast<size_t>(packet.streamLength));
}

void QuicConnection::onPacketLost(int index, const SentPacket& packet) {
  Space& space = spaces_[index];
  // The minimum makes the order of losses irrelevant: with 3000 sent, losing the packets from 1200
  // and from 0 leaves cryptoSent at 0 either way, and everything from there goes again.
  if (packet.cryptoLength > 0) space.cryptoSent = std::min(space.cryptoSent, packet.cryptoOffset);
  if (packet.streamLength > 0) sendBuffer_.onLost(packet.streamOffset, static_cast<size_t>(packet.streamLength));
  // Control frames go again with their current values.
  uint8_t again = packet.control & static_cast<uint8_t>(~kControlPing);
  if (!sendSideClosed_) again &= static_cast<uint8_t>(~kControlResetStream);
  pendingControl_ |= again;
}

// The smaller of the two ends' timeouts holds, and 0 stands for none. In seconds, ours at 30 and
// the peer's at 10 give 10000 ms; a peer value of 0 leaves 30000.
int64_t QuicConnection::idleTimeoutMs() const {
  const uint64_t scale = context_.idleTimeoutUnit == IdleTimeoutUnit::kSeconds ? 1000 : 1;
  uint64_t idle = ownTransportParameters(context_.idleTimeoutUnit).idleTimeout;
  const uint64_t peer = tls_->peerParameters().idleTimeout;
  if (peer != 0 && (idle == 0 || peer < idle)) idle = peer;
  if (idle == 0) return 0;
  // The cap keeps the multiplication by 1000 well inside 64 bits.
  return static_cast<int64_t>(std::min<uint64_t>(idle, uint64_t{1} << 40) * scale);
}

// Handles deadlines that have passed. The handshake has a fixed end, which a Retry does not
// extend; afterwards the time since the last opened packet counts. Both end the connection, while
// the recovery timer only queues resends and probes.
int32_t QuicConnection::checkTimers() {
  const int64_t now = vutil::steadyClockMs();
  if (!tls_->complete()) {
    if (now >= deadlineMs_) return fail(vutil::kErrQuicHandshakeTimeout);
  } else {
    const int64_t idle = idleTimeoutMs();
    if (idle > 0 && now - lastReceiveMs_ >= idle) return fail(vutil::kErrQuicIdleTimeout);
  }
  const int64_t maxAckDelay =
      tls_->complete() ? static_cast<int64_t>(std::min<uint64_t>(tls_->peerParameters().maxAckDelay, 60000)) : 0;
  if (now < recovery_.timerMs(maxAckDelay)) return 0;
  const bool probe = recovery_.onTimer(now, [this](int s, uint64_t, const SentPacket& p) { onPacketLost(s, p); });
  if (!probe) return 0;
  // A probe time-out: the handshake bytes in flight go again whole, and
  // two ack-eliciting 1-RTT packets ask the peer to say what it has.
  for (SpaceIndex index : {kInitialSpace, kHandshakeSpace}) {
    // A space with nothing in flight is left alone, since rewinding it would repeat bytes the peer
    // has already acknowledged.
    if (recovery_.hasInFlight(index)) spaces_[index].cryptoSent = 0;
  }
  if (tls_->complete() && spaces_[kAppSpace].tx) probesDue_ = 2;
  return 0;
}

// ACKs, control frames, probes and a close are not held back by congestion; only stream data has
// to pass canSend.
bool QuicConnection::appSomethingToSend() const {
  if (!spaces_[kAppSpace].tx || !tls_->complete() || failure_ != 0) return false;
  if (spaces_[kAppSpace].ackPending || pendingControl_ != 0 || probesDue_ > 0 || closeDue_) return true;
  if (!streamOpen_ || sendSideClosed_ || !recovery_.canSend(kMaxPacketSize)) return false;
  // New data counts up to the smallest of what was written and the two limits: with 5000 written,
  // limits of 4000 and 3000 and 3000 sent, nothing is left to send. Lost data was within the
  // limits when first sent, so it needs no such check.
  return sendBuffer_.hasLost() ||
         sendBuffer_.nextNew() < std::min({sendBuffer_.end(), peerMaxStreamData_, peerMaxData_});
}

// Builds one 1-RTT packet, protects it and registers it with recovery, which for handshake packets
// send does itself. Returns 0 with the number unspent when there is nothing to write. The stream
// frame comes last, so it gets the room that ACK and control frames leave.
size_t QuicConnection::buildAppPacket(Datagram& d) {
  Space& space = spaces_[kAppSpace];
  WireWriter w(std::span<uint8_t>(d.bytes.data(), kMaxPacketSize));
  const uint64_t pn = space.nextPn;
  // Depends on what the peer has acknowledged: the longer its ACKs stay away, the more bytes the
  // number takes.
  const size_t pnLength = packetNumberLength(pn, space.largestAckedByPeer);
  const size_t pnOffset = writeShortHeader(w, dcid_, false, pn, pnLength);
  const size_t tag = space.tx->tagSize();
  if (pnOffset == 0 || w.offset() + tag + kMinProtectedLength > kMaxPacketSize) return 0;
  WireWriter fw(std::span<uint8_t>(d.bytes.data() + w.offset(), kMaxPacketSize - w.offset() - tag));
  SentPacket record;
  // Moves fw only when the whole frame fits, so a failed attempt leaves the packet as it was.
  auto put = [&fw](const Frame& frame) {
    WireWriter probe = fw;
    if (!encodeFrame(probe, frame)) return false;
    fw = probe;
    return true;
  };
  if (closeDue_) {
    ConnectionCloseFrame close;
    close.application = closeDue_->second;
    close.error = closeDue_->first;
    put(close);
  } else {
    if (space.ackPending && !space.received.empty() && put(ackFor(space.received))) space.ackPending = false;
    if ((pendingControl_ & kControlMaxData) != 0 && put(MaxDataFrame{ourMaxData_})) {
      record.control |= kControlMaxData;
    }
    if ((pendingControl_ & kControlMaxStreamData) != 0 && put(MaxStreamDataFrame{kStreamId, ourMaxStreamData_})) {
      record.control |= kControlMaxStreamData;
    }
    if ((pendingControl_ & kControlResetStream) != 0 &&
        put(ResetStreamFrame{kStreamId, resetError_, resetFinalSize_})) {
      record.control |= kControlResetStream;
    }
    if ((pendingControl_ & kControlStopSending) != 0 && put(StopSendingFrame{kStreamId, stopError_})) {
      record.control |= kControlStopSending;
    }
    // Clears just the flags whose frames went into this packet; one that did not fit waits for the
    // next.
    pendingControl_ &= static_cast<uint8_t>(~record.control);
    const bool probing = probesDue_ > 0;
    uint64_t offset = 0;
    size_t length = 0;
    // Type, stream ID, offset (8) and length (2).
    constexpr size_t kStreamOverhead = 1 + 1 + 8 + 2;
    // A probe may go beyond the congestion window, because its purpose is to draw an ACK when none
    // is coming.
    if (streamOpen_ && !sendSideClosed_ && (probing || recovery_.canSend(kMaxPacketSize)) &&
        fw.room() > kStreamOverhead &&
        sendBuffer_.next(std::min(peerMaxStreamData_, peerMaxData_), fw.room() - kStreamOverhead, offset, length)) {
      StreamFrame stream;
      stream.streamId = kStreamId;
      stream.offset = offset;
      stream.data = sendBuffer_.view(offset, length);
      if (put(stream)) {
        // Only after the frame is in the packet; otherwise bytes that never left would count as
        // sent.
        sendBuffer_.markSent(offset, length);
        record.streamOffset = offset;
        record.streamLength = length;
      }
    }
    if (probing) {
      // Stream data or a control frame draws an ACK as well, so the PING is needed only without
      // them.
      if (record.control == 0 && record.streamLength == 0) put(PingFrame{});
      // Set even when other frames serve as the probe. It makes the packet count as ack-eliciting
      // below, and onPacketLost strips it again.
      record.control |= kControlPing;
      --probesDue_;
    }
  }
  if (fw.offset() == 0) return 0;
  const size_t protectedLength = pnLength + fw.offset() + tag;
  if (protectedLength < kMinProtectedLength) fw.zeros(kMinProtectedLength - protectedLength);
  w.advance(fw.offset());
  w.zeros(tag);
  if (space.tx->protect(std::span<uint8_t>(d.bytes.data(), w.offset()), pnOffset, pnLength, pn) < 0) {
    fail(vutil::kErrQuicCrypto);
    return 0;
  }
  d.length = w.offset();
  ++space.nextPn;
  // A packet with just an ACK or a close has neither and is recorded as not ack-eliciting.
  record.ackEliciting = record.control != 0 || record.streamLength > 0;
  record.timeMs = vutil::steadyClockMs();
  record.bytes = d.length;
  recovery_.onSent(kAppSpace, pn, record);
  return d.length;
}

// Writes the close for a connection that cannot use its 1-RTT keys yet. It patches, pads and
// protects in one go, since it is the only packet in its datagram and the offsets need no
// shifting.
size_t QuicConnection::buildHandshakeClose(Datagram& d) {
  // Handshake keys only once the peer is known to have them too (a client
  // that has them got them from the server's flight; a server knows from
  // the client's first Handshake packet), else the Initial keys everyone has.
  const bool handshake = spaces_[kHandshakeSpace].tx && (client_ || !spaces_[kHandshakeSpace].received.empty());
  const SpaceIndex index = handshake ? kHandshakeSpace : kInitialSpace;
  Space& space = spaces_[index];
  if (!space.tx) return 0;
  WireWriter w(std::span<uint8_t>(d.bytes.data(), kMaxPacketSize));
  const uint64_t pn = space.nextPn;
  const size_t lengthOffset =
      writeLongHeader(w, handshake ? PacketType::kHandshake : PacketType::kInitial, kQuicVersionDraft18, dcid_, scid_,
                      client_ && !handshake ? ByteView(token_) : ByteView(), pn, kPnLength);
  if (lengthOffset == 0) return 0;
  const size_t pnOffset = lengthOffset + 2;
  const size_t tag = space.tx->tagSize();
  WireWriter fw(std::span<uint8_t>(d.bytes.data() + w.offset(), kMaxPacketSize - w.offset() - tag));
  // Only the transport's form may travel in these packets: an
  // application's close goes as a transport close without an error.
  ConnectionCloseFrame close;
  close.error = closeDue_->second ? 0 : closeDue_->first;
  if (!encodeFrame(fw, close)) return 0;
  // padded counts from the packet number to the end of the tag, the same stretch that Length
  // covers.
  size_t padded = kPnLength + fw.offset() + tag;
  if (padded < kMinProtectedLength) padded = kMinProtectedLength;
  // A server drops a client's Initial in a datagram below the minimum size.
  if (client_ && !handshake && w.offset() - kPnLength + padded < kClientInitialDatagramSize) {
    // w already stands behind the packet number, so kPnLength is added back. At offset 40 and a
    // minimum of 1264, padded is 1226, and 40 - 2 + 1226 gives 1264 again.
    padded = kClientInitialDatagramSize - w.offset() + kPnLength;
  }
  fw.zeros(padded - kPnLength - fw.offset() - tag);
  w.advance(fw.offset());
  w.zeros(tag);
  if (!patchLongHeaderLength(std::span(d.bytes.data(), w.offset()), lengthOffset, w.offset() - pnOffset) ||
      space.tx->protect(std::span<uint8_t>(d.bytes.data(), w.offset()), pnOffset, kPnLength, pn) < 0) {
    return 0;
  }
  // recovery_ is not told about this packet: the connection ends with it, so nobody would resend
  // it.
  ++space.nextPn;
  d.length = w.offset();
  return d.length;
}

// Walks through the packets coalesced in one datagram. The result of receive is not looked at,
// since a packet that was ignored must not stop the ones behind it; a real failure shows in
// failure_ and ends the loop.
int32_t QuicConnection::receiveDatagram(ByteView datagram) {
  ByteView rest = datagram;
  while (!rest.empty() && failure_ == 0) {
    DecodedPacket packet;
    const int32_t used = decodePacket(rest, kCidLength, packet);
    // Without a size there is no telling where the next packet starts, so the rest is dropped.
    if (used <= 0) break;
    receive(packet);
    rest = rest.subspan(static_cast<size_t>(used));
  }
  return failure_;
}

// Gives a point on the steady clock, not a duration: now when send has work waiting, INT64_MAX
// once the connection has ended. Otherwise it is the earliest of the deadlines that checkTimers
// acts on, so the two must be changed together.
int64_t QuicConnection::nextTimeoutMs() const {
  if (failure_ != 0) return INT64_MAX;
  const int64_t now = vutil::steadyClockMs();
  if (closeDue_ || appSomethingToSend() || somethingToSend(kInitialSpace) || somethingToSend(kHandshakeSpace)) {
    return now;
  }
  int64_t next = recovery_.timerMs(tls_->complete() ? 25 : 0);
  if (!tls_->complete()) {
    next = std::min(next, deadlineMs_);
  } else if (const int64_t idle = idleTimeoutMs(); idle > 0) {
    next = std::min(next, lastReceiveMs_ + idle);
  }
  return next;
}

// Sends nothing: the server learns of the stream from the first frame that names it. It may be
// called before the handshake is complete; what is written then waits for the 1-RTT keys.
int32_t QuicConnection::openStream(uint64_t& streamId) {
  if (!client_ || streamOpen_ || failure_ != 0) return vutil::kErrQuicStreamState;
  streamOpen_ = true;
  streamId = kStreamId;
  return 0;
}

int32_t QuicConnection::streamWrite(ByteView data) {
  if (!streamOpen_ || sendSideClosed_ || failure_ != 0) return vutil::kErrQuicStreamState;
  // Takes the data whatever the peer's limits are; these apply when packets are built.
  sendBuffer_.write(data);
  return 0;
}

void QuicConnection::streamConsume(size_t n) {
  receiveBuffer_.consume(n);
  // Credit goes back once half a window was consumed, not per byte.
  const uint64_t consumed = receiveBuffer_.consumed();
  // With a window of 65536 and the limit there too, nothing happens until 32768 bytes are
  // consumed; then the limit rises to 98304. Smaller steps would cost a frame for each small read.
  if (ourMaxStreamData_ - consumed <= kStreamWindow / 2) {
    ourMaxStreamData_ = consumed + kStreamWindow;
    pendingControl_ |= kControlMaxStreamData;
  }
  // Uses the same count, because this one stream carries all the data of the connection.
  if (ourMaxData_ - consumed <= kConnectionWindow / 2) {
    ourMaxData_ = consumed + kConnectionWindow;
    pendingControl_ |= kControlMaxData;
  }
}

int32_t QuicConnection::resetStream(uint16_t error) {
  if (!streamOpen_ || sendSideClosed_ || failure_ != 0) return vutil::kErrQuicStreamState;
  // Read before clear() drops the buffer: the reset has to tell the peer how far the stream was
  // sent.
  resetFinalSize_ = sendBuffer_.nextNew();
  sendBuffer_.clear();
  // From here on streamWrite refuses data and buildAppPacket writes no more stream frames; the
  // queued reset is all that remains of this side.
  sendSideClosed_ = true;
  resetError_ = error;
  pendingControl_ |= kControlResetStream;
  return 0;
}

// Only asks the peer to stop. Data that still arrives is accepted until the peer's reset comes in.
int32_t QuicConnection::stopSending(uint16_t error) {
  if (!streamOpen_ || receiveSideReset_ || failure_ != 0) return vutil::kErrQuicStreamState;
  stopError_ = error;
  pendingControl_ |= kControlStopSending;
  return 0;
}

void QuicConnection::close(uint16_t error, bool application) {
  // The first close wins, and after a failure there is nothing left to close. The frame goes out
  // with the next send, which nextTimeoutMs then asks for at once.
  if (failure_ == 0 && !closeDue_) closeDue_ = std::make_pair(error, application);
}

bool writeStatelessReset(const std::array<uint8_t, 16>& token, RandomSource random, Datagram& out) {
  // As long as a short packet with a payload, so that it passes for one.
  constexpr size_t kLength = 1 + QuicConnection::kCidLength + 24 + 16;
  // Random bytes fill everything but the last 16, where isStatelessReset looks for the token.
  if (!random(out.bytes.data(), kLength - 16)) return false;
  // Clears the top bit and sets the next, as a short header has them; the other six bits stay
  // random.
  out.bytes[0] = static_cast<uint8_t>(0x40 | (out.bytes[0] & 0x3f));
  std::copy(token.begin(), token.end(), out.bytes.begin() + (kLength - 16));
  out.length = kLength;
  return true;
}

// The IDs cross over: the client's source ID becomes the destination, and newScid is what the
// client will address and derive its next keys from. Its first destination ID goes back as the
// odcid, which onRetry compares. onRetry also ignores a Retry whose token or newScid is empty.
bool writeRetryFor(const DecodedPacket& initial, const ConnectionId& newScid, ByteView token, Datagram& out) {
  WireWriter w(std::span<uint8_t>(out.bytes.data(), kMaxPacketSize));
  if (!writeRetry(w, kQuicVersionDraft18, initial.scid, newScid, initial.dcid, token)) return false;
  out.length = w.offset();
  return true;
}

}  // namespace vnet::quic
