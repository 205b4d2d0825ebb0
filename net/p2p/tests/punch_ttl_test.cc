// Low- and high-TTL punch sends on a loopback socket: the receiver reads
// each datagram's TTL, so a TTL left behind on the socket shows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/udp_client.h"
#include "net/p2p/stun/punch_ttl.h"

namespace vnet::p2p {
namespace {

// A plain loopback socket that reports the TTL each datagram arrived with.
class TtlReceiver {
 public:
  TtlReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TtlReceiver() { ::close(fd_); }
  TtlReceiver(const TtlReceiver&) = delete;
  TtlReceiver& operator=(const TtlReceiver&) = delete;

  int port() const { return port_; }

  // The TTLs of the datagrams that arrive within timeoutMs of each other.
  std::vector<int> Ttls(int timeoutMs = 500) {
    std::vector<int> ttls;
    pollfd poller{fd_, POLLIN, 0};
    while (::poll(&poller, 1, timeoutMs) == 1) {
      char data[256];
      char control[CMSG_SPACE(sizeof(int))];
      iovec vector{data, sizeof data};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (::recvmsg(fd_, &message, 0) < 0) break;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          int ttl = 0;
          memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
          ttls.push_back(ttl);
        }
      }
      timeoutMs = 100;
    }
    return ttls;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(PunchTtlTest, SendsAtTheGivenTtlAndRestoresTheSocketsOwn) {
  TtlReceiver receiver;
  auto client = vnet::aio::UDPClient::Create();
  ASSERT_EQ(client->Connect("127.0.0.1", receiver.port()), vutil::kOk);
  int32_t own = 0;
  ASSERT_EQ(readTtl(*client, &own), vutil::kOk);
  ASSERT_GT(own, 5);

  int32_t normalTtl = 0;
  ASSERT_EQ(sendWithTtl(*client, 5, "syn", 2, &normalTtl), vutil::kOk);
  EXPECT_EQ(normalTtl, own);  // learned from the socket while unknown
  ASSERT_TRUE(client->Send("syn", 3).ok());
  EXPECT_EQ(receiver.Ttls(), (std::vector<int>{5, 5, own}));

  // A known normal TTL is kept; the socket's current one is what comes back.
  ASSERT_EQ(writeTtl(*client, 100), vutil::kOk);
  normalTtl = 77;
  ASSERT_EQ(sendWithTtl(*client, 8, "syn", 1, &normalTtl), vutil::kOk);
  EXPECT_EQ(normalTtl, 77);
  int32_t now = 0;
  ASSERT_EQ(readTtl(*client, &now), vutil::kOk);
  EXPECT_EQ(now, 100);
  ASSERT_TRUE(client->Send("syn", 3).ok());
  EXPECT_EQ(receiver.Ttls(), (std::vector<int>{8, 100}));
  client->Close();
}

TEST(PunchTtlTest, FailuresSendNothingOrStillRestore) {
  TtlReceiver receiver;
  auto client = vnet::aio::UDPClient::Create();
  // No socket yet: nothing is read, set or sent.
  int32_t normalTtl = 0;
  EXPECT_LT(sendWithTtl(*client, 5, "syn", 2, &normalTtl), 0);
  EXPECT_EQ(normalTtl, 0);

  ASSERT_EQ(client->Connect("127.0.0.1", receiver.port()), vutil::kOk);
  // 0 is no TTL a socket takes: refused before anything is sent.
  EXPECT_EQ(sendWithTtl(*client, 0, "syn", 2, &normalTtl), vutil::kErrTransportSetup);
  EXPECT_TRUE(receiver.Ttls(200).empty());

  // A send the system refuses (too large for a datagram) is reported, the
  // TTL still goes back.
  int32_t own = 0;
  ASSERT_EQ(readTtl(*client, &own), vutil::kOk);
  const std::string tooLarge(70000, 'x');
  EXPECT_EQ(sendWithTtl(*client, 5, tooLarge, 1, &normalTtl), vutil::kErrSendFailed);
  int32_t now = 0;
  ASSERT_EQ(readTtl(*client, &now), vutil::kOk);
  EXPECT_EQ(now, own);
  client->Close();
}

}  // namespace
}  // namespace vnet::p2p
