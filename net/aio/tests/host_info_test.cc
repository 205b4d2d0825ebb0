#include "net/aio/host_info.h"
#include "tests/support/test_support.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "platform/dns_api.h"
#include "platform/symbol_table.h"

namespace vnet::aio {
namespace {

using vutil::kAddressFamilyIPv4;
using vutil::kAddressFamilyIPv6;

using zeltest::LogCapture;

class HostInfoTest : public ::testing::Test {
 protected:
  // The address handed out, or "#<code>" on failure.
  std::string Get(const std::string& domain) {
    std::string address;
    int32_t family = -1;
    const int32_t rc = info_.GetAddress(domain, &address, &family);
    return rc == 0 ? address : "#" + std::to_string(rc);
  }
  std::string Next(const std::string& domain) {
    std::string address;
    int32_t family = -1;
    const int32_t rc = info_.NextAddress(domain, &address, &family);
    return rc == 0 ? address : "#" + std::to_string(rc);
  }
  void Add(const std::string& domain, std::initializer_list<const char*> addresses) {
    for (const char* address : addresses) {
      ASSERT_EQ(info_.AddAddress(domain, address, kAddressFamilyIPv4), 0) << address;
    }
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
  HostInfo info_;
};

TEST_F(HostInfoTest, StepsThroughTheAddressesThenFallsBackToLastGood) {
  struct Case {
    const char* markedGood;  // an address marked connected before the steps, or ""
    const char* afterAll;    // what GetAddress gives once every address failed
  };
  for (const Case& c : {Case{"", "#-4"}, Case{"10.0.0.2", "10.0.0.2"}}) {
    SCOPED_TRACE(c.markedGood);
    HostInfo info;
    ASSERT_EQ(info.AddAddress("d", "10.0.0.1", kAddressFamilyIPv4), 0);
    ASSERT_EQ(info.AddAddress("d", "10.0.0.2", kAddressFamilyIPv4), 0);
    ASSERT_EQ(info.AddAddress("d", "fd00::3", kAddressFamilyIPv6), 0);
    if (*c.markedGood) info.MarkAddress("d", c.markedGood, true);

    std::string address;
    int32_t family = 0;
    ASSERT_EQ(info.GetAddress("d", &address, &family), 0);
    EXPECT_EQ(address, "10.0.0.1");
    EXPECT_EQ(family, kAddressFamilyIPv4);
    // Asking again without a failure in between keeps the same address.
    ASSERT_EQ(info.GetAddress("d", &address, &family), 0);
    EXPECT_EQ(address, "10.0.0.1");
    ASSERT_EQ(info.NextAddress("d", &address, &family), 0);
    EXPECT_EQ(address, "10.0.0.2");
    ASSERT_EQ(info.NextAddress("d", &address, &family), 0);
    EXPECT_EQ(address, "fd00::3");
    EXPECT_EQ(family, kAddressFamilyIPv6);
    EXPECT_EQ(info.NextAddress("d", &address, &family), kHostInfoExhausted);

    const int32_t rc = info.GetAddress("d", &address, &family);
    EXPECT_EQ(rc == 0 ? address : "#" + std::to_string(rc), c.afterAll);
    // That GetAddress emptied the used-up list: nothing is left to step to,
    // and the fallback keeps being given.
    EXPECT_EQ(info.NextAddress("d", &address, &family), kHostInfoNotFound);
    const int32_t again = info.GetAddress("d", &address, &family);
    EXPECT_EQ(again == 0 ? address : "#" + std::to_string(again), c.afterAll);
  }
}

TEST_F(HostInfoTest, KeepsAtMostElevenAddressesInTheOrderAdded) {
  for (int i = 1; i <= 11; ++i) {
    ASSERT_EQ(info_.AddAddress("d", "10.0.0." + std::to_string(i), kAddressFamilyIPv4), 0) << i;
  }
  EXPECT_EQ(info_.AddAddress("d", "10.0.0.12", kAddressFamilyIPv4), kHostInfoExhausted);

  EXPECT_EQ(Get("d"), "10.0.0.1");
  for (int i = 2; i <= 11; ++i) EXPECT_EQ(Next("d"), "10.0.0." + std::to_string(i));
  EXPECT_EQ(Next("d"), "#-4");
}

TEST_F(HostInfoTest, AddressesExpireAfterTheirLifetimeUntilNewOnesAreAdded) {
  LogCapture log;
  Add("d", {"10.0.0.1"});
  clock_.AdvanceMs(1000);
  Add("d", {"10.0.0.2"});  // renews the lifetime of the whole list
  info_.MarkAddress("d", "10.0.0.1", true);

  clock_.AdvanceMs(kHostInfoLifetimeMs);
  EXPECT_EQ(Get("d"), "10.0.0.1");
  EXPECT_EQ(log.Count("domain:d will resolution again"), 0);

  clock_.AdvanceMs(1);
  EXPECT_EQ(Get("d"), "#-1");
  // lastGood does not stand in for expired addresses: -1 again, every time.
  EXPECT_EQ(Get("d"), "#-1");
  EXPECT_EQ(log.Count("D/AIO: domain:d will resolution again\x1b[0m\n"), 2);
  EXPECT_EQ(Next("d"), "#-3");

  Add("d", {"10.0.0.3"});
  EXPECT_EQ(Get("d"), "10.0.0.3");
  EXPECT_EQ(Next("d"), "#-4");
  EXPECT_EQ(Get("d"), "10.0.0.1");  // lastGood survived the expiry
}

TEST_F(HostInfoTest, LastGoodOutlivesARefreshOfTheList) {
  Add("d", {"A", "B", "C"});
  EXPECT_EQ(Get("d"), "A");
  info_.MarkAddress("d", "A", false);
  EXPECT_EQ(Next("d"), "B");
  info_.MarkAddress("d", "B", true);

  clock_.AdvanceMs(kHostInfoLifetimeMs + 1);
  EXPECT_EQ(Get("d"), "#-1");
  Add("d", {"D", "E"});
  EXPECT_EQ(Get("d"), "D");
  info_.MarkAddress("d", "D", false);
  EXPECT_EQ(Next("d"), "E");
  info_.MarkAddress("d", "E", false);
  EXPECT_EQ(Next("d"), "#-4");
  EXPECT_EQ(Get("d"), "B");
}

TEST_F(HostInfoTest, MarkAddressActsOnlyOnAddressesOfTheList) {
  Add("d", {"A", "B"});
  info_.MarkAddress("d", "A", true);

  // Neither a failure of another address, nor an address or domain the
  // cache does not hold, changes lastGood.
  EXPECT_EQ(info_.MarkAddress("d", "B", false), 0);
  EXPECT_EQ(info_.MarkAddress("d", "Z", true), 0);
  EXPECT_EQ(info_.MarkAddress("unknown", "A", false), 0);
  EXPECT_EQ(Next("d"), "B");
  EXPECT_EQ(Next("d"), "#-4");
  EXPECT_EQ(Get("d"), "A");

  // A failure of lastGood itself clears it, once it is in the list again.
  Add("d", {"A"});
  EXPECT_EQ(info_.MarkAddress("d", "A", false), 0);
  EXPECT_EQ(Next("d"), "#-4");
  EXPECT_EQ(Get("d"), "#-4");
}

TEST_F(HostInfoTest, DomainsCompareByteByByte) {
  Add("Cam.example", {"10.0.0.1"});
  Add("cam.example", {"10.0.0.2"});
  EXPECT_EQ(Get("Cam.example"), "10.0.0.1");
  EXPECT_EQ(Get("cam.example"), "10.0.0.2");
  EXPECT_EQ(Get("CAM.example"), "#-3");
  EXPECT_EQ(Next("CAM.example"), "#-3");
  EXPECT_EQ(info_.Resolve(""), kHostInfoFailed);

  // Null outputs are allowed.
  EXPECT_EQ(info_.GetAddress("cam.example", nullptr, nullptr), 0);
}

TEST(HostInfoReload, FlushesThroughTheSymbolTableAndFailsWhenItIsMissing) {
  using vutil::platform::dnsFlushCallCount;
  using vutil::platform::ScopedSymbolRemoval;
  HostInfo info;
  LogCapture log;
  const int before = dnsFlushCallCount();

  EXPECT_EQ(info.ReloadNameServer(), 0);
  EXPECT_EQ(dnsFlushCallCount(), before + 1);
  {
    ScopedSymbolRemoval noFunction("dnsapi", "DnsFlushResolverCache");
    EXPECT_EQ(info.ReloadNameServer(), kHostInfoFailed);
  }
  {
    ScopedSymbolRemoval noLibrary("dnsapi", "");
    EXPECT_EQ(info.ReloadNameServer(), kHostInfoFailed);
  }
  EXPECT_EQ(dnsFlushCallCount(), before + 1);
  EXPECT_EQ(log.Count("W/AIO: VXHostInfo reload name server\n"), 3);
}

// Under ctest each test runs in a process of its own, so here the cache is
// created with its flush missing; its creation ignores the failure.
TEST(HostInfoReload, TheCacheIsCreatedEvenWithoutTheFlush) {
  vutil::platform::ScopedSymbolRemoval noLibrary("dnsapi", "");
  const int before = vutil::platform::dnsFlushCallCount();
  HostInfo& info = HostInfo::Instance();
  EXPECT_EQ(vutil::platform::dnsFlushCallCount(), before);
  ASSERT_EQ(info.AddAddress("created.example", "10.0.0.1", kAddressFamilyIPv4), 0);
  EXPECT_EQ(info.GetAddress("created.example", nullptr, nullptr), 0);
}

}  // namespace
}  // namespace vnet::aio
