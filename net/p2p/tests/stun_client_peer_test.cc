// The STUN client on the caller's own socket against the distribution's
// servers on loopback: stund (RFC 3489) and coturn with and without its
// SOFTWARE attribute. The mapped address must be 127.0.0.1 and the port of
// the socket handed in, which the caller then takes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/semaphore.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/stun/stun_message.h"
#include "tests/support/stun_peers.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using zeltest::StunServer;

uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

class StunClientPeerTest : public ::testing::TestWithParam<StunServer::Kind> {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
};

TEST_P(StunClientPeerTest, LearnsTheMappingOfItsOwnSocket) {
  StunServer server(GetParam());
  ASSERT_TRUE(server.started());

  zeltest::LoopbackUdpSocket own;
  ASSERT_GE(own.fd(), 0);
  const uint16_t ownPort = own.port();
  auto signal = std::make_shared<vutil::threads::Semaphore>();
  auto client = makeStunClient(0);
  ASSERT_EQ(client->SetServer("127.0.0.1", server.port()), 0);
  client->SetSocket(own.Release());
  client->SetDataSignal(signal);

  std::string ip;
  int port = 0;
  int result = kStunInProgress;
  for (int steps = 0; steps < 100 && result == kStunInProgress; ++steps) {
    result = client->GetMappedAddress(ip, port);
    // Woken by the answer; the wait is bounded by the client's own deadline.
    if (result == kStunInProgress) {
      signal->WaitFor(std::min<int64_t>(client->GetNextTimeout(), 2000), [&] { return client->GetNextTimeout() > 0; });
    }
  }
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, ownPort);

  const int fd = client->DetachSocket();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(localPort(fd), ownPort) << "the caller gets back the socket whose mapping it learnt";
  ::close(fd);
}

TEST(StunServersAnswer, CoturnWithAndWithoutSoftware) {
  // The two coturn set-ups differ in what the decoder must step over.
  for (const auto& [kind, software] :
       {std::pair{StunServer::kCoturn, true}, std::pair{StunServer::kCoturnNoSoftware, false}}) {
    StunServer server(kind);
    ASSERT_TRUE(server.started());
    zeltest::LoopbackUdpSocket socket;
    ASSERT_TRUE(socket.SendTo(zeltest::stunBindingRequest(std::string(16, '\x33')), server.port()));
    std::string answer;
    uint16_t from = 0;
    ASSERT_TRUE(socket.Receive(&answer, &from, 3000));
    StunMessage m;
    ASSERT_TRUE(parseStunMessage(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), &m));
    EXPECT_EQ(m.type, kStunBindingResponse);
    // Without SOFTWARE coturn still fills the attribute, with "None".
    EXPECT_EQ(m.serverName.rfind("Coturn", 0) == 0, software) << m.serverName;
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    ASSERT_TRUE(stunMappedAddress(m, &ipv4, &port));
    EXPECT_EQ(ipv4, 0x7F000001u);
    EXPECT_EQ(port, socket.port());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StunClientPeerTest,
                         ::testing::Values(StunServer::kStund, StunServer::kCoturn, StunServer::kCoturnNoSoftware),
                         [](const ::testing::TestParamInfo<StunServer::Kind>& param) {
                           switch (param.param) {
                             case StunServer::kStund:
                               return std::string("Stund");
                             case StunServer::kCoturn:
                               return std::string("Coturn");
                             default:
                               return std::string("CoturnNoSoftware");
                           }
                         });

}  // namespace
}  // namespace vnet::p2p
