#include "net/quic/quic_connection.h"

#include <algorithm>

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

AckFrame ackFor(const std::vector<uint64_t>& received) {
  AckFrame ack;
  auto it = received.rbegin();
  ack.largest = *it;
  uint64_t low = *it;
  for (++it; it != received.rend() && *it + 1 == low; ++it) low = *it;
  ack.firstRange = ack.largest - low;
  while (it != received.rend()) {
    const uint64_t high = *it;
    uint64_t rangeLow = high;
    for (++it; it != received.rend() && *it + 1 == rangeLow; ++it) rangeLow = *it;
    ack.ranges.push_back({low - high - 2, high - rangeLow});
    low = rangeLow;
  }
  return ack;
}

}  // namespace

QuicConnection::QuicConnection(const QuicContext& context, bool client) : context_(context), client_(client) {}

QuicConnection::~QuicConnection() = default;

int32_t QuicConnection::fail(int32_t code) {
  if (failure_ == 0) failure_ = code;
  return failure_;
}

int32_t QuicConnection::setUpInitialKeys(const ConnectionId& clientDcid) {
  const InitialSecrets secrets = initialSecrets(clientDcid.view());
  Space& space = spaces_[kInitialSpace];
  space.tx = PacketProtector::make(*initialSuite_, client_ ? secrets.client : secrets.server, true);
  space.rx = PacketProtector::make(*initialSuite_, client_ ? secrets.server : secrets.client, false);
  return space.tx && space.rx ? 0 : vutil::kErrQuicCrypto;
}

namespace {

int32_t commonSetUp(const QuicContext& context, TlsSettings& settings, const CipherSuite*& initialSuite) {
  if (!contains(context.cipherSuites, context.initialSuite) || !contains(context.cipherSuites, kOwnCipherSuite)) {
    return vutil::kErrQuicSuiteMissing;
  }
  initialSuite = cipherSuiteById(context.initialSuite);
  if (initialSuite == nullptr) return vutil::kErrQuicSuiteMissing;
  const int32_t rc = x962ParamsFromConfig(vutil::buildConfig(), settings.x962);
  if (rc != 0) return rc;
  settings.cipherSuites = context.cipherSuites;
  settings.random = context.random;
  settings.ownParameters = ownTransportParameters(context.idleTimeoutUnit);
  settings.certificates = context.certificates;
  settings.signingKey = context.signingKey;
  return 0;
}

bool randomCid(RandomSource random, ConnectionId& cid) {
  cid.length = QuicConnection::kCidLength;
  return random(cid.bytes.data(), cid.length);
}

}  // namespace

int32_t QuicConnection::connect(const QuicContext& context, const std::string& serverName,
                                std::unique_ptr<QuicConnection>& out) {
  out.reset();
  std::unique_ptr<QuicConnection> c(new QuicConnection(context, true));
  TlsSettings settings;
  int32_t rc = commonSetUp(context, settings, c->initialSuite_);
  if (rc != 0) return rc;
  if (!randomCid(context.random, c->dcid_) || !randomCid(context.random, c->scid_)) return vutil::kErrQuicRandom;
  c->originalDcid_ = c->dcid_;
  if ((rc = c->setUpInitialKeys(c->dcid_)) != 0) return rc;
  c->tls_ = std::make_unique<TlsHandshake>(TlsHandshake::Role::kClient, std::move(settings), serverName);
  if ((rc = c->tls_->start()) != 0) return rc;
  c->deadlineMs_ = vutil::steadyClockMs() + context.handshakeTimeoutMs;
  out = std::move(c);
  return 0;
}

