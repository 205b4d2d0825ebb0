// The engine's client and server role joined in process by a lossy link:
// datagrams are dropped, held back (reordered) and delayed by a fixed time
// under a manual clock, so loss detection, probe time-outs and credit run
// as they would over a real path, without sleeping.
#pragma once

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "foundation/clock.h"
#include "net/quic/quic_connection.h"
#include "net/quic/tests/quic_peers.h"

namespace vnet::quic::testing {

struct LinkShape {
  double loss = 0;      // share of datagrams dropped, each way
  double reorder = 0;   // share held back behind the next one
  int64_t delayMs = 5;  // one way
  uint32_t seed = 1;
};

class EnginePair {
 public:
  explicit EnginePair(vutil::ManualClock& clock, LinkShape shape = {}, QuicContext serverContext = {})
      : clock_(clock), shape_(shape), random_(shape.seed), serverContext_(std::move(serverContext)) {
    serverContext_.certificates = {identity_.certificate};
    serverContext_.signingKey = identity_.key;
    QuicConnection::connect(QuicContext{}, QuicConnection::kServerName, client_);
  }

  QuicConnection& client() { return *client_; }
  QuicConnection* server() { return server_.get(); }
  // Set before the server exists: installed as it is accepted.
  QuicCallbacks serverCallbacks;

  // One step: both ends send what is due, the link moves, the clock moves
  // on to the next arrival or timer. false once nothing is left to happen
  // within horizonMs.
  bool step(int64_t horizonMs = INT64_MAX) {
    sendFrom(*client_, true);
    if (server_) sendFrom(*server_, false);
    int64_t next = INT64_MAX;
    for (const auto& in : inFlight_) next = std::min(next, in.arrivalMs);
    next = std::min(next, client_->nextTimeoutMs());
    if (server_) next = std::min(next, server_->nextTimeoutMs());
    const int64_t now = vutil::steadyClockMs();
    if (next == INT64_MAX || next - now > horizonMs) return false;
    if (next > now) clock_.AdvanceMs(next - now);
    deliverDue();
    return true;
  }
  // Steps until done() holds or limit steps passed; returns done(). Time
  // moves at most a second per step, so that a user who reads slowly is
  // not overtaken by the idle time-out.
  template <typename Done>
  bool runUntil(Done done, int limit = 200000) {
    for (int i = 0; i < limit && !done(); ++i) {
      if (!step(1000)) clock_.AdvanceMs(1000);
    }
    return done();
  }
  bool connect() {
    return runUntil([&] { return client_->handshakeComplete() && server_ && server_->handshakeComplete(); });
  }
  size_t datagramsSent(bool fromClient) const { return fromClient ? sentByClient_ : sentByServer_; }
  size_t largestBatch() const { return largestBatch_; }
  size_t dropped() const { return dropped_; }
  // Drops everything from now on (a silent peer) or lets it pass again.
  void cut(bool on) { cut_ = on; }
  // Puts a datagram of the server's on the way to the client.
  void injectToClient(const Datagram& d) { inFlight_.push_back({vutil::steadyClockMs(), false, d}); }

 private:
  struct InFlight {
    int64_t arrivalMs;
    bool toServer;
    Datagram datagram;
  };

  void sendFrom(QuicConnection& c, bool fromClient) {
    Datagram out[16];
    size_t count = 16;
    if (c.send(out, count) != 0 && count == 0) return;
    largestBatch_ = std::max(largestBatch_, count);
    (fromClient ? sentByClient_ : sentByServer_) += count;
    std::uniform_real_distribution<double> chance(0, 1);
    for (size_t i = 0; i < count; ++i) {
      if (cut_ || chance(random_) < shape_.loss) {
        ++dropped_;
        continue;
      }
      int64_t arrival = vutil::steadyClockMs() + shape_.delayMs;
      if (chance(random_) < shape_.reorder) arrival += 1;  // behind what follows
      inFlight_.push_back({arrival, fromClient, out[i]});
    }
  }

  void deliverDue() {
    const int64_t now = vutil::steadyClockMs();
    std::stable_sort(inFlight_.begin(), inFlight_.end(),
                     [](const InFlight& a, const InFlight& b) { return a.arrivalMs < b.arrivalMs; });
    while (!inFlight_.empty() && inFlight_.front().arrivalMs <= now) {
      InFlight in = inFlight_.front();
      inFlight_.pop_front();
      if (!in.toServer) {
        client_->receiveDatagram(in.datagram.view());
        continue;
      }
      if (!server_) {
        DecodedPacket packet;
        if (decodePacket(in.datagram.view(), QuicConnection::kCidLength, packet) <= 0) continue;
        if (QuicConnection::accept(serverContext_, packet, nullptr, server_) != 0) continue;
        server_->setCallbacks(serverCallbacks);
      }
      server_->receiveDatagram(in.datagram.view());
    }
  }

  vutil::ManualClock& clock_;
  LinkShape shape_;
  std::mt19937 random_;
  ServerIdentity identity_;
  QuicContext serverContext_;
  std::unique_ptr<QuicConnection> client_;
  std::unique_ptr<QuicConnection> server_;
  std::deque<InFlight> inFlight_;
  size_t sentByClient_ = 0, sentByServer_ = 0, largestBatch_ = 0, dropped_ = 0;
  bool cut_ = false;
};

}  // namespace vnet::quic::testing
