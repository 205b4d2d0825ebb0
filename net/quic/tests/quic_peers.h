// The two ends of a test connection, the engine's client and its server
// role, and the ways datagrams travel between them: an in-memory pair or
// plain loopback UDP sockets. A hook sees every datagram (for captures and
// for tampering).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "net/quic/quic_connection.h"

namespace vnet::quic::testing {

// M, G, P and Q of the tests' own: every power overflows, so both ends
// agree (the secret is 2^63 mod M), as with real firmware values.
inline vutil::BuildConfig configWithX962(const char* p = "3000", const char* q = "7000") {
  vutil::BuildConfig config = vutil::buildConfig();
  config.quicX962M = "4294967291";
  config.quicX962G = "5";
  config.quicX962P = p;
  config.quicX962Q = q;
  return config;
}

// A P-256 key and a self-signed certificate for the server role, made at
// test time.
struct ServerIdentity {
  EVP_PKEY* key = nullptr;
  Bytes certificate;

  ServerIdentity() {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("quicly_host"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n > 0) certificate.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
  }
  ~ServerIdentity() { EVP_PKEY_free(key); }
};

// The server role in process: accepts the first Initial (after one Retry
// when asked to) and answers whatever arrives.
class ServerRole {
 public:
  ServerRole(QuicContext context, bool withRetry) : context_(std::move(context)), withRetry_(withRetry) {}

  // Feeds one datagram, appending the server's answers to replies.
  void onDatagram(ByteView datagram, std::vector<Datagram>& replies) {
    ByteView rest = datagram;
    while (!rest.empty()) {
      DecodedPacket packet;
      const int32_t used = decodePacket(rest, QuicConnection::kCidLength, packet);
      if (used <= 0) break;
      rest = rest.subspan(static_cast<size_t>(used));
      if (!connection_) {
        if (packet.type != PacketType::kInitial) continue;
        if (withRetry_ && packet.token.empty()) {
          retryScid_ = ConnectionId::of(Bytes{7, 7, 7, 7, 7, 7, 7, 7});
          Datagram retry;
          if (writeRetryFor(packet, retryScid_, token_, retry)) replies.push_back(retry);
          originalDcid_ = packet.dcid;
          ++retriesSent_;
          continue;
        }
        // Address validation: after a Retry only our token is accepted.
        if (withRetry_ && Bytes(packet.token.begin(), packet.token.end()) != token_) continue;
        acceptResult_ = QuicConnection::accept(context_, packet, withRetry_ ? &originalDcid_ : nullptr, connection_);
        if (acceptResult_ != 0) return;
      }
      lastReceive_ = connection_->receive(packet);
    }
    if (!connection_) return;
    Datagram out[16];
    size_t count = 16;
    if (connection_->send(out, count) == 0) replies.insert(replies.end(), out, out + count);
  }

  QuicConnection* connection() { return connection_.get(); }
  int32_t acceptResult() const { return acceptResult_; }
  int retriesSent() const { return retriesSent_; }

 private:
  QuicContext context_;
  bool withRetry_;
  Bytes token_ = {0x74, 0x6f, 0x6b, 0x65, 0x6e};
  ConnectionId retryScid_;
  ConnectionId originalDcid_;
  std::unique_ptr<QuicConnection> connection_;
  int32_t acceptResult_ = 0;
  int32_t lastReceive_ = 0;
  int retriesSent_ = 0;
};

inline void clientReceive(QuicConnection& client, ByteView datagram) {
  ByteView rest = datagram;
  while (!rest.empty()) {
    DecodedPacket packet;
    const int32_t used = decodePacket(rest, QuicConnection::kCidLength, packet);
    if (used <= 0) break;
    client.receive(packet);
    rest = rest.subspan(static_cast<size_t>(used));
  }
}

// hook(datagram, fromClient) may change the datagram before it travels.
using DatagramHook = std::function<void(Datagram&, bool fromClient)>;

// The in-memory datagram pair: datagrams move in turn until both ends are
// done, either fails, or nothing moves any more.
inline void runInMemory(QuicConnection& client, ServerRole& server, const DatagramHook& hook = {}) {
  for (int round = 0; round < 20; ++round) {
    Datagram out[16];
    size_t count = 16;
    if (client.send(out, count) != 0) return;
    std::vector<Datagram> replies;
    for (size_t i = 0; i < count; ++i) {
      if (hook) hook(out[i], true);
      server.onDatagram(out[i].view(), replies);
    }
    for (Datagram& d : replies) {
      if (hook) hook(d, false);
      clientReceive(client, d.view());
    }
    if (count == 0 && replies.empty()) return;
  }
}

// Plain loopback UDP sockets: each end has its own socket and the
// datagrams go through the kernel.
class LoopbackPair {
 public:
  LoopbackPair() {
    for (int i = 0; i < 2; ++i) {
      fds_[i] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof(a));
      socklen_t len = sizeof(addrs_[i]);
      getsockname(fds_[i], reinterpret_cast<sockaddr*>(&addrs_[i]), &len);
    }
  }
  ~LoopbackPair() {
    for (int fd : fds_) close(fd);
  }
  bool ok() const { return fds_[0] >= 0 && fds_[1] >= 0 && addrs_[0].sin_port != 0 && addrs_[1].sin_port != 0; }

