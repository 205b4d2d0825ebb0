// UDPClient over real loopback sockets, on real runners: the read loop, the
// queue behind blocked sends, accepted sources, socket hand-over and the
// read time-out. The simulated platform's UDP echo is the peer where an
// echo is what a test needs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/transport.h"
#include "net/aio/udp_client.h"
#include "net/aio/udp_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using Clock = std::chrono::steady_clock;

// A plain datagram socket bound to a loopback address.
class Peer {
 public:
  explicit Peer(int family = AF_INET) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  // Gives the socket away (to a client that adopts it).
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  void SendTo(int port, const std::string& bytes) const { sendFrom(fd_, family_, port, bytes); }

  // The next datagram within timeoutMs of real time; nullopt-like false.
  bool Receive(std::string* bytes, int timeoutMs = 5000) const { return receiveOn(fd_, bytes, timeoutMs); }

  static void sendFrom(int fd, int family, int port, const std::string& bytes) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      in6.sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in.sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof in;
    }
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), length),
              static_cast<ssize_t>(bytes.size()));
  }
  static bool receiveOn(int fd, std::string* bytes, int timeoutMs) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, timeoutMs) != 1) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return false;
    bytes->assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int family_;
  int fd_ = -1;
  int port_ = 0;
};

// What a client delivered: each datagram with the last peer seen inside
// onData, and every error.
struct Inbox {
  struct Item {
    std::string bytes;
    std::string peerHost;
    int32_t peerPort = -1;
  };
  std::mutex mutex;
  std::vector<Item> items;
  std::vector<int> errors;
  std::atomic<pid_t> runnerTid{0};

  void Attach(UDPClient* client) {
    InstanceCallbacks callbacks;
    callbacks.onData = [this, client](const char* data, int length) {
      runnerTid = gettid();
      Item item{std::string(data, static_cast<size_t>(length)), "", -1};
      {
        RecursiveMutexLock lock(client->Mutex());
        item.peerHost = client->lastPeerHost;
        item.peerPort = client->lastPeerPort;
      }
      std::lock_guard<std::mutex> lock(mutex);
      items.push_back(std::move(item));
      return length;
    };
    callbacks.onError = [this](int code) {
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(code);
    };
    client->SetCallbacks(callbacks);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return items.size();
  }
  bool WaitFor(size_t count, int timeoutMs = 10000) {
    return zeltest::waitFor([&] { return Count() >= count; }, timeoutMs);
  }
  std::vector<Item> Items() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
};

using zeltest::LogCapture;

// CPU time (user + system, in clock ticks) a thread of this process used.
long threadCpuTicks(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold
  // blanks: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

class UdpClientThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { createAioManagers(); }
  void TearDown() override { UDPManager::SetSendFunctionForTesting(nullptr); }

  // A client reading through a socket the test bound itself, so that the
  // test knows the client's port.
  std::shared_ptr<UDPClient> OpenOnOwnSocket(Inbox& inbox, int remotePort, int* localPort, int receiveBuffer = 0) {
    Peer own;
    *localPort = own.port();
    if (receiveBuffer > 0) {
      ::setsockopt(own.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    auto client = UDPClient::Create();
    inbox.Attach(client.get());
    EXPECT_EQ(client->OpenWithSocket("127.0.0.1", remotePort, own.Release()), vutil::kOk);
    return client;
  }
};

TEST_F(UdpClientThreadsTest, ZeroLengthDatagramIsConsumedWithoutSpin) {
  zeltest::SimProcess sim({"echo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const int echo = sim.Port("echo-udp");
  LogCapture log;
  Inbox inbox;
  auto client = UDPClient::Create();
  inbox.Attach(client.get());
  ASSERT_EQ(client->Connect("127.0.0.1", echo), vutil::kOk);

  // The echo returns the empty datagram first: the one behind it must still
  // come through, and the empty one delivers nothing.
  ASSERT_TRUE(client->Send("", 0).ok());
  ASSERT_TRUE(client->Send("after", 5).ok());
  ASSERT_TRUE(inbox.WaitFor(1));
  auto items = inbox.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].bytes, "after");
  EXPECT_EQ(log.Count("no data advance"), 1);

  // An empty datagram left last in the socket must not keep the runner busy.
  const pid_t runner = inbox.runnerTid.load();
  ASSERT_GT(runner, 0);
  ASSERT_TRUE(client->Send("", 0).ok());
  ASSERT_TRUE(zeltest::waitFor([&] { return log.Count("no data advance") == 2; }));
  const long before = threadCpuTicks(runner);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = threadCpuTicks(runner) - before;
  // A spinning loop burns about sysconf(_SC_CLK_TCK) (100) ticks a second.
  EXPECT_LT(used, 10) << "runner thread used " << used << " ticks in one second";
  EXPECT_EQ(log.Count("no data advance"), 2);
  EXPECT_TRUE(inbox.Errors().empty());
}

TEST_F(UdpClientThreadsTest, BurstOfThousandDatagramsArrivesWholeAndInOrder) {
  Peer sender;
  Inbox inbox;
  int clientPort = 0;
  // The kernel drops what overflows the socket's receive buffer before the
  // transport sees it: give the burst room, so that only the transport is
  // under test.
  auto client = OpenOnOwnSocket(inbox, sender.port(), &clientPort, 4 * 1024 * 1024);
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", i);
    sender.SendTo(clientPort, text);
  }
  ASSERT_TRUE(inbox.WaitFor(kCount)) << "got " << inbox.Count();
  auto items = inbox.Items();
  ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", i);
    ASSERT_EQ(items[static_cast<size_t>(i)].bytes, text) << "at " << i;
    ASSERT_EQ(items[static_cast<size_t>(i)].peerPort, sender.port());
  }
}

