// Waits out a real resolver time-out (about one second).
#include <netdb.h>

#include <string>

#include <gtest/gtest.h>

#include "net/aio/host_info.h"
#include "tests/support/dns_server.h"

namespace vnet::aio {
namespace {

TEST(HostInfoResolve, AnAnswerLaterThanTheResolverWaitsIsAFailure) {
  zeltest::DnsServer dns({"late.zeltest.example=10.5.0.1"}, /*delayMs=*/2500);
  ASSERT_TRUE(dns.started());
  HostInfo info;
  info.SetResolverForTesting(dns.Resolver(/*timeoutSeconds=*/1, /*attempts=*/1));

  EXPECT_EQ(info.Resolve("late.zeltest.example"), kHostInfoNotFound);
  EXPECT_EQ(info.GetAddress("late.zeltest.example", nullptr, nullptr), kHostInfoNotFound);
  ASSERT_TRUE(dns.WaitForQueries("late.zeltest.example", "A", 1));
  EXPECT_EQ(dns.QueryCount("late.zeltest.example", "A"), 1);
}

}  // namespace
}  // namespace vnet::aio
