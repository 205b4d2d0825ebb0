// UDTClient over loopback: pairs of clients meet by rendezvous over two
// plain UDP sockets, in one process.
#include "net/aio/udt_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/aio/udt_manager.h"
#include "tests/support/test_support.h"

#include "net/aio/tests/udt_test_peers.h"

namespace vnet::aio {
namespace {

// With the default options (a 64 KiB send buffer) UDT moves well under
// 1 MB/s on a loaded machine, so 1 MiB keeps the run short while still
// crossing many deliveries and full send buffers.
constexpr size_t kBulkBytes = 1u << 20;

using udttest::bindLoopback;
using udttest::BoundSocket;
using udttest::isOpen;
using udttest::Observer;

// The observers outlive the clients, and both clients are closed before
// anything goes: a closed client calls nothing back, while a client merely
// released may still be inside a callback on its runner.
struct Pair {
  Observer seenA, seenB;
  BoundSocket sa, sb;
  std::shared_ptr<UDTClient> a, b;
  ~Pair() {
    if (a) a->Close();
    if (b) b->Close();
  }
};

// Connects a to b's port and b to a's port (or to the relay ports given).
void connectPair(Pair& p, int portForA = 0, int portForB = 0, int64_t readTimeoutMs = 0,
                 const UdtOptions& options = UdtOptions{}) {
  p.sa = bindLoopback();
  p.sb = bindLoopback();
  p.a = UDTClient::Create(makeStreamRunnerSpec(), options);
  p.b = UDTClient::Create(makeStreamRunnerSpec(), options);
  p.a->SetCallbacks(p.seenA.Callbacks());
  p.b->SetCallbacks(p.seenB.Callbacks());
  p.a->SetReadTimeout(readTimeoutMs);
  p.b->SetReadTimeout(readTimeoutMs);
  ASSERT_EQ(p.a->AttachSocket(p.sa.fd), vutil::kOk);
  ASSERT_EQ(p.b->AttachSocket(p.sb.fd), vutil::kOk);
  ASSERT_EQ(p.a->Connect("127.0.0.1", portForA ? portForA : p.sb.port), vutil::kOk);
  ASSERT_EQ(p.b->Connect("127.0.0.1", portForB ? portForB : p.sa.port), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return p.seenA.connected && p.seenB.connected; }, 5000));
}

char patternAt(size_t i) { return static_cast<char>((i * 131 + (i >> 11)) & 0xFF); }

class UdtClientTest : public ::testing::Test {
 protected:
  void SetUp() override { createAioManagers(); }
  void TearDown() override { destroyAioManagers(); }
};

TEST_F(UdtClientTest, RendezvousCarriesRequestAndResponseAndCloseReleasesOwnedSocket) {
  {
    auto early = UDTClient::Create();
    EXPECT_EQ(early->Send("x", 1).error(), vutil::kErrInvalidAddress);  // no UDT socket yet
  }
  const std::string request = "GET /status HTTP/1.1\r\nHost: peer\r\n\r\n";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  Pair p;
  p.seenB.onBytes = [&](const std::string& got) {
    if (got == request) p.b->Send(response.data(), static_cast<int>(response.size()));
  };
  connectPair(p);
  ASSERT_EQ(p.a->Send(request.data(), static_cast<int>(request.size())).value(), static_cast<int>(request.size()));
  ASSERT_TRUE(zeltest::waitFor([&] { return p.seenA.Size() == response.size(); }, 5000));
  {
    std::lock_guard<std::mutex> lock(p.seenA.mutex);
    EXPECT_EQ(p.seenA.data, response);
  }
  EXPECT_TRUE(p.seenA.Errors().empty());
  // After the connect the client holds no UDP socket to give back.
  EXPECT_EQ(p.b->DetachSocket().error(), vutil::kErrNoSocket);

  // Closing the client closes the socket it adopted; the peer sees the
  // connection go.
  ASSERT_TRUE(isOpen(p.sa.fd));
  p.a->Close();
  EXPECT_TRUE(zeltest::waitFor([&] { return !isOpen(p.sa.fd); }, 3000));
}