std::atomic<bool> gSendsBlock{false};
std::atomic<int> gBlockedAttempts{0};

ssize_t sometimesBlockingSend(int socket, const void* data, size_t length, int flags, const sockaddr* address,
                              socklen_t addressLength) {
  if (gSendsBlock.load()) {
    ++gBlockedAttempts;
    errno = EAGAIN;
    return -1;
  }
  return ::sendto(socket, data, length, flags, address, addressLength);
}

TEST_F(UdpClientThreadsTest, BlockedSendsLeaveLaterAsTheirOwnDatagramsInOrder) {
  Peer a;
  Peer b;
  auto client = UDPClient::Create();
  ASSERT_EQ(client->Connect("127.0.0.1", a.port()), vutil::kOk);

  UDPManager::SetSendFunctionForTesting(&sometimesBlockingSend);
  gBlockedAttempts = 0;
  gSendsBlock = true;
  EXPECT_EQ(client->Send("first-to-a", 10).valueOr(-1), 0);
  client->SetRemote("127.0.0.1", b.port(), false);
  EXPECT_EQ(client->Send("second-to-b", 11).valueOr(-1), 0);
  client->SetRemote("127.0.0.1", a.port(), false);
  EXPECT_EQ(client->Send("third-to-a", 10).valueOr(-1), 0);
  // The queue is retried (every 10 ms) while the socket stays blocked.
  ASSERT_TRUE(zeltest::waitFor([] { return gBlockedAttempts.load() >= 4; }));
  std::string got;
  EXPECT_FALSE(a.Receive(&got, 50));

  gSendsBlock = false;
  // Sent while the queue may still hold the others: it must not overtake.
  auto fourth = client->Send("fourth-to-a", 11);
  ASSERT_TRUE(fourth.ok());

  std::vector<std::string> atA;
  while (atA.size() < 3 && a.Receive(&got)) atA.push_back(got);
  EXPECT_EQ(atA, (std::vector<std::string>{"first-to-a", "third-to-a", "fourth-to-a"}));
  ASSERT_TRUE(b.Receive(&got));
  EXPECT_EQ(got, "second-to-b");
  EXPECT_FALSE(b.Receive(&got, 100)) << "extra datagram at b: " << got;
}

TEST_F(UdpClientThreadsTest, RefusedSourceIsDroppedUnlessAnySourceIsAccepted) {
  zeltest::SimProcess sim({"echo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const int echo = sim.Port("echo-udp");
  LogCapture log;
  Peer stranger;
  Inbox inbox;
  int clientPort = 0;
  auto client = OpenOnOwnSocket(inbox, echo, &clientPort);

  stranger.SendTo(clientPort, "trash");
  ASSERT_TRUE(client->Send("hello", 5).ok());
  ASSERT_TRUE(inbox.WaitFor(1));
  // The echo's answer arrived after the stranger's datagram, which is gone.
  auto items = inbox.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].bytes, "hello");
  EXPECT_EQ(items[0].peerHost, "127.0.0.1");
  EXPECT_EQ(items[0].peerPort, echo);
  EXPECT_EQ(log.Count("Recv trash data"), 1);

  client->SetAcceptAnySource(true);
  stranger.SendTo(clientPort, "welcome");
  ASSERT_TRUE(inbox.WaitFor(2));
  items = inbox.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].bytes, "welcome");
  EXPECT_EQ(items[1].peerPort, stranger.port());  // the last peer before onData ran
}

