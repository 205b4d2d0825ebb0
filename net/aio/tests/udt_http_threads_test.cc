// HTTP over UDT the way a hole punch hands it on: two UDPClients punch to
// each other over loopback, give their sockets up, and an HTTPClient of the
// UDT transport carries one request over one of them to a UDTClient peer
// that answers from the other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/result_codes.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/udp_client.h"
#include "net/aio/udt_client.h"
#include "tests/support/test_support.h"

#include "net/aio/tests/udt_test_peers.h"

namespace vnet::aio {
namespace {

constexpr int kPunches = 4;

using udttest::bindLoopback;
using udttest::BoundSocket;
using udttest::isOpen;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + (i >> 9)) & 0xFF);
  return s;
}

// One side of the punch: counts the punch datagrams that came from the
// expected peer port.
struct PunchSide {
  std::shared_ptr<UDPClient> client;
  std::atomic<int> fromPeer{0};
  std::atomic<int> fromElsewhere{0};

  // The callback reaches this object: close before it goes.
  ~PunchSide() {
    if (client) client->Close();
  }

  void Open(const BoundSocket& own, int peerPort) {
    client = UDPClient::Create();
    InstanceCallbacks c;
    std::weak_ptr<UDPClient> weak = client;
    c.onData = [this, weak, peerPort](const char* data, int length) {
      auto self = weak.lock();
      if (!self) return length;
      int port = -1;
      {
        RecursiveMutexLock lock(self->Mutex());
        port = self->lastPeerPort;
      }
      const bool punch = std::string(data, static_cast<size_t>(length)).rfind("punch-", 0) == 0;
      (port == peerPort && punch ? fromPeer : fromElsewhere)++;
      return length;
    };
    client->SetCallbacks(c);
    ASSERT_EQ(client->OpenWithSocket("127.0.0.1", peerPort, own.fd), vutil::kOk);
  }
  void Punch() {
    for (int i = 0; i < kPunches; ++i) {
      const std::string p = "punch-" + std::to_string(i);
      ASSERT_TRUE(client->Send(p.data(), static_cast<int>(p.size())).ok());
    }
  }
};

