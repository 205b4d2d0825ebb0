// QUICClient over loopback against the engine's server role on its own
// socket and thread.
#include "net/aio/quic_client.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/quic_context.h"
#include "net/aio/quic_manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/aio/tests/udt_test_peers.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using quictest::QuicServerPeer;
using udttest::bindLoopback;
using udttest::BoundSocket;
using udttest::ClosedAtExit;
using udttest::isOpen;
using udttest::NetworkLayer;
using udttest::Observer;

std::string pattern(size_t n, int salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + salt + (i >> 11)) & 0xFF);
  return s;
}

class QuicClientTest : public ::testing::Test {
 protected:
  vutil::ScopedBuildConfigOverride config_{quic::testing::configWithX962()};
  NetworkLayer network_;
};

// A connected client on an attached socket, closed when the test ends.
struct Connected {
  Observer seen;
  std::atomic<int> writable{0};
  BoundSocket socket = bindLoopback();
  std::shared_ptr<QUICClient> client = QUICClient::Create();
  ClosedAtExit<QUICClient> closer{client};

  bool connect(int port, int64_t readTimeoutMs = -1) {
    InstanceCallbacks callbacks = seen.Callbacks();
    callbacks.onWritable = [this] { ++writable; };
    client->SetCallbacks(callbacks);
    client->SetReadTimeout(readTimeoutMs);
    if (client->AttachSocket(socket.fd) != vutil::kOk) return false;
    if (client->Connect("127.0.0.1", port) != vutil::kOk) return false;
    return zeltest::waitFor([&] { return seen.connected.load(); }, 10000);
  }
  // Whether exactly data comes back within 30 s, with no error on the way.
  bool echoed(const std::string& data) {
    const bool arrived = zeltest::waitFor([&] { return seen.Size() == data.size(); }, 30000);
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(arrived) << seen.data.size();
    return arrived && seen.data == data && seen.errors.empty();
  }
  // Sends all of data, waiting while the stream is at its cap.
  bool sendAll(const std::string& data) {
    size_t at = 0;
    return zeltest::waitFor(
        [&] {
          while (at < data.size()) {
            auto r = client->Send(data.data() + at, static_cast<int>(std::min<size_t>(data.size() - at, 1 << 20)));
            if (!r.ok()) return false;
            at += static_cast<size_t>(r.value());
          }
          return true;
        },
        30000);
  }
};

TEST_F(QuicClientTest, CarriesBytesBothWaysAndDetachLeavesTheSocketOpen) {
  QuicServerPeer server;
  Connected c;
  ASSERT_TRUE(c.connect(server.port()));
  const std::string data = pattern(3 << 20, 7);
  ASSERT_TRUE(c.sendAll(data));
  EXPECT_TRUE(c.echoed(data));
  auto detached = c.client->DetachSocket();
  ASSERT_TRUE(detached.ok());
  EXPECT_EQ(detached.value(), c.socket.fd);
  c.client->Close();
  EXPECT_TRUE(isOpen(c.socket.fd));
  EXPECT_EQ(c.client->DetachSocket().error(), vutil::kErrNotConnected);
  ::close(c.socket.fd);
}

TEST_F(QuicClientTest, RefusesABadPortAndSendingBeforeTheConnection) {
  QuicServerPeer server;
  server.SetSilent(true);
  auto client = QUICClient::Create();
  ClosedAtExit<QUICClient> closer{client};
  EXPECT_EQ(client->Connect("127.0.0.1", 65536), vutil::kErrBindFailed);
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  EXPECT_EQ(client->SetReadHighWatermark(1), vutil::kErrNoNetworkRunner);
  EXPECT_EQ(client->DetachSocket().ok(), true);  // its own socket, given back
}

TEST_F(QuicClientTest, DatagramsFromAThirdAddressAreDroppedAndCounted) {
  QuicServerPeer server;
  Connected c;
  ASSERT_TRUE(c.connect(server.port()));
  BoundSocket stranger = bindLoopback();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(c.socket.port));
  const uint8_t junk[40] = {0x40, 1, 2, 3};
  for (int i = 0; i < 5; ++i) sendto(stranger.fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(zeltest::waitFor([&] { return c.client->ForeignDatagramsDropped() == 5; }, 5000));
  const std::string data = pattern(100000, 3);
  ASSERT_TRUE(c.sendAll(data));
  ASSERT_TRUE(zeltest::waitFor([&] { return c.seen.Size() == data.size(); }, 10000));
  EXPECT_TRUE(c.seen.Errors().empty());
  ::close(stranger.fd);
}

