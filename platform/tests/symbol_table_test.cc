/*
 * Tests the lookup of functions by library and name, and the DNS flush that is reached through it.
 * Scoped removals change the one shared table, so each test relies on their destructors to put the
 * entries back before the next lookup. The flush test then calls the found function and compares
 * this thread's resolver state with a freshly loaded one.
 */
#include <netinet/in.h>
#include <resolv.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/dns_api.h"
#include "platform/symbol_table.h"

namespace vutil::platform {
namespace {

DnsFlushResolverCacheFunction* findFlush() {
  return SymbolTable::Instance().FindFunction<DnsFlushResolverCacheFunction>(kDnsApiLibrary,
                                                                             kDnsFlushResolverCacheName);
}

TEST(SymbolTable, FindsTheFlushByLibraryAndNameOnly) {
  EXPECT_TRUE(SymbolTable::Instance().HasLibrary("dnsapi"));
  EXPECT_EQ(findFlush(), &DnsFlushResolverCache);

  struct Miss {
    const char* library;
    const char* name;
  };
  // Both parts must match exactly, including case, and an empty name finds nothing here, although
  // ScopedSymbolRemoval takes it to mean the whole library.
  for (const Miss& miss :
       {Miss{"dnsapi", "DnsFlushResolverCacheX"}, Miss{"dnsapi", "dnsflushresolvercache"}, Miss{"dnsapi", ""},
        Miss{"DNSAPI", "DnsFlushResolverCache"}, Miss{"dwmapi", "DnsFlushResolverCache"}, Miss{"", ""}}) {
    EXPECT_EQ(SymbolTable::Instance().Find(miss.library, miss.name), nullptr) << miss.library << "/" << miss.name;
  }
  EXPECT_FALSE(SymbolTable::Instance().HasLibrary("nosuchlib"));
}

TEST(SymbolTable, RemovalHidesAnEntryOrALibraryForItsScope) {
  {
    ScopedSymbolRemoval gone("dnsapi", "DnsFlushResolverCache");
    EXPECT_TRUE(gone.removed());
    EXPECT_EQ(findFlush(), nullptr);
    // The library held only this entry, so it cannot be "loaded" either.
    EXPECT_FALSE(SymbolTable::Instance().HasLibrary("dnsapi"));
    // Removing what is already hidden reports that nothing matched, and its
    // end must not bring the entry back early.
    {
      ScopedSymbolRemoval again("dnsapi", "");
      EXPECT_FALSE(again.removed());
    }
    EXPECT_EQ(findFlush(), nullptr);
  }
  EXPECT_EQ(findFlush(), &DnsFlushResolverCache);

  {
    // With an empty name the removal covers every entry of the library, so both HasLibrary and
    // Find miss until the scope ends.
    ScopedSymbolRemoval library("dnsapi", "");
    EXPECT_TRUE(library.removed());
    EXPECT_FALSE(SymbolTable::Instance().HasLibrary("dnsapi"));
    EXPECT_EQ(findFlush(), nullptr);
  }
  EXPECT_TRUE(SymbolTable::Instance().HasLibrary("dnsapi"));

  ScopedSymbolRemoval nothing("nosuchlib", "f");
  EXPECT_FALSE(nothing.removed());
}

TEST(DnsApi, FlushReloadsTheNameServersOfTheConfiguration) {
  // A fresh thread's state, loaded from the system configuration, is what
  // the flush must bring back.
  int systemServers = 0;
  in_addr_t systemFirst = 0;
  std::thread([&] {
    res_init();
    systemServers = _res.nscount;
    systemFirst = _res.nsaddr_list[0].sin_addr.s_addr;
  }).join();
  ASSERT_GT(systemServers, 0);

  res_init();
  // Plants a server that the configuration is not expected to hold; without this the later
  // comparisons would pass even if the flush reloaded nothing.
  _res.nscount = 1;
  _res.nsaddr_list[0].sin_addr.s_addr = htonl(0x7f000063);  // 127.0.0.99
  // The count is compared with its earlier value, not with a fixed number, because other calls in
  // the process may have raised it already.
  const int before = dnsFlushCallCount();
  EXPECT_NE(findFlush()(), 0);
  EXPECT_EQ(dnsFlushCallCount(), before + 1);
  EXPECT_EQ(_res.nscount, systemServers);
  EXPECT_EQ(_res.nsaddr_list[0].sin_addr.s_addr, systemFirst);
}

}  // namespace
}  // namespace vutil::platform