TEST(UdtHttpTest, PunchedSocketCarriesAnHttpExchangeOverUdtAfterTheUdpClientsGo) {
  udttest::NetworkLayer network;
  BoundSocket sa = bindLoopback();
  BoundSocket sb = bindLoopback();

  // The punch: datagrams both ways, as the two ends of a hole punch send
  // them before either knows the other hears it.
  PunchSide a, b;
  a.Open(sa, sb.port);
  b.Open(sb, sa.port);
  a.Punch();
  b.Punch();
  ASSERT_TRUE(zeltest::waitFor([&] { return a.fromPeer == kPunches && b.fromPeer == kPunches; }, 5000));
  EXPECT_EQ(a.fromElsewhere, 0);
  EXPECT_EQ(b.fromElsewhere, 0);

  // Both sockets leave their UDP clients open; the clients then go away
  // without touching them.
  auto detachedA = a.client->DetachSocket();
  auto detachedB = b.client->DetachSocket();
  ASSERT_TRUE(detachedA.ok());
  ASSERT_TRUE(detachedB.ok());
  EXPECT_EQ(detachedA.value(), sa.fd);
  EXPECT_EQ(detachedB.value(), sb.fd);
  EXPECT_EQ(a.client->DetachSocket().error(), vutil::kErrNoSocket);
  a.client->Close();
  b.client->Close();
  a.client.reset();
  b.client.reset();
  ASSERT_TRUE(isOpen(sa.fd));
  ASSERT_TRUE(isOpen(sb.fd));

  const std::string requestBody = pattern(3000, 7);          // several UDT packets
  const std::string responseBody = pattern(256 * 1024, 11);  // several deliveries, fills UDT's send buffer
  const std::string responseHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(responseBody.size()) +
                                   "\r\nX-Peer: canned\r\nConnection: keep-alive\r\n\r\n";

  // The peer: plain UDT in rendezvous mode over the other punched socket.
  std::mutex peerMutex;
  std::string peerGot;
  std::atomic<bool> peerConnected{false};
  std::atomic<bool> requestWhole{false};
  std::atomic<int> peerErrors{0};
  auto peer = UDTClient::Create();
  udttest::ClosedAtExit<UDTClient> closePeer{peer};
  {
    InstanceCallbacks c;
    c.onConnected = [&] { peerConnected = true; };
    c.onError = [&](int) { peerErrors++; };
    c.onData = [&](const char* data, int length) {
      std::lock_guard<std::mutex> lock(peerMutex);
      peerGot.append(data, static_cast<size_t>(length));
      const size_t end = peerGot.find("\r\n\r\n");
      if (end != std::string::npos && peerGot.size() >= end + 4 + requestBody.size()) requestWhole = true;
      return length;
    };
    peer->SetCallbacks(c);
  }
  ASSERT_EQ(peer->AttachSocket(detachedB.value()), vutil::kOk);

  std::mutex userMutex;
  std::string body;
  int deliveries = 0;
  std::atomic<bool> connected{false};
  std::atomic<int> errors{0};
  auto http = HTTPClient::Create(kTransportUdt);
  udttest::ClosedAtExit<HTTPClient> closeHttp{http};
  {
    HttpCallbacks c;
    c.onConnected = [&] { connected = true; };
    c.onError = [&](int) { errors++; };
    c.onData = [&](const char* data, int length) {
      std::lock_guard<std::mutex> lock(userMutex);
      body.assign(data, static_cast<size_t>(length));
      ++deliveries;
    };
    ASSERT_EQ(http->SetCallbacks(c, false), vutil::kOk);
  }
  ASSERT_EQ(http->AttachSocket(detachedA.value()), vutil::kOk);
  ASSERT_EQ(http->Connect("127.0.0.1", sb.port), vutil::kOk);
  ASSERT_EQ(peer->Connect("127.0.0.1", sa.port), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return connected && peerConnected; }, 5000));

  http->SetRequestHeader("Connection", "keep-alive");
  ASSERT_EQ(http->SendRequest("POST", "/p2p/config", requestBody.data(), static_cast<int>(requestBody.size())),
            static_cast<int>(requestBody.size()));
  ASSERT_TRUE(zeltest::waitFor([&] { return requestWhole.load(); }, 5000));
  {
    std::lock_guard<std::mutex> lock(peerMutex);
    const size_t end = peerGot.find("\r\n\r\n");
    const std::string head = peerGot.substr(0, end + 4);
    EXPECT_EQ(head.rfind("POST /p2p/config HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 3000\r\n"), std::string::npos) << head;
    EXPECT_EQ(peerGot.substr(end + 4), requestBody);  // nothing more, nothing less
  }

  // The answer goes out from here: UDT takes what fits in its send buffer.
  const std::string response = responseHead + responseBody;
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sent < response.size() && std::chrono::steady_clock::now() < deadline) {
    auto r = peer->Send(response.data() + sent, static_cast<int>(response.size() - sent));
    if (r.ok()) {
      sent += static_cast<size_t>(r.value());
    } else {
      ASSERT_EQ(r.error(), vutil::kErrBufferFull);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(sent, response.size());
  ASSERT_TRUE(zeltest::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(userMutex);
        return deliveries > 0;
      },
      30000));
  EXPECT_EQ(http->GetStatusCode().statusCode, 200);
  EXPECT_EQ(http->GetResponseHeader("X-Peer"), "canned");
  EXPECT_FALSE(http->ShouldCloseAfterResponse());
  {
    std::lock_guard<std::mutex> lock(userMutex);
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(body.size(), responseBody.size());
    EXPECT_TRUE(body == responseBody);
  }
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(peerErrors, 0);

  // The HTTP client owns the punched socket now; closing it closes it.
  http->Close();
  EXPECT_TRUE(zeltest::waitFor([&] { return !isOpen(sa.fd); }, 3000));
  peer->Close();
  http.reset();
  peer.reset();
}

}  // namespace
}  // namespace vnet::aio