int32_t QuicConnection::accept(const QuicContext& context, const DecodedPacket& initial, const ConnectionId* retryOdcid,
                               std::unique_ptr<QuicConnection>& out) {
  out.reset();
  if (initial.type != PacketType::kInitial) return vutil::kErrQuicPacketIgnored;
  std::unique_ptr<QuicConnection> c(new QuicConnection(context, false));
  TlsSettings settings;
  int32_t rc = commonSetUp(context, settings, c->initialSuite_);
  if (rc != 0) return rc;
  if (!randomCid(context.random, c->scid_)) return vutil::kErrQuicRandom;
  c->dcid_ = initial.scid;
  c->originalDcid_ = initial.dcid;
  if (retryOdcid != nullptr) settings.ownParameters.originalConnectionId = *retryOdcid;
  settings.ownParameters.supportedVersions = {kQuicVersionDraft18};
  if ((rc = c->setUpInitialKeys(initial.dcid)) != 0) return rc;
  c->tls_ = std::make_unique<TlsHandshake>(TlsHandshake::Role::kServer, std::move(settings), std::string());
  c->deadlineMs_ = vutil::steadyClockMs() + context.handshakeTimeoutMs;
  out = std::move(c);
  return 0;
}

void QuicConnection::installNewKeys() {
  const CipherSuite& suite = ownCipherSuite();
  const SpaceIndex spaces[] = {kHandshakeSpace, kAppSpace};
  const Epoch epochs[] = {kEpochHandshake, kEpochOneRtt};
  for (size_t i = 0; i < 2; ++i) {
    Space& space = spaces_[spaces[i]];
    const TlsHandshake::Secrets& secrets = tls_->secrets(epochs[i]);
    if (space.tx || secrets.client.empty()) continue;
    space.tx = PacketProtector::make(suite, client_ ? secrets.client : secrets.server, true);
    space.rx = PacketProtector::make(suite, client_ ? secrets.server : secrets.client, false);
    if (!space.tx || !space.rx) fail(vutil::kErrQuicCrypto);
  }
}

