// UDPClient's own rules: accepted sources and the last peer, address
// checks, unsupported settings and a closed client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/transport.h"
#include "net/aio/udp_client.h"

namespace vnet::aio {
namespace {

std::pair<std::string, int32_t> lastPeer(UDPClient& client) {
  RecursiveMutexLock lock(client.Mutex());
  return {client.lastPeerHost, client.lastPeerPort};
}

TEST(UdpClientTest, DestinationListKeepsOrderWithoutDuplicates) {
  auto client = UDPClient::Create();
  client->SetRemote("10.0.0.1", 1000, true);
  client->AddDestination("10.0.0.2", 2000);
  client->AddDestination("10.0.0.1", 1000);    // already there
  client->SetRemote("10.0.0.3", 3000, false);  // kept list, new destination
  client->SetRemote("10.0.0.2", 2000, false);  // already there, becomes the destination
  EXPECT_EQ(client->Destinations(),
            (std::vector<PeerAddress>{{"10.0.0.1", 1000}, {"10.0.0.2", 2000}, {"10.0.0.3", 3000}}));
  {
    RecursiveMutexLock lock(client->Mutex());
    EXPECT_EQ(client->host, "10.0.0.2");
    EXPECT_EQ(client->remoteHost, "10.0.0.2");
    EXPECT_EQ(client->port, 2000);
  }
  client->SetRemote("10.0.0.9", 9000, true);
  EXPECT_EQ(client->Destinations(), (std::vector<PeerAddress>{{"10.0.0.9", 9000}}));

  // Equality is byte for byte: another spelling of the same address is
  // another entry.
  client->AddDestination("10.0.0.09", 9000);
  EXPECT_EQ(client->Destinations().size(), 2u);

  client->SetAcceptAnySource(true);
  client->ClearCallbacks(false);
  EXPECT_TRUE(client->Destinations().empty());
  EXPECT_FALSE(client->AcceptsAnySource());
}

TEST(UdpClientTest, CheckSourceSetsTheLastPeerOnlyWhenAccepted) {
  auto client = UDPClient::Create();
  EXPECT_EQ(lastPeer(*client), (std::pair<std::string, int32_t>{"", -1}));
  // Nothing accepted yet: refused, last peer untouched.
  EXPECT_FALSE(client->CheckSource("127.0.0.1", 5000));
  EXPECT_EQ(lastPeer(*client), (std::pair<std::string, int32_t>{"", -1}));

  client->SetRemote("127.0.0.1", 5000, true);
  client->AddDestination("127.0.0.2", 6000);
  struct Case {
    const char* ip;
    int port;
    bool accepted;
    std::pair<std::string, int32_t> lastAfter;
  };
  const Case cases[] = {
      {"127.0.0.2", 6000, true, {"127.0.0.2", 6000}},
      {"127.0.0.1", 5001, false, {"127.0.0.2", 6000}},  // right host, wrong port
      {"127.0.0.3", 5000, false, {"127.0.0.2", 6000}},  // right port, wrong host
      {"127.0.0.1", 5000, true, {"127.0.0.1", 5000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client->CheckSource(c.ip, c.port), c.accepted) << c.ip << ":" << c.port;
    EXPECT_EQ(lastPeer(*client), c.lastAfter) << c.ip << ":" << c.port;
  }

  client->SetAcceptAnySource(true);
  EXPECT_TRUE(client->CheckSource("192.0.2.7", 7));
  EXPECT_EQ(lastPeer(*client), (std::pair<std::string, int32_t>{"192.0.2.7", 7}));
}

TEST(UdpClientTest, UnsupportedSettingsAndNonLiteralAddresses) {
  auto client = UDPClient::Create();
  EXPECT_EQ(client->SetReadHighWatermark(1024), vutil::kErrNoNetworkRunner);
  EXPECT_EQ(client->SetRemainedReadTiming(1000), vutil::kErrNoNetworkRunner);

  // The datagram transport never resolves names.
  EXPECT_EQ(client->Connect("localhost", 9), vutil::kErrInvalidAddress);
  EXPECT_FALSE(client->HasSocket());
  EXPECT_EQ(client->OpenWithLocalAddress("127.0.0.1", 9, "not-an-ip", 0), vutil::kErrInvalidAddress);
  EXPECT_EQ(client->OpenWithLocalAddress("::1", 9, "127.0.0.1", 0), vutil::kErrInvalidAddress);

  ASSERT_EQ(client->Connect("127.0.0.1", 9), vutil::kOk);
  EXPECT_TRUE(client->HasSocket());
  // A destination that does not fit the socket would go somewhere else.
  struct Case {
    const char* host;
    int port;
  };
  for (const Case& c : {Case{"::1", 9}, Case{"localhost", 9}, Case{"127.0.0.1", 70000}, Case{"127.0.0.1", -1}}) {
    client->SetRemote(c.host, c.port, false);
    auto sent = client->Send("x", 1);
    ASSERT_FALSE(sent.ok()) << c.host << ":" << c.port;
    EXPECT_EQ(sent.error(), vutil::kErrInvalidAddress) << c.host << ":" << c.port;
  }
  client->SetRemote("127.0.0.1", 9, true);
  EXPECT_EQ(client->Send(nullptr, 4).error(), vutil::kErrSendFailed);
  EXPECT_EQ(client->Send("x", -1).error(), vutil::kErrSendFailed);
}

TEST(UdpClientTest, OversizeDatagramFailsAtOnceAndBlocksNothing) {
  auto client = UDPClient::Create();
  ASSERT_EQ(client->Connect("127.0.0.1", 9), vutil::kOk);
  const std::string huge(70000, 'h');
  auto sent = client->Send(huge.data(), static_cast<int>(huge.size()));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), vutil::kErrSendFailed);
  // Nothing was queued: the next datagram leaves at once.
  auto next = client->Send("small", 5);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 5);
}

TEST(UdpClientTest, ClosedClientAnswersNotConnected) {
  auto client = UDPClient::Create();
  ASSERT_EQ(client->Connect("127.0.0.1", 9), vutil::kOk);
  EXPECT_EQ(client->Close(), vutil::kOk);
  EXPECT_FALSE(client->HasSocket());
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  EXPECT_EQ(client->Connect("127.0.0.1", 9), vutil::kErrNoContext);
  EXPECT_EQ(client->DetachSocket().error(), vutil::kErrNotConnected);
  EXPECT_EQ(client->AttachSocket(5), vutil::kErrNotConnected);
  int value = 0;
  int length = sizeof value;
  EXPECT_EQ(client->GetSockOpt(1, 1, reinterpret_cast<char*>(&value), &length), vutil::kErrNotConnected);
  EXPECT_EQ(client->SetSockOpt(1, 1, reinterpret_cast<char*>(&value), length), vutil::kErrNotConnected);
}

TEST(UdpClientTest, StoppedPoolRefusesToOpen) {
  destroyAioManagers();
  auto client = UDPClient::Create();
  EXPECT_EQ(client->Connect("127.0.0.1", 9), vutil::kErrPoolStopped);
  createAioManagers();
  auto later = UDPClient::Create();
  EXPECT_EQ(later->Connect("127.0.0.1", 9), vutil::kOk);
}

}  // namespace
}  // namespace vnet::aio
