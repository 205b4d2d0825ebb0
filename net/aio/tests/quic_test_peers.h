// The engine's server role as a real peer of QUICClient: its own loopback
// UDP socket and thread, accepting the first Initial and then echoing what
// the stream carries (or, as a test asks, keeping it, staying silent, or
// ending the connection its way, or serving numbered bytes as a device
// does once the client has spoken, or bridging the stream to a sink and
// writing what it is given back, as a device in front of its session).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/build_config.h"
#include "net/quic/quic_connection.h"
#include "net/quic/tests/quic_peers.h"

namespace vnet::aio::quictest {

class QuicServerPeer {
 public:
  // kHttp answers one request (up to its blank line) with httpAnswer.
  // kNumbered keeps what it receives and, once the stream is open, sends
  // the bytes i % 251 for i below the count given to ServeNumbered.
  // kBridge (set by Bridge) hands what it receives to the sink and sends
  // what Write queued.
  enum class Mode { kEcho, kKeep, kAckOnly, kHttp, kNumbered, kBridge };
  std::string httpAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

  // On a loopback socket of its own, or on socket (taken over) when given.
  explicit QuicServerPeer(Mode mode = Mode::kEcho, int socket = -1) : mode_(mode), fd_(socket) {
    sockaddr_in a{};
    if (fd_ < 0) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    context_.certificates = {identity_.certificate};
    context_.signingKey = identity_.key;
    for (size_t i = 0; i < resetToken_.size(); ++i) resetToken_[i] = static_cast<uint8_t>(0x5a ^ i);
    context_.statelessResetToken = resetToken_;
    thread_ = std::thread([this] { Run(); });
  }
  ~QuicServerPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  // Drops everything both ways from now on.
  void SetSilent(bool on) { silent_ = on; }
  void SetMode(Mode mode) { mode_ = mode; }
  void ServeNumbered(size_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    numberedTotal_ = total;
    mode_ = Mode::kNumbered;
  }
  // From now on the stream's bytes go to sink, on the peer's thread (with
  // its lock held: the sink must not call back into the peer).
  void Bridge(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    mode_ = Mode::kBridge;
  }
  // Bytes towards the client, sent from the peer's thread in order.
  void Write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_ += bytes;
  }
  // The handshake with the client completed (and stays so once the
  // connection closed).
  bool Handshaken() const { return handshaken_.load(); }
  // The next pass sends CONNECTION_CLOSE, or a stateless reset.
  void CloseWith(uint16_t error, bool application) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeDue_ = true;
    closeError_ = error;
    closeApplication_ = application;
  }
  void ResetStatelessly() { resetDue_ = true; }
  size_t Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }
  int Keepalives() const { return keepalives_.load(); }
  // SHA-256 of every byte echoed so far.
  quic::Bytes EchoedDigest() {
    std::lock_guard<std::mutex> lock(mutex_);
    quic::Bytes digest(quic::Sha256::kDigestSize);
    echoHash_.final(digest.data(), quic::Sha256::Final::kSnapshot);
    return digest;
  }
  size_t Echoed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return echoed_;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Sends raw bytes from the server's socket to the client's last address.
  void SendRaw(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (havePeer_) sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  }

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const bool readable = poll(&p, 1, 5) > 0;
      std::lock_guard<std::mutex> lock(mutex_);
      if (readable) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0 && !silent_) {
          peer_ = from;
          havePeer_ = true;
          OnDatagram(quic::ByteView(buf, static_cast<size_t>(n)));
        }
      }
      if (!connection_ || silent_) continue;
      if (connection_->handshakeComplete()) handshaken_ = true;
      // Ends wait for the handshake to finish here too: a close needs the
      // 1-RTT keys.
      if (connection_->handshakeComplete() && resetDue_.exchange(false)) {
        quic::Datagram d;
        if (quic::writeStatelessReset(resetToken_, quic::opensslRandomBytes, d)) SendOut(d);
        connection_.reset();
        continue;
      }
      if (closeDue_ && connection_->handshakeComplete()) {
        closeDue_ = false;
        connection_->close(closeError_, closeApplication_);
      }
      if (connection_->streamOpen()) {
        const quic::ByteView r = connection_->streamReadable();
        if (mode_ == Mode::kEcho && connection_->streamEgressBuffered() < (1u << 20)) {
          connection_->streamWrite(r);
          echoHash_.update(r);
          received_.append(reinterpret_cast<const char*>(r.data()), r.size());
          echoed_ += r.size();
          connection_->streamConsume(r.size());
        } else if (mode_ == Mode::kHttp) {
          received_.append(reinterpret_cast<const char*>(r.data()), r.size());
          connection_->streamConsume(r.size());
          if (!answered_ && received_.find("\r\n\r\n") != std::string::npos) {
            answered_ = true;
            connection_->streamWrite(
                quic::ByteView(reinterpret_cast<const uint8_t*>(httpAnswer.data()), httpAnswer.size()));
          }
        } else if (mode_ == Mode::kNumbered) {
          received_.append(reinterpret_cast<const char*>(r.data()), r.size());
          connection_->streamConsume(r.size());
          uint8_t chunk[4096];
          while (served_ < numberedTotal_ && connection_->streamEgressBuffered() < (1u << 20)) {
            const size_t n = std::min(sizeof chunk, numberedTotal_ - served_);
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((served_ + i) % 251);
            if (connection_->streamWrite(quic::ByteView(chunk, n)) != 0) break;
            served_ += n;
          }
        } else if (mode_ == Mode::kBridge) {
          if (!r.empty()) sink_(std::string(reinterpret_cast<const char*>(r.data()), r.size()));
          connection_->streamConsume(r.size());
          if (!outbox_.empty() && connection_->streamEgressBuffered() < (1u << 20) &&
              connection_->streamWrite(
                  quic::ByteView(reinterpret_cast<const uint8_t*>(outbox_.data()), outbox_.size())) == 0) {
            outbox_.clear();
          }
        } else if (mode_ == Mode::kAckOnly) {
          received_.append(reinterpret_cast<const char*>(r.data()), r.size());
          connection_->streamConsume(r.size());
        }
        kept_ = connection_->streamReadable().size();
      }
      quic::Datagram out[16];
      size_t count = 16;
      connection_->send(out, count);
      for (size_t i = 0; i < count; ++i) SendOut(out[i]);
      // The keepalive a QUICClient on the far side would send.
      const auto now = std::chrono::steady_clock::now();
      if (count > 0) lastSend_ = now;
      if (now - lastSend_ > std::chrono::milliseconds(1000)) {
        const uint8_t zero = 0;
        sendto(fd_, &zero, 1, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
        lastSend_ = now;
      }
    }
  }

  void OnDatagram(quic::ByteView datagram) {
    if (datagram.size() == 1 && datagram[0] == 0) {
      ++keepalives_;
      return;
    }
    if (!connection_) {
      quic::DecodedPacket packet;
      if (quic::decodePacket(datagram, quic::QuicConnection::kCidLength, packet) <= 0) return;
      if (quic::QuicConnection::accept(context_, packet, nullptr, connection_) != 0) return;
    }
    connection_->receiveDatagram(datagram);
  }

  void SendOut(const quic::Datagram& d) {
    sendto(fd_, d.bytes.data(), d.length, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  }

  std::atomic<Mode> mode_;
  int fd_ = -1;
  int port_ = 0;
  quic::testing::ServerIdentity identity_;
  quic::QuicContext context_;
  std::array<uint8_t, 16> resetToken_{};
  std::unique_ptr<quic::QuicConnection> connection_;
  std::mutex mutex_;
  sockaddr_in peer_{};
  bool havePeer_ = false;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> resetDue_{false};
  std::atomic<bool> handshaken_{false};
  bool closeDue_ = false;
  uint16_t closeError_ = 0;
  bool closeApplication_ = false;
  size_t kept_ = 0, echoed_ = 0;
  size_t numberedTotal_ = 0, served_ = 0;
  bool answered_ = false;
  std::atomic<int> keepalives_{0};
  std::chrono::steady_clock::time_point lastSend_ = std::chrono::steady_clock::now();
  std::string received_;
  std::function<void(const std::string&)> sink_;
  std::string outbox_;
  quic::Sha256 echoHash_;
  std::thread thread_;
};

}  // namespace vnet::aio::quictest
