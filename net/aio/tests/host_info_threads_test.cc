#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/net_address.h"
#include "net/aio/host_info.h"
#include "platform/dns_api.h"
#include "tests/support/dns_server.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

// Nothing else in this program flushes, so the count is the process's own.
TEST(HostInfoInstance, IsCreatedOnceAndFlushesOncePerProcess) {
  std::vector<std::thread> threads;
  std::vector<HostInfo*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &HostInfo::Instance(); });
  }
  for (auto& thread : threads) thread.join();
  for (HostInfo* info : seen) EXPECT_EQ(info, &HostInfo::Instance());
  EXPECT_EQ(vutil::platform::dnsFlushCallCount(), 1);
}

TEST(HostInfoResolve, TheCacheStaysUsableWhileALookupWaitsForItsAnswer) {
  zeltest::DnsServer dns({"slow.zeltest.example=10.3.0.1"}, /*delayMs=*/1500);
  ASSERT_TRUE(dns.started());
  HostInfo info;
  info.SetResolverForTesting(dns.Resolver());

  std::atomic<bool> resolved{false};
  std::thread lookup([&] {
    EXPECT_EQ(info.Resolve("slow.zeltest.example"), 0);
    resolved = true;
  });
  ASSERT_TRUE(dns.WaitForQueries("slow.zeltest.example", "A", 1));

  // The server holds its answer back, so these run while Resolve blocks; a
  // lock held across the lookup would make them wait for it.
  EXPECT_EQ(info.AddAddress("other.example", "10.9.0.1", vutil::kAddressFamilyIPv4), 0);
  std::string address;
  EXPECT_EQ(info.GetAddress("other.example", &address, nullptr), 0);
  EXPECT_EQ(info.MarkAddress("other.example", address, true), 0);
  EXPECT_FALSE(resolved);

  lookup.join();
  EXPECT_EQ(info.GetAddress("slow.zeltest.example", &address, nullptr), 0);
  EXPECT_EQ(address, "10.3.0.1");
}

TEST(HostInfoConcurrency, ConnectingThreadsAndOutcomeReportsShareOneEntry) {
  HostInfo info;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&info, &stop, t] {
      for (int i = 0; !stop && i < 2000; ++i) {
        const std::string mine = "10.4." + std::to_string(t) + "." + std::to_string(i % 200);
        info.AddAddress("shared.example", mine, vutil::kAddressFamilyIPv4);
        std::string address;
        if (info.GetAddress("shared.example", &address, nullptr) == 0) {
          info.MarkAddress("shared.example", address, i % 3 != 0);
        }
        if (info.NextAddress("shared.example", &address, nullptr) != 0) {
          info.GetAddress("shared.example", nullptr, nullptr);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Whatever the interleaving, the list never grew past its bound.
  int listed = 0;
  std::string address;
  info.GetAddress("shared.example", nullptr, nullptr);
  while (info.NextAddress("shared.example", &address, nullptr) == 0) ++listed;
  EXPECT_LE(listed, static_cast<int>(kHostInfoMaxAddresses));
}

}  // namespace
}  // namespace vnet::aio
