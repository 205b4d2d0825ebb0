// The cache against a real resolver: getaddrinfo asking the test DNS server
// on loopback.
#include <netdb.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "net/aio/host_info.h"
#include "tests/support/dns_server.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using zeltest::LogCapture;

// What the TCP transport does before it connects: take the cached address,
// and resolve first when the cache has none to give.
int32_t addressFor(HostInfo& info, const std::string& domain, std::string* address, int32_t* family) {
  if (info.GetAddress(domain, address, family) == 0) return 0;
  const int32_t rc = info.Resolve(domain);
  if (rc != 0) return rc;
  return info.GetAddress(domain, address, family);
}

// The addresses the resolver itself gives for domain, in its order, asked
// the way the cache asks.
std::vector<std::string> lookUp(const zeltest::DnsServer::Lookup& lookup, const std::string& domain) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  std::vector<std::string> out;
  if (lookup(domain.c_str(), nullptr, &hints, &results) != 0) return out;
  for (addrinfo* info = results; info != nullptr; info = info->ai_next) {
    char host[NI_MAXHOST];
    if (getnameinfo(info->ai_addr, info->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.emplace_back(host);
    }
  }
  freeaddrinfo(results);
  return out;
}

TEST(HostInfoResolve, ResolvesOnceAndServesFromTheCacheUntilExpiry) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride clockOverride(clock);
  zeltest::DnsServer dns({"cam.zeltest.example=10.1.0.1,10.1.0.2"});
  ASSERT_TRUE(dns.started());
  HostInfo info;
  info.SetResolverForTesting(dns.Resolver());

  std::string first;
  int32_t family = 0;
  ASSERT_EQ(addressFor(info, "cam.zeltest.example", &first, &family), 0);
  EXPECT_TRUE(first == "10.1.0.1" || first == "10.1.0.2") << first;
  EXPECT_EQ(family, vutil::kAddressFamilyIPv4);

  std::string second;
  clock.AdvanceMs(kHostInfoLifetimeMs);
  ASSERT_EQ(addressFor(info, "cam.zeltest.example", &second, &family), 0);
  EXPECT_EQ(second, first);
  // The server logs a question on its own output, which may reach us just
  // after the answer did: wait for the log before counting.
  ASSERT_TRUE(dns.WaitForQueries("cam.zeltest.example", "A", 1));
  EXPECT_EQ(dns.QueryCount("cam.zeltest.example", "A"), 1);

  clock.AdvanceMs(1);
  ASSERT_EQ(addressFor(info, "cam.zeltest.example", &second, &family), 0);
  ASSERT_TRUE(dns.WaitForQueries("cam.zeltest.example", "A", 2));
  EXPECT_EQ(dns.QueryCount("cam.zeltest.example", "A"), 2);
  // The refresh replaced the expired list rather than appending to it: two
  // addresses, not four.
  EXPECT_EQ(info.NextAddress("cam.zeltest.example", nullptr, nullptr), 0);
  EXPECT_EQ(info.NextAddress("cam.zeltest.example", nullptr, nullptr), kHostInfoExhausted);
}

TEST(HostInfoResolve, KeepsIPv6AnswersWithTheirFamily) {
  zeltest::DnsServer dns({"nvr.zeltest.example=2001:db8::7"});
  ASSERT_TRUE(dns.started());
  HostInfo info;
  info.SetResolverForTesting(dns.Resolver());

  // A service name reaches the resolver as well.
  ASSERT_EQ(info.Resolve("nvr.zeltest.example", "443"), 0);
  std::string address;
  int32_t family = 0;
  ASSERT_EQ(info.GetAddress("nvr.zeltest.example", &address, &family), 0);
  EXPECT_EQ(address, "2001:db8::7");
  EXPECT_EQ(family, vutil::kAddressFamilyIPv6);
  EXPECT_EQ(info.NextAddress("nvr.zeltest.example", nullptr, nullptr), kHostInfoExhausted);
}

TEST(HostInfoResolve, FifteenAnswersKeepTheFirstElevenAndLogTheOverflowOnce) {
  std::string record = "big.zeltest.example=";
  for (int i = 1; i <= 15; ++i) record += (i > 1 ? "," : "") + ("10.2.0." + std::to_string(i));
  zeltest::DnsServer dns({record});
  ASSERT_TRUE(dns.started());
  const std::vector<std::string> expected = lookUp(dns.Resolver(), "big.zeltest.example");
  ASSERT_EQ(expected.size(), 15u);

  HostInfo info;
  info.SetResolverForTesting(dns.Resolver());
  LogCapture log;
  EXPECT_EQ(info.Resolve("big.zeltest.example"), 0);
  EXPECT_EQ(log.Count("E/AIO: getHostInfo big.zeltest.example Cache is full then break\n"), 1);

  std::vector<std::string> stored;
  std::string address;
  for (int32_t rc = info.GetAddress("big.zeltest.example", &address, nullptr); rc == 0;
       rc = info.NextAddress("big.zeltest.example", &address, nullptr)) {
    stored.push_back(address);
  }
  EXPECT_EQ(stored, std::vector<std::string>(expected.begin(), expected.begin() + 11));

  // A full domain takes nothing from a second lookup, which still succeeds.
  EXPECT_EQ(info.Resolve("big.zeltest.example"), 0);
  EXPECT_EQ(log.Count("Cache is full then break"), 2);
}

TEST(HostInfoResolve, FailuresLogTheResolversOwnText) {
  zeltest::DnsServer dns({"cam.zeltest.example=10.1.0.1", "empty.zeltest.example="});
  ASSERT_TRUE(dns.started());
  struct Case {
    const char* domain;
    const char* service;
    int error;  // what getaddrinfo answers
  };
  for (const Case& c : {Case{"missing.zeltest.example", "", EAI_NONAME}, Case{"empty.zeltest.example", "", EAI_NODATA},
                        Case{"cam.zeltest.example", "zel-no-such-service", EAI_SERVICE}}) {
    SCOPED_TRACE(c.domain);
    HostInfo info;
    info.SetResolverForTesting(dns.Resolver());
    LogCapture log;
    EXPECT_EQ(info.Resolve(c.domain, c.service), kHostInfoNotFound);
    EXPECT_EQ(info.GetAddress(c.domain, nullptr, nullptr), kHostInfoNotFound);
    const std::string line = "E/AIO: HostInfo getaddrinfo error, domain:" + std::string(c.domain) +
                             " ret: " + std::to_string(c.error) + "[system: " + gai_strerror(c.error) + "]\n";
    EXPECT_EQ(log.Count(line), 1) << line;
  }
}

}  // namespace
}  // namespace vnet::aio