  void sendFrom(int side, const Datagram& d) {
    sendto(fds_[side], d.bytes.data(), d.length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addrs_[1 - side]),
           sizeof(sockaddr_in));
  }
  // Every datagram waiting at side, waiting up to timeoutMs for the first.
  std::vector<Datagram> receiveAt(int side, int timeoutMs) {
    std::vector<Datagram> got;
    pollfd p{fds_[side], POLLIN, 0};
    while (poll(&p, 1, got.empty() ? timeoutMs : 0) > 0) {
      Datagram d;
      const ssize_t n = recv(fds_[side], d.bytes.data(), d.bytes.size(), 0);
      if (n <= 0) break;
      d.length = static_cast<size_t>(n);
      got.push_back(d);
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
  sockaddr_in addrs_[2] = {};
};

inline void runOverLoopback(QuicConnection& client, ServerRole& server, LoopbackPair& pair) {
  for (int round = 0; round < 20; ++round) {
    Datagram out[16];
    size_t count = 16;
    if (client.send(out, count) != 0) return;
    for (size_t i = 0; i < count; ++i) pair.sendFrom(0, out[i]);
    std::vector<Datagram> replies;
    for (const Datagram& d : pair.receiveAt(1, count > 0 ? 2000 : 0)) server.onDatagram(d.view(), replies);
    for (const Datagram& d : replies) pair.sendFrom(1, d);
    for (const Datagram& d : pair.receiveAt(0, replies.empty() ? 0 : 2000)) clientReceive(client, d.view());
    if (count == 0 && replies.empty()) return;
  }
}

// Writes datagrams as raw IPv4/UDP records of a pcap file (link type 101),
// client at 127.0.0.1:40000, server at 127.0.0.1:40001.
class PcapWriter {
 public:
  explicit PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    const uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    if (file_ != nullptr) std::fwrite(header, 1, 24, file_);
  }
  ~PcapWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void write(const Datagram& d, bool fromClient) {
    if (file_ == nullptr) return;
    uint8_t ip[28] = {0x45, 0};
    const size_t total = 28 + d.length;
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 17;
    const uint8_t loop[4] = {127, 0, 0, 1};
    std::copy(loop, loop + 4, ip + 12);
    std::copy(loop, loop + 4, ip + 16);
    const uint16_t sport = fromClient ? 40000 : 40001, dport = fromClient ? 40001 : 40000;
    ip[20] = static_cast<uint8_t>(sport >> 8);
    ip[21] = static_cast<uint8_t>(sport);
    ip[22] = static_cast<uint8_t>(dport >> 8);
    ip[23] = static_cast<uint8_t>(dport);
    ip[24] = static_cast<uint8_t>((8 + d.length) >> 8);
    ip[25] = static_cast<uint8_t>(8 + d.length);
    const uint32_t record[] = {static_cast<uint32_t>(++count_), 0, static_cast<uint32_t>(total),
                               static_cast<uint32_t>(total)};
    std::fwrite(record, 1, 16, file_);
    std::fwrite(ip, 1, 28, file_);
    std::fwrite(d.bytes.data(), 1, d.length, file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  int count_ = 0;
};

}  // namespace vnet::quic::testing
