// What the punch suites share: a protocol shaped like the STUN versions
// (JSON signalling bodies of its own, the punch base underneath), a device
// socket that punches back with plain sockets and reports the TTL every
// datagram arrived with, and a UPnP mapper the test holds and releases.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/aio/manager.h"
#include "net/p2p/stun/stun_protocol.h"
#include "platform/signals.h"
#include "tests/support/relay_gateway_script.h"
#include "tests/support/test_support.h"

namespace vnet::p2p::test {

inline constexpr const char* kSyn = "SYN:sid-4711";

// A version-shaped protocol: its signalling answers carry the peer's
// addresses as plain JSON, and a successful punch finishes the phase.
class TestStun : public StunProtocol {
 public:
  using StunProtocol::ChangeStage;
  using StunProtocol::InitPunchContexts;
  using StunProtocol::StunVar;

  vutil::Result<int32_t> Send(const uint8_t*, int32_t length) override { return vutil::Result<int32_t>::Ok(length); }
  void SetReadTimeout(int64_t) override {}
  void GetResponseHeaders(P2PHeaderMap&) override {}
  StepCode StepConnecting() override { return std::nullopt; }
  StepCode StepConnected() override { return std::nullopt; }
  StepCode StepStopping() override { return std::nullopt; }
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer>) override {}
  StepCode StepSendStreamHeader() override { return std::nullopt; }

  // Records every answer; a punch finishes the phase, as a version's
  // carrier start would.
  int32_t OnPunchPacket(const PunchRecvMsg& message) override {
    const int32_t result = StunProtocol::OnPunchPacket(message);
    punchResults.push_back(result);
    if (result == kPunchedOnBase || result == kPunchedOnFixed) ChangeStage(kStageFinish);
    return result;
  }

  std::string punchReadyBody = R"({"is_punch_ready":{}})";
  std::vector<int32_t> punchResults;

 protected:
  std::string BuildRequestP2P() override { return R"({"request_p2p":{}})"; }
  StepCode ReadRequestP2PAnswer(const std::string& body) override { return ReadPeer(body); }
  std::string BuildIsP2PReady() override { return R"({"is_p2p_ready":{}})"; }
  StepCode ReadIsP2PReadyAnswer(const std::string& body) override { return ReadPeer(body); }
  std::string BuildIsPunchReady() override { return punchReadyBody; }
  StepCode ReadIsPunchReadyAnswer(const std::string& body) override { return ReadPeer(body); }

 private:
  // {"is_ready":0|1, "pub_ip", "pub_port", "pri_ip", "pri_port", "nat_type"}.
  StepCode ReadPeer(const std::string& body) {
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object() || !reply.contains("is_ready") || !reply["is_ready"].is_number_integer()) {
      return kErrP2PReplyNotJson;
    }
    auto var = StunVar();
    var->isReady = reply["is_ready"].get<int>() != 0;
    if (reply.contains("pub_ip") && reply["pub_ip"].is_string()) var->peerPublicIp = reply["pub_ip"];
    if (reply.contains("pub_port") && reply["pub_port"].is_number_integer()) var->peerPublicPort = reply["pub_port"];
    if (reply.contains("pri_ip") && reply["pri_ip"].is_string()) var->peerPrivateIp = reply["pri_ip"];
    if (reply.contains("pri_port") && reply["pri_port"].is_number_integer()) var->peerPrivatePort = reply["pri_port"];
    if (reply.contains("nat_type") && reply["nat_type"].is_number_integer()) var->peerNatType = reply["nat_type"];
    return std::nullopt;
  }
};

// One datagram as the device saw it.
struct Seen {
  std::string payload;
  std::string sourceIp;
  int sourcePort = -1;
  int ttl = -1;
};

// The device's end: a plain UDP socket on a loopback address that records
// the TTL of what it receives.
class PunchPeer {
 public:
  explicit PunchPeer(const std::string& ip = "127.0.0.1", int port = 0) : ip_(ip) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PunchPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  PunchPeer(const PunchPeer&) = delete;
  PunchPeer& operator=(const PunchPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  const std::string& ip() const { return ip_; }

  bool SendTo(const std::string& payload, const std::string& ip, int port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
           static_cast<ssize_t>(payload.size());
  }

  // Everything that arrives within timeoutMs of real time after the last
  // datagram (a schedule pass is a burst).
  std::vector<Seen> Drain(int timeoutMs = 200) {
    std::vector<Seen> seen;
    pollfd entry{fd_, POLLIN, 0};
    while (::poll(&entry, 1, timeoutMs) > 0) {
      char buffer[2048];
      char control[128];
      sockaddr_in from{};
      iovec vector{buffer, sizeof(buffer)};
      msghdr header{};
      header.msg_name = &from;
      header.msg_namelen = sizeof(from);
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof(control);
      const ssize_t got = ::recvmsg(fd_, &header, 0);
      if (got < 0) break;
      Seen one;
      one.payload.assign(buffer, static_cast<size_t>(got));
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      one.sourceIp = text;
      one.sourcePort = ntohs(from.sin_port);
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          int ttl = 0;
          std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
          one.ttl = ttl;
        }
      }
      seen.push_back(std::move(one));
    }
    return seen;
  }

 private:
  std::string ip_;
  int fd_ = -1;
  int port_ = 0;
};

