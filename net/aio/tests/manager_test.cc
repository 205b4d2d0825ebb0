#include "net/aio/manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "platform/socket_error.h"

namespace vnet::aio {
namespace {

// What a failed socket call's errno means to the transports, read the way
// they read it: lastSocketError's numbering, then JudgeError.
TEST(ManagerJudgeError, MapsErrnoThroughTheSocketNumbering) {
  constexpr int kDefault = -600117;
  struct Case {
    int errnoValue;
    int expected;
  } cases[] = {
      {ENETDOWN, vutil::kErrNetworkDown},
      {ENETUNREACH, vutil::kErrNetworkDown},
      {ECONNABORTED, vutil::kErrNetworkDown},
      {ECONNRESET, vutil::kErrConnectionClosed},
      {ENETRESET, kDefault},  // 10052 is not in the table
      {ECONNREFUSED, kDefault},
      {ETIMEDOUT, kDefault},
      {EAGAIN, kDefault},
      {EPIPE, kDefault},
      {0, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(Manager::JudgeError(vutil::platform::mapSocketError(c.errnoValue), kDefault), c.expected);
  }
  EXPECT_EQ(Manager::JudgeError(10052, -5), -5);
}

TEST(ManagerMakeSockAddr, BuildsBothFamiliesAndRefusesOthers) {
  sockaddr_storage address{};
  socklen_t length = 0;
  ASSERT_EQ(Manager::MakeSockAddr(vutil::kAddressFamilyIPv4, "", 8080, &address, &length), 0);
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_EQ(in->sin_port, htons(8080));
  EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_ANY));

  address = {};
  ASSERT_EQ(Manager::MakeSockAddr(vutil::kAddressFamilyIPv4, "192.0.2.7", 1, &address, &length), 0);
  char text[INET6_ADDRSTRLEN] = {};
  EXPECT_STREQ(inet_ntop(AF_INET, &in->sin_addr, text, sizeof text), "192.0.2.7");

  address = {};
  ASSERT_EQ(Manager::MakeSockAddr(vutil::kAddressFamilyIPv6, "2001:db8::1", 443, &address, &length), 0);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
  EXPECT_EQ(length, 28u);
  EXPECT_EQ(in6->sin6_family, AF_INET6);
  EXPECT_EQ(in6->sin6_port, htons(443));
  EXPECT_STREQ(inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text), "2001:db8::1");

  // A text that does not parse leaves the zeroed address as it was.
  address = {};
  ASSERT_EQ(Manager::MakeSockAddr(vutil::kAddressFamilyIPv4, "not-an-ip", 1, &address, &length), 0);
  EXPECT_EQ(in->sin_addr.s_addr, 0u);

  EXPECT_EQ(Manager::MakeSockAddr(10, "::1", 1, &address, &length), vutil::kErrAddressFamily);
}

}  // namespace
}  // namespace vnet::aio