TEST_F(UdtClientTest, BulkTransferArrivesWholeWhenTheReaderConsumesPiecemeal) {
  Pair p;
  p.seenB.consumeShare = 0.6;  // leaves 40 % of each delivery for the next one
  connectPair(p);
  std::vector<char> block(kBulkBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = patternAt(i);
  size_t sent = 0;
  int fullBuffer = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (sent < block.size() && std::chrono::steady_clock::now() < deadline) {
    int chunk = static_cast<int>(std::min<size_t>(block.size() - sent, 256 * 1024));
    auto r = p.a->Send(block.data() + sent, chunk);
    if (r.ok()) {
      sent += static_cast<size_t>(r.value());
    } else {
      ASSERT_EQ(r.error(), vutil::kErrBufferFull);  // stays open: retry
      ++fullBuffer;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(sent, block.size());
  EXPECT_GT(fullBuffer, 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return p.seenB.Size() == block.size(); }, 60000));
  std::lock_guard<std::mutex> lock(p.seenB.mutex);
  size_t firstBad = 0;
  while (firstBad < block.size() && p.seenB.data[firstBad] == block[firstBad]) ++firstBad;
  EXPECT_EQ(firstBad, block.size());
  EXPECT_TRUE(p.seenA.Errors().empty());
  EXPECT_TRUE(p.seenB.errors.empty());
}

// A poll that found the client just before Close waits for the instance
// mutex; once it gets it, the client is closed and it must call nothing,
// else a user freeing its callback state right after Close (as every owner
// does) is called into freed memory.
TEST_F(UdtClientTest, NothingIsCalledBackOnceCloseHasReturned) {
  Pair p;
  connectPair(p);
  std::atomic<bool> closed{false};
  std::atomic<int> offers{0};
  std::atomic<int> late{0};
  InstanceCallbacks c;
  // Consumes nothing, so every poll offers the same bytes again.
  c.onData = [&](const char*, int) {
    ++offers;
    if (closed) ++late;
    return 0;
  };
  c.onError = [&](int) {
    if (closed) ++late;
  };
  p.a->SetCallbacks(c);
  ASSERT_EQ(p.b->Send("hello", 5).value(), 5);
  ASSERT_TRUE(zeltest::waitFor([&] { return offers >= 3; }, 3000));
  {
    // The next poll blocks on the mutex with those bytes to offer.
    RecursiveMutexLock lock(p.a->Mutex());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    p.a->Close();
    closed = true;
  }
  // Time for that poll, and a few more, to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(late, 0);
}

TEST_F(UdtClientTest, DetachBeforeConnectGivesTheSocketBackOpen) {
  BoundSocket s = bindLoopback();
  {
    auto client = UDTClient::Create();
    ASSERT_EQ(client->AttachSocket(s.fd), vutil::kOk);
    auto detached = client->DetachSocket();
    ASSERT_TRUE(detached.ok());
    EXPECT_EQ(detached.value(), s.fd);
    EXPECT_EQ(client->DetachSocket().error(), vutil::kErrNoSocket);
    client->Close();
    EXPECT_EQ(client->DetachSocket().error(), vutil::kErrNotConnected);
  }
  EXPECT_TRUE(isOpen(s.fd));
  ::close(s.fd);
}

TEST_F(UdtClientTest, UnansweredConnectTimesOutAndRefusesEarlySendsAndBadPeers) {
  BoundSocket mute = bindLoopback();  // bound, but nobody speaks UDT on it
  Observer seen;
  auto client = UDTClient::Create();
  client->SetCallbacks(seen.Callbacks());
  EXPECT_EQ(client->Connect("localhost", mute.port), vutil::kErrInvalidAddress);
  EXPECT_EQ(client->Connect("127.0.0.1", 0), vutil::kErrInvalidAddress);
  {
    RecursiveMutexLock lock(client->Mutex());
    client->connectTimeoutMs = 300;
  }
  // No attached socket: the connect binds one of its own.
  ASSERT_EQ(client->Connect("127.0.0.1", mute.port), vutil::kOk);
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  ASSERT_TRUE(zeltest::waitFor([&] { return !seen.Errors().empty(); }, 5000));
  EXPECT_EQ(seen.Errors()[0], vutil::kErrTimedOut);
  EXPECT_FALSE(seen.connected);
  EXPECT_EQ(client->SetReadHighWatermark(1), vutil::kErrNoNetworkRunner);
  ::close(mute.fd);
}

// Sends all of bytes on client, waiting out full send buffers; false when
// the client refused otherwise or the deadline passed.
bool sendAll(UDTClient& client, const std::string& bytes) {
  size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 64 * 1024));
    auto r = client.Send(bytes.data() + sent, chunk);
    if (r.ok()) {
      sent += static_cast<size_t>(r.value());
    } else if (r.error() == vutil::kErrBufferFull) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return false;
    }
  }
  return sent == bytes.size();
}

std::string patternBytes(size_t count, size_t salt) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = patternAt(i + salt * 7919);
  return bytes;
}