TEST_F(UdpClientThreadsTest, DetachedSocketStaysOpenAndUsable) {
  zeltest::SimProcess sim({"echo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const int echo = sim.Port("echo-udp");
  Inbox inbox;
  auto client = UDPClient::Create();
  inbox.Attach(client.get());
  ASSERT_EQ(client->Connect("127.0.0.1", echo), vutil::kOk);
  ASSERT_TRUE(client->Send("ping", 4).ok());
  ASSERT_TRUE(inbox.WaitFor(1));

  auto detached = client->DetachSocket();
  ASSERT_TRUE(detached.ok());
  const int fd = detached.value();
  EXPECT_GE(fd, 0);
  EXPECT_FALSE(client->HasSocket());
  EXPECT_EQ(client->DetachSocket().error(), vutil::kErrNoSocket);
  client->Close();
  client.reset();

  ASSERT_NE(::fcntl(fd, F_GETFD), -1) << "the detached socket was closed";
  // The client no longer reads it: the echo's answer is the new owner's.
  Peer::sendFrom(fd, AF_INET, echo, "mine");
  std::string got;
  ASSERT_TRUE(Peer::receiveOn(fd, &got, 5000));
  EXPECT_EQ(got, "mine");
  EXPECT_EQ(inbox.Count(), 1u);
  ::close(fd);
}

TEST_F(UdpClientThreadsTest, AdoptedSocketIsNeitherReboundNorReconfigured) {
  Peer remote;
  Peer own;
  const int requested = 8192;
  ::setsockopt(own.fd(), SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested);
  int before = 0;
  socklen_t size = sizeof before;
  ::getsockopt(own.fd(), SOL_SOCKET, SO_RCVBUF, &before, &size);
  const int ownPort = own.port();
  const int fd = own.Release();

  Inbox inbox;
  auto client = UDPClient::Create();
  inbox.Attach(client.get());
  ASSERT_EQ(client->OpenWithSocket("127.0.0.1", remote.port(), fd), vutil::kOk);
  int after = 0;
  int length = sizeof after;
  ASSERT_EQ(client->GetSockOpt(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&after), &length), vutil::kOk);
  EXPECT_EQ(after, before);
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  EXPECT_EQ(ntohs(bound.sin_port), ownPort);

  // It works as the client's socket (it was blocking: reads must not hang).
  remote.SendTo(ownPort, "to-adopted");
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.Items()[0].bytes, "to-adopted");

  // Closing the client closes the socket it adopted.
  client->Close();
  client.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(UdpClientThreadsTest, ReadTimeOutFollowsSilenceOnly) {
  zeltest::SimProcess sim({"echo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const int echo = sim.Port("echo-udp");
  Inbox talking;
  Inbox silent;
  Inbox never;
  auto talker = UDPClient::Create();
  auto quiet = UDPClient::Create();
  auto patient = UDPClient::Create();
  talking.Attach(talker.get());
  silent.Attach(quiet.get());
  never.Attach(patient.get());
  talker->SetReadTimeout(400);
  quiet->SetReadTimeout(400);
  patient->SetReadTimeout(-1);
  const auto start = Clock::now();
  ASSERT_EQ(talker->Connect("127.0.0.1", echo), vutil::kOk);
  ASSERT_EQ(quiet->Connect("127.0.0.1", echo), vutil::kOk);
  ASSERT_EQ(patient->Connect("127.0.0.1", echo), vutil::kOk);

  // Echoes every 100 ms keep the talker's timer from firing.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(talker->Send("tick", 4).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(talking.Errors().empty());
  EXPECT_EQ(silent.Errors(), (std::vector<int>{vutil::kErrTimedOut}));
  ASSERT_TRUE(zeltest::waitFor([&] { return !talking.Errors().empty(); }, 5000));
  EXPECT_EQ(talking.Errors(), (std::vector<int>{vutil::kErrTimedOut}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000 + 300));
  // autoClose: the timed-out clients are closed.
  EXPECT_FALSE(quiet->HasSocket());
  EXPECT_TRUE(never.Errors().empty());
  EXPECT_TRUE(patient->HasSocket());
}

TEST_F(UdpClientThreadsTest, IPv6SocketAndOversizeDatagramsDropped) {
  Peer remote(AF_INET6);
  LogCapture log;
  Inbox inbox;
  auto client = UDPClient::Create();
  inbox.Attach(client.get());
  ASSERT_EQ(client->Connect("::1", remote.port()), vutil::kOk);
  int domain = 0;
  int length = sizeof domain;
  ASSERT_EQ(client->GetSockOpt(SOL_SOCKET, SO_DOMAIN, reinterpret_cast<char*>(&domain), &length), vutil::kOk);
  EXPECT_EQ(domain, AF_INET6);

  ASSERT_TRUE(client->Send("hi6", 3).ok());
  std::string got;
  ASSERT_TRUE(remote.Receive(&got));
  EXPECT_EQ(got, "hi6");

  // Learn the client's port from the datagram's source.
  sockaddr_in6 source{};
  socklen_t sourceLength = sizeof source;
  ASSERT_TRUE(client->Send("where", 5).ok());
  char buffer[16];
  pollfd watch{remote.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 5000), 1);
  ASSERT_GT(::recvfrom(remote.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength), 0);
  const int clientPort = ntohs(source.sin6_port);

  // Above the largest IPv4 payload the transport reads: dropped whole, not
  // delivered cut short, and the next datagram is fine.
  remote.SendTo(clientPort, std::string(65520, 'x'));
  remote.SendTo(clientPort, "small");
  ASSERT_TRUE(inbox.WaitFor(1));
  auto items = inbox.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].bytes, "small");
  EXPECT_EQ(items[0].peerHost, "::1");
  EXPECT_EQ(log.Count("exceeds"), 1);
}

}  // namespace
}  // namespace vnet::aio
