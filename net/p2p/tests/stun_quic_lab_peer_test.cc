// Punch version 2.0 end to end through two emulated NATs (app - natA - wan
// - natB - dev, both routers port-restricted cones, stund in wan): the
// protocol learns its WAN address from stund and punches to a device in
// dev; the device, once punched, runs the engine's server role on its
// punched socket and serves numbered bytes, which must reach the pipe
// buffer in order over QUIC on the winning path.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/build_config.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/p2p/punch_packet.h"
#include "net/p2p/stun_ver2_0_protocol.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "tests/support/nat_lab_punch.h"

namespace vnet::p2p::test {
namespace {

using vnet::aio::quictest::QuicServerPeer;
using zeltest::PunchLab;

constexpr size_t kStreamBytes = 200000;
constexpr int32_t kConeNat = 6;

// The device's punch: SYNs to the app's WAN address every 100 ms, an ACK
// for each SYN it gets; once it has answered a SYN and got the app's ACK
// the socket is the device's QUIC server's.
class PunchingDevice {
 public:
  explicit PunchingDevice(PunchLab& lab) {
    lab.chain().RunIn(PunchLab::kDev, [&] { fd_ = boundUdpSocket(lab.DevAddress(), &port_); });
  }
  ~PunchingDevice() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }

  void Start(const std::string& appIp, int appPort) {
    thread_ = std::thread([this, appIp, appPort] {
      const std::string ack = makePunchAck(kSyn);
      auto lastSyn = std::chrono::steady_clock::now() - std::chrono::seconds(1);
      char buffer[2048];
      bool answered = false;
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
        if (datagram == kSyn) {
          ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&source), length);
          answered = true;
        } else if (datagram == ack) {
          acknowledged = true;
        }
        // Either side may see the other's SYN first: the app succeeds on
        // our ACK, so the socket is handed on only once both went through.
        if (answered && acknowledged) {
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
  // The punched socket, for the server; the device no longer reads it.
  int TakeSocket() {
    Stop();
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int port() const { return port_; }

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
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> punched_{false};
};

class LabCarrier : public StunVer2_0Protocol {
 public:
  using StunVer2_0Protocol::StunVar;
};

TEST(StunQuicLabTest, Version2_0CarriesTheDevicesBytesOverQuicThroughTwoCones) {
  vnet::aio::createAioManagers();
  vutil::ScopedBuildConfigOverride config{quic::testing::configWithX962()};
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted), "");
  PunchingDevice device(lab);
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(385024);
  std::unique_ptr<QuicServerPeer> server;
  std::shared_ptr<LabCarrier> protocol;
  StepCode address = kStepAgain;
  StepCode punch = kStepAgain;
  bool arrived = false;
  // Every socket of the protocol is made in app.
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 31;
    params->versionCode = 4;
    params->connectTimeoutMs = 5000;
    auto info = std::make_shared<P2PServerInfo>();
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    protocol = std::make_shared<LabCarrier>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    auto var = protocol->StunVar();
    var->synPayload = kSyn;
    var->localNatType = kConeNat;
    int port = 0;
    var->socketFd.Reset(boundUdpSocket(lab.AppAddress(), &port));
    zeltest::waitFor([&] {
      address = protocol->StepGetAddress();
      return address != StepCode(kStepAgain);
    }, 20000);
    if (address != std::nullopt) return;
    device.Start(var->localPublicIp, var->localPublicPort);
    // The addresses the signalling would have brought: a cone keeps the
    // device's port on natB's address.
    var->peerPublicIp = lab.NatBPublic();
    var->peerPublicPort = device.port();
    var->peerPrivateIp = lab.DevAddress();
    var->peerPrivatePort = device.port();
    var->peerNatType = kConeNat;
    protocol->ResetStage(false);
    zeltest::waitFor([&] {
      punch = protocol->StepPunch();
      if (!server && device.punched()) {
        server = std::make_unique<QuicServerPeer>(QuicServerPeer::Mode::kKeep, device.TakeSocket());
        server->ServeNumbered(kStreamBytes);
      }
      return punch != StepCode(kStepAgain);
    }, 20000);
    if (punch != std::nullopt) return;
    // A reused 2.0 pipe sends no header; the device speaks once we have.
    EXPECT_FALSE(protocol->StepSendStreamHeader().has_value());
    protocol->SetReceiveBuffer(buffer);
    const std::string command = "GET-STREAM 31";
    EXPECT_TRUE(
        protocol->Send(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int32_t>(command.size())).ok());
    arrived = holdsNumberedBytes(*buffer, kStreamBytes, 20000);
  }));
  ASSERT_EQ(address, std::nullopt);
  ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
  ASSERT_TRUE(server);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(server->Received(), "GET-STREAM 31");
  EXPECT_EQ(protocol->StunVar()->baseOutputIp, lab.NatBPublic());
  EXPECT_EQ(protocol->StunVar()->socketFd.Get(), -1);  // QUIC holds the punched descriptor
  protocol.reset();
  server.reset();
}

}  // namespace
}  // namespace vnet::p2p::test