// Two connections on one UDP socket, each to a peer of its own: the second
// joins the first's multiplexer, both come up, and each carries its own
// bytes, whole and unmixed, both ways at once. Either may go first: the
// joiner outlives the owner and goes on streaming. Joining a socket no
// connection runs on is refused rather than splitting the port.
TEST_F(UdtClientTest, TwoConnectionsShareOneSocketAndEachStreamsItsOwnBytes) {
  constexpr size_t kBytes = 256 * 1024;
  Observer seenOwner, seenJoiner, seenPeerA, seenPeerB;
  BoundSocket shared = bindLoopback();
  BoundSocket pa = bindLoopback();
  BoundSocket pb = bindLoopback();
  std::shared_ptr<UDTClient> owner = UDTClient::Create();
  std::shared_ptr<UDTClient> joiner = UDTClient::Create();
  std::shared_ptr<UDTClient> peerA = UDTClient::Create();
  std::shared_ptr<UDTClient> peerB = UDTClient::Create();
  udttest::ClosedAtExit<UDTClient> g1{owner}, g2{joiner}, g3{peerA}, g4{peerB};
  owner->SetCallbacks(seenOwner.Callbacks());
  joiner->SetCallbacks(seenJoiner.Callbacks());
  peerA->SetCallbacks(seenPeerA.Callbacks());
  peerB->SetCallbacks(seenPeerB.Callbacks());
  for (auto* c : {owner.get(), joiner.get(), peerA.get(), peerB.get()}) c->SetReadTimeout(0);
  ASSERT_EQ(owner->AttachSocket(shared.fd), vutil::kOk);
  ASSERT_EQ(joiner->AttachSharedSocket(::dup(shared.fd)), vutil::kOk);
  ASSERT_EQ(peerA->AttachSocket(pa.fd), vutil::kOk);
  ASSERT_EQ(peerB->AttachSocket(pb.fd), vutil::kOk);
  ASSERT_EQ(owner->Connect("127.0.0.1", pa.port), vutil::kOk);
  ASSERT_EQ(joiner->Connect("127.0.0.1", pb.port), vutil::kOk);
  ASSERT_EQ(peerA->Connect("127.0.0.1", shared.port), vutil::kOk);
  ASSERT_EQ(peerB->Connect("127.0.0.1", shared.port), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor(
      [&] { return seenOwner.connected && seenJoiner.connected && seenPeerA.connected && seenPeerB.connected; },
      10000));

  const std::string toOwner = patternBytes(kBytes, 1);
  const std::string toJoiner = patternBytes(kBytes, 2);
  const std::string fromOwner = patternBytes(kBytes, 3);
  const std::string fromJoiner = patternBytes(kBytes, 4);
  std::thread a([&] { EXPECT_TRUE(sendAll(*peerA, toOwner)); });
  std::thread b([&] { EXPECT_TRUE(sendAll(*peerB, toJoiner)); });
  std::thread c([&] { EXPECT_TRUE(sendAll(*owner, fromOwner)); });
  EXPECT_TRUE(sendAll(*joiner, fromJoiner));
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(zeltest::waitFor(
      [&] {
        return seenOwner.Size() >= kBytes && seenJoiner.Size() >= kBytes && seenPeerA.Size() >= kBytes &&
               seenPeerB.Size() >= kBytes;
      },
      60000));
  auto holds = [](Observer& seen, const std::string& expected) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.data == expected;
  };
  EXPECT_TRUE(holds(seenOwner, toOwner));
  EXPECT_TRUE(holds(seenJoiner, toJoiner));
  EXPECT_TRUE(holds(seenPeerA, fromOwner));
  EXPECT_TRUE(holds(seenPeerB, fromJoiner));
  std::printf("shared socket :%d: both connected, %zu bytes each way complete on each connection\n", shared.port,
              kBytes);

  // The owner goes; the socket stays open for the joiner, which streams on.
  owner->Close();
  const std::string more = patternBytes(kBytes / 4, 5);
  ASSERT_TRUE(sendAll(*peerB, more));
  ASSERT_TRUE(zeltest::waitFor([&] { return seenJoiner.Size() >= kBytes + more.size(); }, 30000));
  EXPECT_TRUE(holds(seenJoiner, toJoiner + more));
  EXPECT_TRUE(seenJoiner.Errors().empty());
  EXPECT_TRUE(seenPeerB.Errors().empty());
  // Once both are closed the port is free: the joiner left UDT no
  // descriptor of its own that would hold it for the process's life.
  joiner->Close();
  EXPECT_TRUE(zeltest::waitFor(
      [&] {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(shared.port));
        const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(probe);
        return bound;
      },
      15000))
      << "port " << shared.port << " still held";

  BoundSocket lone = bindLoopback();
  auto stray = UDTClient::Create();
  udttest::ClosedAtExit<UDTClient> g5{stray};
  ASSERT_EQ(stray->AttachSharedSocket(lone.fd), vutil::kOk);
  EXPECT_EQ(stray->Connect("127.0.0.1", pa.port), vutil::kErrUdtBind);
}