inline int countOf(const std::vector<Seen>& seen, const std::string& payload) {
  int count = 0;
  for (const Seen& one : seen) count += one.payload == payload ? 1 : 0;
  return count;
}

// A UDP socket of the app's own, bound to ip:0, for the block's socketFd.
inline int boundUdpSocket(const std::string& ip, int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// A mapper whose AddPort waits until the test releases it; it outlives
// the protocol (the mapping thread holds it).
class HeldMapper : public PunchPortMapper {
 public:
  explicit HeldMapper(std::string external = "198.51.100.7", int64_t result = 40001)
      : external_(std::move(external)), result_(result) {}
  std::string ExternalIp() override { return external_; }
  int64_t AddPort(uint32_t internalPort, uint32_t externalPort) override {
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    const bool sigpipeBlocked = vutil::platform::isSigpipeBlockedOnThisThread();
    std::unique_lock<std::mutex> lock(mutex_);
    threadName_ = name;
    sigpipeBlocked_ = sigpipeBlocked;
    calls_.push_back({internalPort, externalPort});
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return result_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Real time bounds the wait only so that a lost call fails the test.
  bool WaitCalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !calls_.empty(); });
  }
  std::pair<uint32_t, uint32_t> FirstCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty() ? std::pair<uint32_t, uint32_t>{0, 0} : calls_.front();
  }
  // The name of the thread AddPort ran on, and whether it had SIGPIPE blocked.
  std::pair<std::string, bool> CallingThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {threadName_, sigpipeBlocked_};
  }

 private:
  std::string external_;
  int64_t result_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, uint32_t>> calls_;
  std::string threadName_;
  bool sigpipeBlocked_ = false;
  bool released_ = false;
};

// A protocol set up for the punch phase against a peer: the block holds a
// socket of 127.0.0.1, the peer's WAN address is the peer socket, its LAN
// address a socket on another loopback address that never answers.
struct PunchRig {
  explicit PunchRig(const PunchPeer& peer, bool cooperation = false) {
    // The LAN port is held, not merely unused: a prediction socket (any
    // rig's, bound on every address) would otherwise be free to take it,
    // answer the SYNs sent there and win the punch from the base socket.
    for (int attempt = 0; attempt < 8 && (!peerLan->ok() || peerLan->port() == peer.port()); ++attempt) {
      peerLan = std::make_unique<PunchPeer>("127.0.0.9");  // not the WAN port
    }
    vnet::aio::createAioManagers();
    params = std::make_shared<P2PParams>();
    params->pipeId = 9;
    params->punchCooperation = cooperation;
    protocol = std::make_shared<TestStun>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), gateway.ServerInfo("token"));
    var = protocol->StunVar();
    var->synPayload = kSyn;
    int port = 0;
    var->socketFd.Reset(boundUdpSocket("127.0.0.1", &port));
    var->localPrivateIp = "127.0.0.1";
    var->localPrivatePort = port;
    var->localPublicIp = "203.0.113.10";
    var->localPublicPort = port == 65535 ? port - 1 : port + 1;  // not the LAN port: no second socket
    var->peerPublicIp = peer.ip();
    var->peerPublicPort = peer.port();
    var->peerPrivateIp = peerLan->ip();
    var->peerPrivatePort = peerLan->port();
  }

  // Steps the punch until pred holds, waiting (real time, bounded) for
  // datagrams still on their way into the queue.
  bool StepUntil(const std::function<bool()>& pred) {
    return zeltest::waitFor([&] {
      protocol->StepPunch();
      return pred();
    });
  }
  bool WaitQueued() {
    return zeltest::waitFor([&] { return protocol->QueuedMessages() > 0; });
  }

  std::unique_ptr<PunchPeer> peerLan = std::make_unique<PunchPeer>("127.0.0.9");
  zeltest::RelayGateway gateway;
  std::shared_ptr<P2PParams> params;
  std::shared_ptr<TestStun> protocol;
  std::shared_ptr<StunProtocolVar> var;
};

}  // namespace vnet::p2p::test