int32_t QuicConnection::onCrypto(SpaceIndex index, uint64_t offset, ByteView data) {
  Space& space = spaces_[index];
  const Epoch epoch = index == kInitialSpace ? kEpochInitial : kEpochHandshake;
  if (offset + data.size() <= space.cryptoDelivered) return 0;  // a repeat
  if (offset > space.cryptoDelivered + kMaxCryptoAhead) return vutil::kErrQuicTlsMessage;
  if (offset > space.cryptoDelivered) {
    // Early bytes wait for the gap to fill, up to the same bound in all.
    if (space.cryptoPendingBytes + data.size() > kMaxCryptoAhead) return vutil::kErrQuicTlsMessage;
    auto [at, added] = space.cryptoPending.try_emplace(offset, data.begin(), data.end());
    if (added) space.cryptoPendingBytes += data.size();
    return 0;
  }
  const size_t skip = static_cast<size_t>(space.cryptoDelivered - offset);
  int32_t rc = tls_->receive(epoch, data.subspan(skip));
  space.cryptoDelivered += data.size() - skip;
  // Bytes that arrived early and now follow on.
  while (rc == 0 && !space.cryptoPending.empty() && space.cryptoPending.begin()->first <= space.cryptoDelivered) {
    auto node = space.cryptoPending.extract(space.cryptoPending.begin());
    space.cryptoPendingBytes -= node.mapped().size();
    const uint64_t end = node.key() + node.mapped().size();
    if (end > space.cryptoDelivered) {
      rc = tls_->receive(epoch, ByteView(node.mapped()).subspan(static_cast<size_t>(space.cryptoDelivered - node.key())));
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
  ++retries_;
  dcid_ = packet.scid;
  token_.assign(packet.token.begin(), packet.token.end());
  const int32_t rc = setUpInitialKeys(dcid_);
  if (rc != 0) return fail(rc);
  spaces_[kInitialSpace].cryptoSent = 0;  // the ClientHello goes again
  return 0;
}

int32_t QuicConnection::receive(const DecodedPacket& packet) {
  if (failure_ != 0) return failure_;
  switch (packet.type) {
    case PacketType::kVersionNegotiation:
      if (!client_ || peerSeen_ || packet.dcid != scid_) return vutil::kErrQuicPacketIgnored;
      if (!versionNegotiationOffers(packet, kQuicVersionDraft18)) return fail(vutil::kErrQuicVersion);
      return vutil::kErrQuicPacketIgnored;
    case PacketType::kRetry:
      return onRetry(packet);
    case PacketType::kZeroRtt:
    case PacketType::kShort:
      return vutil::kErrQuicPacketIgnored;  // no 0-RTT; 1-RTT data is not carried yet
    default:
      break;
  }
  const SpaceIndex index = packet.type == PacketType::kInitial ? kInitialSpace : kHandshakeSpace;
  Space& space = spaces_[index];
  const bool forUs = packet.dcid == scid_ || (!client_ && packet.dcid == originalDcid_);
  if (!forUs || !space.rx || packet.octets.size() > kMaxPacketSize) return vutil::kErrQuicPacketIgnored;
  if (client_ && peerSeen_ && packet.scid != dcid_) return vutil::kErrQuicPacketIgnored;

  // Unprotection works in place, on a copy: the datagram stays the caller's.
  uint8_t buf[kMaxPacketSize];
  std::copy(packet.octets.begin(), packet.octets.end(), buf);
  std::span<uint8_t> bytes(buf, packet.octets.size());
  const uint64_t expected = space.received.empty() ? 0 : space.received.back() + 1;
  PacketProtector::Opened opened;
  if (space.rx->unprotect(bytes, packet.pnOffset, expected, opened) != 0) return vutil::kErrQuicPacketIgnored;
  if ((buf[0] & 0x0c) != 0) return vutil::kErrQuicPacketIgnored;  // reserved bits must be 0

  // Frames are checked before any acts, so that a packet of garbage (the
  // own suite authenticates nothing) changes no state.
  std::vector<Frame> frames;
  WireReader r(ByteView(buf + opened.payloadOffset, opened.payloadLength));
  while (r.remaining() > 0) {
    Frame frame;
    if (decodeFrame(r, frame) != 0 || !allowedInHandshakePackets(frame)) return vutil::kErrQuicPacketIgnored;
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) return vutil::kErrQuicPacketIgnored;
  if (std::binary_search(space.received.begin(), space.received.end(), opened.pn)) return vutil::kErrQuicPacketIgnored;
  space.received.insert(std::upper_bound(space.received.begin(), space.received.end(), opened.pn), opened.pn);

  if (client_ && !peerSeen_) dcid_ = packet.scid;  // the server's chosen ID from now on
  peerSeen_ = true;
  for (const Frame& frame : frames) {
    if (const auto* crypto = std::get_if<CryptoFrame>(&frame)) {
      space.ackPending = true;
      const int32_t rc = onCrypto(index, crypto->offset, crypto->data);
      if (rc != 0) return fail(rc);
    } else if (std::holds_alternative<ConnectionCloseFrame>(frame)) {
      return fail(vutil::kErrQuicHandshake);
    }
  }
  installNewKeys();
  if (client_ && tls_->complete() && retries_ > 0) {
    // After a Retry the server must confirm the DCID we began with; a
    // different one means someone else answered.
    const auto& odcid = tls_->peerParameters().originalConnectionId;
    if (!odcid || *odcid != originalDcid_) return fail(vutil::kErrQuicHandshake);
  }
  return failure_;
}

bool QuicConnection::somethingToSend(SpaceIndex index) const {
  const Space& space = spaces_[index];
  if (!space.tx || index == kAppSpace) return false;
  const Bytes& out = tls_->output(index == kInitialSpace ? kEpochInitial : kEpochHandshake);
  return space.ackPending || space.cryptoSent < out.size();
}

size_t QuicConnection::buildPacket(SpaceIndex index, WireWriter& w, size_t roomLeft, size_t& pnOffset,
                                   size_t& lengthOffset, uint64_t& pn) {
  Space& space = spaces_[index];
  const size_t start = w.offset();
  pn = space.nextPn;
  lengthOffset = writeLongHeader(w, index == kInitialSpace ? PacketType::kInitial : PacketType::kHandshake,
                                 kQuicVersionDraft18, dcid_, scid_, client_ ? ByteView(token_) : ByteView(), pn,
                                 kPnLength);
  const size_t tag = space.tx->tagSize();
  if (lengthOffset == 0 || w.offset() - start + tag + kMinProtectedLength + 8 > roomLeft) {
    w.rewind(start);
    return 0;
  }
  pnOffset = lengthOffset + 2;
  const size_t frameRoom = roomLeft - (w.offset() - start) - tag;
  uint8_t* framesStart = w.buffer().data() + w.offset();
  std::span<uint8_t> frameBuf(framesStart, frameRoom);
  WireWriter fw(frameBuf);
  if (space.ackPending && !space.received.empty()) {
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
      space.cryptoSent += n;
    }
  }
  if (fw.offset() == 0) {
    w.rewind(start);  // nothing fitted: drop the header
    return 0;
  }
  // The sample needs 16 bytes past the packet number's first 4.
  const size_t protectedLength = kPnLength + fw.offset() + tag;
  if (protectedLength < kMinProtectedLength) fw.zeros(kMinProtectedLength - protectedLength);
  w.advance(fw.offset());  // the frames are already in place
  w.zeros(tag);
  ++space.nextPn;
  return w.offset() - start;
}

int32_t QuicConnection::send(Datagram* datagrams, size_t& count) {
  const size_t capacity = count;
  count = 0;
  if (failure_ != 0) return failure_;
  if (!tls_->complete() && vutil::steadyClockMs() >= deadlineMs_) return fail(vutil::kErrQuicHandshakeTimeout);
  while (count < capacity && (somethingToSend(kInitialSpace) || somethingToSend(kHandshakeSpace))) {
    Datagram& d = datagrams[count];
    WireWriter w(std::span<uint8_t>(d.bytes.data(), kMaxPacketSize));
    struct Placed { SpaceIndex space; size_t start, pnOffset, lengthOffset, end; uint64_t pn; };
    Placed placed[2];
    size_t n = 0;
    bool carriesInitial = false;
    for (SpaceIndex index : {kInitialSpace, kHandshakeSpace}) {
      if (!somethingToSend(index)) continue;
      const size_t limit = client_ ? kClientInitialDatagramSize : kMaxPacketSize;
      if (w.offset() >= limit) break;
      Placed p{index, w.offset(), 0, 0, 0, 0};
      const size_t used = buildPacket(index, w, limit - w.offset(), p.pnOffset, p.lengthOffset, p.pn);
      if (used == 0) break;
      p.end = w.offset();
      placed[n++] = p;
      carriesInitial = carriesInitial || index == kInitialSpace;
    }
    if (n == 0) break;
    // A client datagram with an Initial is padded to 1264 bytes inside its
    // last packet, as draft-18-era peers do.
    if (client_ && carriesInitial && w.offset() < kClientInitialDatagramSize) {
      Placed& last = placed[n - 1];
      const size_t pad = kClientInitialDatagramSize - w.offset();
      const size_t tag = spaces_[last.space].tx->tagSize();
      // The padding goes before the tag's room, which stays at the end.
      std::fill(d.bytes.begin() + static_cast<long>(last.end - tag), d.bytes.begin() + static_cast<long>(last.end + pad), 0);
      w.zeros(pad);
      last.end = w.offset();
    }
    for (size_t i = 0; i < n; ++i) {
      Placed& p = placed[i];
      if (!patchLongHeaderLength(std::span(d.bytes.data(), p.end), p.lengthOffset, p.end - p.pnOffset)) {
        return fail(vutil::kErrQuicNoRoom);
      }
      const std::span<uint8_t> packet(d.bytes.data() + p.start, p.end - p.start);
      if (spaces_[p.space].tx->protect(packet, p.pnOffset - p.start, kPnLength, p.pn) < 0) {
        return fail(vutil::kErrQuicCrypto);
      }
    }
    d.length = w.offset();
    ++count;
  }
  return 0;
}

bool writeRetryFor(const DecodedPacket& initial, const ConnectionId& newScid, ByteView token, Datagram& out) {
  WireWriter w(std::span<uint8_t>(out.bytes.data(), kMaxPacketSize));
  if (!writeRetry(w, kQuicVersionDraft18, initial.scid, newScid, initial.dcid, token)) return false;
  out.length = w.offset();
  return true;
}

}  // namespace vnet::quic
