// The address phase of the hole-punching base against the distribution's
// STUN servers on loopback: the WAN address from the binding, the LAN
// address from the socket or, for a socket on the any-address, from a TCP
// connection, and the STUN client's code when nothing answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/clock.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/stun_peers.h"

namespace vnet::p2p::test {
namespace {

// A TCP listener on 127.0.0.1 that accepts nothing itself (the kernel's
// backlog completes the handshake).
class TcpListener {
 public:
  // listening false: bound only, so a connection is refused.
  explicit TcpListener(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (listening) ::listen(fd_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TcpListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct AddressRig {
  AddressRig(const std::string& bindIp, int stunPort) {
    vnet::aio::createAioManagers();
    params = std::make_shared<P2PParams>();
    params->pipeId = 3;
    auto info = gateway.ServerInfo("token");
    info->stunServerHost = "127.0.0.1";
    info->stunServerPort = stunPort;
    protocol = std::make_shared<TestStun>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    var = protocol->StunVar();
    var->socketFd.Reset(boundUdpSocket(bindIp, &port));
  }
  // Real time bounds the run only so that a hang fails the test.
  StepCode Run() {
    StepCode code = kStepAgain;
    zeltest::waitFor([&] {
      code = protocol->StepGetAddress();
      return code != StepCode(kStepAgain);
    });
    return code;
  }

  zeltest::RelayGateway gateway;
  std::shared_ptr<P2PParams> params;
  std::shared_ptr<TestStun> protocol;
  std::shared_ptr<StunProtocolVar> var;
  int port = 0;
};

TEST(StunProtocolPeerTest, TheBindingGivesTheWanAddressAndTheSocketItsLanAddress) {
  for (auto kind : {zeltest::StunServer::kStund, zeltest::StunServer::kCoturn}) {
    SCOPED_TRACE(kind);
    zeltest::StunServer server(kind);
    ASSERT_TRUE(server.started());
    AddressRig rig("127.0.0.1", server.port());
    EXPECT_EQ(rig.Run(), std::nullopt);
    EXPECT_EQ(rig.var->localPublicIp, "127.0.0.1");
    EXPECT_EQ(rig.var->localPublicPort, rig.port);
    EXPECT_EQ(rig.var->localPrivateIp, "127.0.0.1");
    EXPECT_EQ(rig.var->localPrivatePort, rig.port);
    // The very socket of the binding is kept for the punch.
    ASSERT_GE(rig.var->socketFd.Get(), 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ASSERT_EQ(::getsockname(rig.var->socketFd.Get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(ntohs(local.sin_port), rig.port);
    EXPECT_EQ(rig.var->punchLog.stunServerIp, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(rig.protocol->Stage(), P2PProtocol::kStageFinish);
  }
}

TEST(StunProtocolPeerTest, AnyAddressSocketLearnsItsLanAddressOverTcpEvenWhenTcpFails) {
  zeltest::StunServer server(zeltest::StunServer::kStund);
  ASSERT_TRUE(server.started());
  TcpListener listener;
  TcpListener closed(false);
  struct Case {
    const char* name;
    int tcpPort;
    bool fails;
  };
  for (const Case c : {Case{"listener", listener.port(), false}, Case{"refused", closed.port(), true}}) {
    SCOPED_TRACE(c.name);
    AddressRig rig("0.0.0.0", server.port());
    rig.params->relayServerAddress = "127.0.0.1:" + std::to_string(c.tcpPort);
    EXPECT_EQ(rig.Run(), std::nullopt);
    EXPECT_EQ(rig.var->localPrivatePort, rig.port);  // the UDP port stays
    if (c.fails) {
      EXPECT_NE(rig.protocol->LanProbeError(), 0);
      EXPECT_EQ(rig.var->localPrivateIp, "0.0.0.0");
    } else {
      EXPECT_EQ(rig.protocol->LanProbeError(), 0);
      EXPECT_EQ(rig.var->localPrivateIp, "127.0.0.1");
    }
  }
}

TEST(StunProtocolPeerTest, WithoutAnAnswerTheStunClientsCodeFailsTheWanStage) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  zeltest::LoopbackUdpSocket silent;
  AddressRig rig("127.0.0.1", silent.port());
  StepCode code = kStepAgain;
  for (int i = 0; i < 100 && code == StepCode(kStepAgain); ++i) {
    code = rig.protocol->StepGetAddress();
    clock.AdvanceMs(500);
  }
  EXPECT_EQ(code, StepCode(kStunNoAnswer));
  EXPECT_EQ(rig.var->socketFd.Get(), -1);
}

}  // namespace
}  // namespace vnet::p2p::test