TEST_F(QuicClientTest, APeerThatStopsReadingBoundsOurMemoryAndWritableFollows) {
  QuicServerPeer server(QuicServerPeer::Mode::kKeep);
  Connected c;
  ASSERT_TRUE(c.connect(server.port()));
  const std::string chunk = pattern(3 << 19, 1);  // 1.5 MiB: the cap cuts one
  size_t taken = 0;
  bool sawPartial = false, sawFull = false;
  for (int i = 0; i < 20 && !sawFull; ++i) {
    auto r = c.client->Send(chunk.data(), static_cast<int>(chunk.size()));
    if (!r.ok()) {
      EXPECT_EQ(r.error(), vutil::kErrBufferFull);
      sawFull = true;
      break;
    }
    sawPartial = sawPartial || r.value() < static_cast<int>(chunk.size());
    taken += static_cast<size_t>(r.value());
  }
  EXPECT_TRUE(sawFull);
  EXPECT_TRUE(sawPartial);
  // The cap plus what the peer acknowledged into its window.
  EXPECT_LE(taken, kQuicEgressCapBytes + quic::QuicConnection::kStreamWindow);
  // What the peer's window took is acknowledged soon and makes room once;
  // fill that too, and then nothing drains while the peer keeps it all.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (c.client->Send(chunk.data(), static_cast<int>(chunk.size())).ok()) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = c.writable.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(c.writable.load(), before);
  EXPECT_EQ(c.client->Send(chunk.data(), 1).error(), vutil::kErrBufferFull);
  server.SetMode(QuicServerPeer::Mode::kAckOnly);  // reads again
  EXPECT_TRUE(zeltest::waitFor([&] { return c.writable.load() > before; }, 20000));
  EXPECT_TRUE(c.client->Send(chunk.data(), 1).ok());
}

TEST_F(QuicClientTest, AnOnDataThatConsumesNothingSeesTheSameBytesAgain) {
  QuicServerPeer server;
  Connected c;
  c.seen.consumeShare = 0.5;
  ASSERT_TRUE(c.connect(server.port()));
  const std::string data = pattern(200000, 9);
  ASSERT_TRUE(c.sendAll(data));
  ASSERT_TRUE(zeltest::waitFor([&] { return c.seen.Size() == data.size(); }, 30000))
      << c.seen.Size() << " echoed " << server.Echoed() << " errors " << c.seen.Errors().size();
  std::lock_guard<std::mutex> lock(c.seen.mutex);
  EXPECT_TRUE(c.seen.data == data);
}

// The client's one offer of a delivery that took nothing is made again,
// from the same first byte, before anything further is given.
TEST_F(QuicClientTest, AnOnDataThatTakesNothingSeesTheSameBytesAgain) {
  QuicServerPeer server;
  Connected c;
  std::mutex mutex;
  std::vector<std::string> offers;
  std::string kept;
  ASSERT_TRUE(c.connect(server.port()));
  InstanceCallbacks callbacks = c.seen.Callbacks();
  callbacks.onData = [&](const char* p, int n) {
    std::lock_guard<std::mutex> lock(mutex);
    offers.emplace_back(p, static_cast<size_t>(n));
    if (offers.size() == 1) return 0;
    kept.append(p, static_cast<size_t>(n));
    return n;
  };
  c.client->SetCallbacks(callbacks);
  const std::string data = pattern(1000, 5);
  ASSERT_TRUE(c.sendAll(data));
  ASSERT_TRUE(zeltest::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return kept.size() == data.size();
      },
      10000));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(offers.size(), 2u);
  EXPECT_EQ(offers[1].compare(0, offers[0].size(), offers[0]), 0);
  EXPECT_EQ(kept, data);
}

// A socket seam under the client's sends: it refuses one send and passes
// the rest to the real socket.
struct RefusingSocket {
  // errno of the refusal; EAGAIN stands for a full socket buffer.
  explicit RefusingSocket(int refusal) : error(refusal) {}
  // The client may outlive the seam: its sends go to the socket again.
  ~RefusingSocket() {
    if (!context) return;
    vutil::MutexLock lock(context->quic.mutex);
    context->quic.sendDatagram = sendQuicDatagram;
  }