// Forwards datagrams between two sockets until told to drop everything, so
// that one side can vanish without a word, as behind a failed NAT.
class Relay {
 public:
  Relay() : left_(bindLoopback()), right_(bindLoopback()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(left_.fd);
    ::close(right_.fd);
  }
  int LeftPort() const { return left_.port; }
  int RightPort() const { return right_.port; }
  void SetEnds(int leftPeerPort, int rightPeerPort) {
    leftPeer_ = leftPeerPort;
    rightPeer_ = rightPeerPort;
  }
  void Drop() { drop_ = true; }

 private:
  void Run() {
    pollfd fds[2] = {{left_.fd, POLLIN, 0}, {right_.fd, POLLIN, 0}};
    char buffer[65536];
    while (!stop_) {
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n < 0 || drop_) continue;
        // From the left peer out of the right socket, and back.
        int out = i == 0 ? right_.fd : left_.fd;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(i == 0 ? rightPeer_.load() : leftPeer_.load()));
        ::sendto(out, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    }
  }
  BoundSocket left_, right_;
  std::atomic<int> leftPeer_{0}, rightPeer_{0};
  std::atomic<bool> stop_{false}, drop_{false};
  std::thread thread_;
};

TEST_F(UdtClientTest, IdleLivePeerIsNotSilentWhileDroppedPeerIs) {
  constexpr int64_t kReadTimeoutMs = 1500;
  // Idle but alive: nothing is sent after the connect, UDT keeps talking.
  Pair idle;
  connectPair(idle, 0, 0, kReadTimeoutMs);

  // Dropped: the same, through a relay that goes dark after the connect.
  Relay relay;
  Pair dropped;
  dropped.sa = bindLoopback();
  dropped.sb = bindLoopback();
  relay.SetEnds(dropped.sa.port, dropped.sb.port);
  dropped.a = UDTClient::Create();
  dropped.b = UDTClient::Create();
  dropped.a->SetCallbacks(dropped.seenA.Callbacks());
  dropped.b->SetCallbacks(dropped.seenB.Callbacks());
  dropped.a->SetReadTimeout(kReadTimeoutMs);
  dropped.b->SetReadTimeout(-1);
  dropped.a->AttachSocket(dropped.sa.fd);
  dropped.b->AttachSocket(dropped.sb.fd);
  ASSERT_EQ(dropped.a->Connect("127.0.0.1", relay.LeftPort()), vutil::kOk);
  ASSERT_EQ(dropped.b->Connect("127.0.0.1", relay.RightPort()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return dropped.seenA.connected && dropped.seenB.connected; }, 5000));
  const char hello[] = "hello";
  ASSERT_EQ(dropped.b->Send(hello, 5).value(), 5);
  ASSERT_TRUE(zeltest::waitFor([&] { return dropped.seenA.Size() == 5; }, 3000));
  relay.Drop();

  auto dropAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(zeltest::waitFor([&] { return !dropped.seenA.Errors().empty(); }, 6000));
  auto silentAfter = std::chrono::steady_clock::now() - dropAt;
  EXPECT_EQ(dropped.seenA.Errors()[0], vutil::kErrPeerSilent);
  // Judged from the last packet the peer really sent (just before the
  // drop), not from UDT's own backed-off keep-alive timer.
  EXPECT_GE(silentAfter, std::chrono::milliseconds(kReadTimeoutMs - 50));
  EXPECT_LE(silentAfter, std::chrono::milliseconds(kReadTimeoutMs + 500));
  // Well past two read time-outs, the idle pair is still up on both sides.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kReadTimeoutMs) - silentAfter);
  EXPECT_TRUE(idle.seenA.Errors().empty());
  EXPECT_TRUE(idle.seenB.Errors().empty());
  EXPECT_EQ(idle.a->Send("x", 1).value(), 1);
  EXPECT_TRUE(zeltest::waitFor([&] { return idle.seenB.Size() == 1; }, 2000));
}

TEST_F(UdtClientTest, ReadFailureIsReportedAtOnce) {
  Pair p;
  connectPair(p);  // no read time-out: only the report can tell
  UDTManager::Instance().SetReceiveFaultForTesting(5004);
  ASSERT_TRUE(zeltest::waitFor([&] { return !p.seenA.Errors().empty() || !p.seenB.Errors().empty(); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto errors = p.seenA.Errors();
  auto more = p.seenB.Errors();
  // Each client reports its failure once, never again on later polls. One
  // side failed its read; the other may then see the connection break or
  // get lost.
  EXPECT_LE(errors.size(), 1u);
  EXPECT_LE(more.size(), 1u);
  errors.insert(errors.end(), more.begin(), more.end());
  EXPECT_GE(std::count(errors.begin(), errors.end(), vutil::kErrReceiveFailed), 1);
}

}  // namespace
}  // namespace vnet::aio
