/*
 * Starts simulated services through SimProcess and checks both outcomes: a known service becomes
 * ready and answers on its announced port, an unknown one leaves an error text.
 */
#include "tests/support/sim_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace zeltest {
namespace {

TEST(SimProcessTest, AnnouncesEchoServicesAndRefusesUnknownOnes) {
  {
    SimProcess sim({"echo"});
    ASSERT_TRUE(sim.ready()) << sim.error();
    EXPECT_EQ(sim.Host("echo-tcp"), "127.0.0.1");
    EXPECT_GT(sim.Port("echo-tcp"), 0);
    // An unknown endpoint name is answered with port 0, so callers can tell it from a real port.
    EXPECT_EQ(sim.Port("no-such-endpoint"), 0);
    // The TCP echo answers too.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sim.Port("echo-tcp"));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, "abc", 3, MSG_NOSIGNAL), 3);
    pollfd watch{fd, POLLIN, 0};
    // Bounds the wait to five seconds, so a silent echo fails the test instead of hanging it in
    // recv.
    ASSERT_EQ(::poll(&watch, 1, 5000), 1);
    char got[8];
    ASSERT_EQ(::recv(fd, got, sizeof got, MSG_DONTWAIT), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    ::close(fd);
  }
  SimProcess unknown({"no-such-service"});
  EXPECT_FALSE(unknown.ready());
  EXPECT_FALSE(unknown.error().empty());
}

}  // namespace
}  // namespace zeltest
