// The device's side of a punch through the NAT lab (tests/support/
// nat_lab_punch.h): SYNs from its socket in dev to the app's WAN address,
// ACKs for the app's SYNs, and the socket handed on once the app's ACK came,
// for the carrier the device then runs on it (UDT or QUIC).
//
// Threads: the punch runs on a thread of its own; Start, TakeSocket and
// the destructor are the owner's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/p2p/p2p_protocol.h"
#include "net/p2p/stun/punch_packet.h"
#include "net/p2p/stun/stun_protocol.h"
#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/nat_lab_punch.h"

namespace vnet::p2p::test {

// The device's punch: SYNs to the app's WAN address every 100 ms, an ACK
// for each SYN it gets and three for the first ACK; once the app's ACK came
// the socket is the device's carrier's.
class PunchingDevice {
 public:
  explicit PunchingDevice(zeltest::PunchLab& lab) {
    lab.chain().RunIn(zeltest::PunchLab::kDev, [&] { fd_ = boundUdpSocket(lab.DevAddress(), &port_); });
  }
  // On a port of the caller's choice (fd() is -1 when it was taken).
  PunchingDevice(zeltest::PunchLab& lab, int port) : port_(port) {
    lab.chain().RunIn(zeltest::PunchLab::kDev, [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, lab.DevAddress().c_str(), &address.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
  }
  int fd() const { return fd_; }
  // One empty datagram to ip:port before the punch: behind a cone that
  // opens the device's mapping, so that the app's first SYNs already get
  // in.
  void OpenMapping(const std::string& ip, int port) const { SendTo(std::string(), ip, port); }
  ~PunchingDevice() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }

  void Start(const std::string& appIp, int appPort) {
    thread_ = std::thread([this, appIp, appPort] {
      const std::string ack = makePunchAck(kSyn);
      auto lastSyn = std::chrono::steady_clock::now() - std::chrono::seconds(1);
      char buffer[2048];
      bool acknowledged = false;
      while (!stop_.load()) {
        if (std::chrono::steady_clock::now() - lastSyn > std::chrono::milliseconds(100)) {
          SendTo(kSyn, appIp, appPort);
          lastSyn = std::chrono::steady_clock::now();
        }
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        sockaddr_in source{};
        socklen_t length = sizeof(source);
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (got <= 0) continue;
        const std::string datagram(buffer, static_cast<size_t>(got));
        if (datagram != kSyn && datagram != ack) continue;
        // A device answers where it hears the app from: behind a NAT that
        // changes ports that is not the address the signalling brought.
        char ip[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &source.sin_addr, ip, sizeof(ip));
        {
          std::lock_guard<std::mutex> lock(mutex_);
          appIp_ = ip;
          appPort_ = ntohs(source.sin_port);
        }
        if (datagram == kSyn) {
          ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&source), length);
        } else {
          // An ACK is the punch's success, which sends three ACKs back: the
          // app's own success when its SYNs never got through (a device
          // behind a port-changing NAT) and a carrier that waits for the
          // client to speak first (QUIC) sends it nothing.
          for (int i = 0; i < 3 && !acknowledged; ++i) {
            ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&source), length);
          }
          acknowledged = true;
          acknowledged_ = true;
        }
        // The app's ACK is enough: our three ACKs for it make the app's
        // punch succeed, while waiting for one of its SYNs as well could
        // wait for ever, since the app's first SYNs reach natB before our
        // own has opened it (a loaded machine) and it sends none once it
        // has succeeded.
        if (acknowledged) {
          punched_ = true;
          return;
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool punched() const { return punched_.load(); }
  // The app acknowledged one of our SYNs: the path is open both ways, even
  // when the app's own SYNs never reached us (it turned to answering).
  bool acknowledged() const { return acknowledged_.load(); }
  // The punched socket, for the server; the device no longer reads it.
  int TakeSocket() {
    Stop();
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int port() const { return port_; }
  // Where the app's last SYN or ACK came from, once punched() or
  // acknowledged(): the app's mapping for this device, which a
  // port-changing NAT makes other than the one the STUN server saw.
  std::string appIp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appIp_;
  }
  int appPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appPort_;
  }

 private:
  void SendTo(const std::string& datagram, const std::string& ip, int port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string appIp_;  // the punch thread's writes, under mutex_
  int appPort_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> punched_{false};
  std::atomic<bool> acknowledged_{false};
};

// The NAT type both cones of the lab report.
inline constexpr int32_t kLabConeNat = 6;

// The parameters of a pipe through the lab: its id and version code and a
// 5 s connect; the test sets the rest before initThroughLab.
inline std::shared_ptr<P2PParams> labParams(int32_t pipeId, int32_t versionCode) {
  auto params = std::make_shared<P2PParams>();
  params->pipeId = static_cast<uint32_t>(pipeId);
  params->versionCode = versionCode;
  params->connectTimeoutMs = 5000;
  return params;
}

// Initialises protocol with params and the lab's stund as its STUN server.
inline void initThroughLab(zeltest::PunchLab& lab, P2PProtocol& protocol, std::shared_ptr<P2PParams> params) {
  auto info = std::make_shared<P2PServerInfo>();
  info->stunServerHost = lab.ServerAddress();
  info->stunServerPort = zeltest::PunchLab::kServerPort;
  protocol.Init(std::move(params), std::make_shared<P2PClientInfo>(), info);
}

// The address and punch steps of protocol (Init done) towards device, both
// cones: run it in app, where every socket of the protocol is made. The
// address step's end goes to *address; afterEachStep runs after every punch
// step (the device's carrier starts there once device.punched()). The
// punch's end, or kStepAgain when the address step failed.
template <typename AfterEachStep>
StepCode punchThroughLab(zeltest::PunchLab& lab, StunProtocol& protocol, StunProtocolVar& var, PunchingDevice& device,
                         StepCode* address, AfterEachStep afterEachStep) {
  var.synPayload = kSyn;
  var.localNatType = kLabConeNat;
  int port = 0;
  var.socketFd.Reset(boundUdpSocket(lab.AppAddress(), &port));
  zeltest::waitFor(
      [&] {
        *address = protocol.StepGetAddress();
        return *address != StepCode(kStepAgain);
      },
      20000);
  if (*address != std::nullopt) return kStepAgain;
  device.Start(var.localPublicIp, var.localPublicPort);
  // The addresses the signalling would have brought: a cone keeps the
  // device's port on natB's address.
  var.peerPublicIp = lab.NatBPublic();
  var.peerPublicPort = device.port();
  var.peerPrivateIp = lab.DevAddress();
  var.peerPrivatePort = device.port();
  var.peerNatType = kLabConeNat;
  protocol.ResetStage(false);
  StepCode punch = kStepAgain;
  zeltest::waitFor(
      [&] {
        punch = protocol.StepPunch();
        afterEachStep();
        return punch != StepCode(kStepAgain);
      },
      20000);
  return punch;
}

// The device vanishes without a word: natB lets no more UDP through, either
// way. True when nftables took the rule.
inline bool cutTheDevicesUdp(zeltest::PunchLab& lab) {
  return lab.chain().Nft(zeltest::PunchLab::kNatB,
                         "add table inet zel_gone; "
                         "add chain inet zel_gone cut { type filter hook forward priority -10; }; "
                         "add rule inet zel_gone cut meta l4proto udp drop");
}

// Steps a connected carrier (on the thread that runs the protocol) until
// it reports its break, for at most limitMs of real time: the code, and
// the time it took in *tookMs; kStepAgain when nothing came.
inline StepCode stepUntilBroken(P2PProtocol& protocol, int64_t limitMs, int64_t* tookMs) {
  const int64_t start = vutil::steadyClockMs();
  StepCode r = std::nullopt;
  while (vutil::steadyClockMs() - start < limitMs) {
    r = protocol.StepConnected();
    if (r) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *tookMs = vutil::steadyClockMs() - start;
  return r ? r : StepCode(kStepAgain);
}

// The break of a pipe whose far peer went silent: kErrPeerSilent once the
// read time-out ran from the last datagram heard (at most a keep-alive
// interval, 1 s, before the cut) and within budgetMs; printed with the
// carrier's name.
inline void expectSilentPeerBreak(const char* carrier, StepCode broken, int64_t tookMs, int64_t readTimeoutMs,
                                  int64_t budgetMs) {
  EXPECT_EQ(stepValue(broken), vutil::kErrPeerSilent);
  EXPECT_GE(tookMs, readTimeoutMs - 1100);
  EXPECT_LE(tookMs, budgetMs);
  std::printf(
      "[fault] %s far peer gone mid-stream: pipe broken with %d after %lld ms (read time-out %lld, budget "
      "%lld ms)\n",
      carrier, stepValue(broken), static_cast<long long>(tookMs), static_cast<long long>(readTimeoutMs),
      static_cast<long long>(budgetMs));
}

}  // namespace vnet::p2p::test
