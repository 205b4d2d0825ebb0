#include "tests/support/tcp_forwarder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sim_process.h"

namespace zeltest {
namespace {

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What fd yields until it closes or 5 s pass without a byte.
std::string readToEnd(int fd, size_t atMost) {
  std::string got;
  char buffer[8192];
  while (got.size() < atMost) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Through the echo service: far more than one read's worth, in order both
// ways; a client's close reaches the far side and its close comes back;
// the forwarder's end closes what is still open.
TEST(TcpForwarderTest, CarriesBytesInOrderAndPassesCloses) {
  SimProcess sim({"echo"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  auto forwarder = TcpForwarder::Start(nullptr, 0, sim.Port("echo-tcp"));
  ASSERT_NE(forwarder, nullptr);

  std::string sent;
  for (int i = 0; sent.size() < 300000; ++i) sent += std::to_string(i) + ",";
  const int fd = connectLoopback(forwarder->port());
  ASSERT_GE(fd, 0);
  // The echo sends back while this thread still writes.
  std::thread writer([&] {
    size_t at = 0;
    while (at < sent.size()) {
      const ssize_t n = ::send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  const std::string echoed = readToEnd(fd, sent.size() + 1);
  writer.join();
  EXPECT_EQ(echoed.size(), sent.size());
  EXPECT_TRUE(echoed == sent);
  ::close(fd);

  const int held = connectLoopback(forwarder->port());
  ASSERT_GE(held, 0);
  ASSERT_EQ(::send(held, "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(readToEnd(held, 1), "x");
  EXPECT_EQ(forwarder->accepted(), 2);
  forwarder.reset();
  EXPECT_EQ(readToEnd(held, 1), "");
  ::close(held);
}

// A far side that takes the connection and never reads: the pump stalls
// in its send once the buffers are full, and the forwarder's end must
// still come (a hang here is the failure).
TEST(TcpForwarderTest, EndsWhileTheFarSideHasStoppedReading) {
  const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(far, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(far, 4), 0);
  ASSERT_EQ(::getsockname(far, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto forwarder = TcpForwarder::Start(nullptr, 0, ntohs(address.sin_port));
  ASSERT_NE(forwarder, nullptr);
  const int fd = connectLoopback(forwarder->port());
  ASSERT_GE(fd, 0);
  // Until both sockets' buffers and the pump's own are full.
  const std::string chunk(65536, 'x');
  size_t sent = 0;
  for (int idle = 0; idle < 20;) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      idle = 0;
    } else {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_GT(sent, chunk.size());
  forwarder.reset();
  ::close(fd);
  ::close(far);
}

}  // namespace
}  // namespace zeltest