  // Installs itself as the client's datagram send; false without a context.
  bool Install(const QUICClient& client) {
    context = QUICManager::Instance().FindQuicContext(&client);
    if (!context) return false;
    QuicConnection* quic = &context->quic;
    vutil::MutexLock lock(quic->mutex);
    quic->sendDatagram = [this, quic](int socket, const uint8_t* bytes, size_t length,
                                      const sockaddr_in& peer) -> ssize_t {
      const std::string datagram(reinterpret_cast<const char*>(bytes), length);
      std::lock_guard<std::mutex> hold(mutex);
      attempts.push_back(datagram);
      indexes.push_back(quic->sentIndex);
      // Refused in the middle of a pass, so the pass has sent some already.
      if (armed && length > 1 && quic->sentIndex >= 1) {
        armed = false;
        refused = attempts.size() - 1;
        errno = error;
        return -1;
      }
      return sendQuicDatagram(socket, bytes, length, peer);
    };
    return true;
  }
  bool Refused() {
    std::lock_guard<std::mutex> hold(mutex);
    return !armed;
  }

  const int error;
  std::shared_ptr<QUICContext> context;
  std::mutex mutex;
  bool armed = true;
  size_t refused = 0;
  std::vector<std::string> attempts;
  std::vector<size_t> indexes;  // the pass's sentIndex at each attempt
};

TEST_F(QuicClientTest, AWouldBlockResumesThePassAtTheFirstUnsentDatagram) {
  QuicServerPeer server;
  Connected c;
  ASSERT_TRUE(c.connect(server.port()));
  RefusingSocket socket(EAGAIN);
  ASSERT_TRUE(socket.Install(*c.client));
  const std::string data = pattern(1 << 20, 11);
  ASSERT_TRUE(c.sendAll(data));
  EXPECT_TRUE(c.echoed(data));
  std::lock_guard<std::mutex> hold(socket.mutex);
  ASSERT_FALSE(socket.armed);
  ASSERT_GT(socket.attempts.size(), socket.refused + 1);
  // The next send is the refused datagram, at the same place in its pass;
  // the one before it is not sent again.
  const size_t r = socket.refused;
  EXPECT_EQ(socket.attempts[r + 1], socket.attempts[r]);
  EXPECT_EQ(socket.indexes[r + 1], socket.indexes[r]);
  EXPECT_NE(socket.attempts[r - 1], socket.attempts[r]);
}

TEST_F(QuicClientTest, ARefusedSendFailsTheClientOnce) {
  QuicServerPeer server;
  Connected c;
  ASSERT_TRUE(c.connect(server.port()));
  RefusingSocket socket(EPERM);
  ASSERT_TRUE(socket.Install(*c.client));
  const std::string data = pattern(1 << 20, 13);
  c.sendAll(data);
  ASSERT_TRUE(zeltest::waitFor([&] { return !c.seen.Errors().empty(); }, 10000));
  EXPECT_TRUE(socket.Refused());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto errors = c.seen.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_LT(errors.front(), 0);
  EXPECT_LT(c.seen.Size(), data.size());
}

TEST_F(QuicClientTest, APeerCloseAndAStatelessResetFailTheClient) {
  for (bool stateless : {false, true}) {
    SCOPED_TRACE(stateless ? "stateless reset" : "CONNECTION_CLOSE");
    QuicServerPeer server;
    Connected c;
    ASSERT_TRUE(c.connect(server.port()));
    if (stateless) {
      server.ResetStatelessly();
    } else {
      server.CloseWith(0x0a, true);
    }
    ASSERT_TRUE(zeltest::waitFor([&] { return !c.seen.Errors().empty(); }, 5000));
    EXPECT_EQ(c.seen.Errors().front(), vutil::kErrReceiveFailed);
  }
}

TEST_F(QuicClientTest, AnHttpClientOfTransportFourCompletesARequest) {
  QuicServerPeer server(QuicServerPeer::Mode::kHttp);
  test::HttpProbe probe(kTransportQuic);
  ClosedAtExit<HTTPClient> closer{probe.client};
  probe.client->transport()->SetReadTimeout(-1);
  ASSERT_EQ(probe.client->Connect("127.0.0.1", server.port()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return probe.recorder->connected.load(); }, 10000));
  ASSERT_GE(probe.client->SendRequest("GET", "/over-quic", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1));
  EXPECT_EQ(probe.recorder->Deliveries().front(), "hello");
  EXPECT_EQ(probe.client->GetStatusCode().statusCode, 200);
  EXPECT_EQ(server.Received().rfind("GET /over-quic HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace vnet::aio
