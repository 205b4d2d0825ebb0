// The system ICMP backends inside a namespace of their own, echoing off its
// loopback: both must hand back a whole IPv4 packet whose echo reply carries
// the identifier and sequence sent, and the ping socket is refused where
// net.ipv4.ping_group_range excludes the process's group.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/icmp_socket.h"
#include "tests/support/nat_lab.h"

namespace vutil::platform {
namespace {

const uint8_t kEcho[12] = {8, 0, 0xB8, 0xE7, 0x34, 0x12, 0x07, 0x00, 1, 2, 3, 4};  // its checksum right

struct Received {
  int length = -1;
  uint8_t bytes[256] = {};
};

Received echoOnce(IcmpBackend backend, int* openError) {
  Received received;
  auto socket = openIcmpSocket("127.0.0.1", backend, openError);
  if (!socket) return received;
  if (socket->Send(kEcho, sizeof kEcho) != 0) return received;
  // The loopback also hands a raw socket its own request; skip it.
  for (int i = 0; i < 4; ++i) {
    received.length = socket->Receive(received.bytes, sizeof received.bytes, 2000);
    if (received.length < 21 || received.bytes[20] == 0) break;
  }
  return received;
}

class IcmpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    const std::string failed = lab_.Start();
    ASSERT_TRUE(failed.empty()) << failed;
  }
  void AllowPing(bool allow) {
    ASSERT_EQ(lab_.Exec(0, {"/usr/sbin/sysctl", "-q", "-w",
                            std::string("net.ipv4.ping_group_range=") + (allow ? "0 2147483647" : "1 0")}),
              0);
  }
  zeltest::NetnsChain lab_{{"icmp"}};
};

TEST_F(IcmpSocketTest, BothBackendsDeliverTheWholeEchoReply) {
  AllowPing(true);
  for (IcmpBackend backend : {IcmpBackend::kRaw, IcmpBackend::kPing}) {
    SCOPED_TRACE(backend == IcmpBackend::kRaw ? "raw" : "ping");
    int error = 0;
    Received received;
    ASSERT_TRUE(lab_.RunIn(0, [&] { received = echoOnce(backend, &error); }));
    if (backend == IcmpBackend::kRaw && error == -EPERM) GTEST_SKIP() << "no CAP_NET_RAW here";
    ASSERT_EQ(error, 0);
    ASSERT_EQ(received.length, 32);
    EXPECT_EQ(received.bytes[0], 0x45);
    EXPECT_EQ(received.bytes[8], 64);  // loopback: no hop on the way
    EXPECT_EQ(received.bytes[9], 1);
    EXPECT_EQ(received.bytes[20], 0);  // echo reply
    EXPECT_EQ(received.bytes[24], 0x34);
    EXPECT_EQ(received.bytes[25], 0x12);
    EXPECT_EQ(received.bytes[26], 0x07);
    EXPECT_EQ(std::string(received.bytes + 28, received.bytes + 32), std::string("\1\2\3\4"));
  }
}

TEST_F(IcmpSocketTest, PingSocketRefusedOutsideThePingGroupRange) {
  AllowPing(false);
  int error = 0;
  bool opened = true;
  ASSERT_TRUE(lab_.RunIn(0, [&] { opened = openIcmpSocket("127.0.0.1", IcmpBackend::kPing, &error) != nullptr; }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, -EACCES);
  EXPECT_FALSE(openIcmpSocket("not-an-address", IcmpBackend::kAuto, &error));
  EXPECT_EQ(error, -EINVAL);
}

}  // namespace
}  // namespace vutil::platform
