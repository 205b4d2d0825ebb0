// Our stand-in for the DNS client library's resolver-cache flush.
//
// The name-server cache flushes the operating system's resolver cache once,
// when it is created, and finds the flush by name in the "dnsapi" library
// (see platform/symbol_table.h), so that a machine without it only loses the
// flush. Linux keeps no system-wide resolver cache inside the C library; the
// nearest thing is the resolver configuration each thread has loaded, which
// res_init() reloads. glibc also rereads resolv.conf on its own when the
// file changes.
//
// Thread safety: may be called from any thread; it reloads the calling
// thread's resolver state only.
#pragma once

#include <string_view>

namespace vutil::platform {

inline constexpr std::string_view kDnsApiLibrary = "dnsapi";
inline constexpr std::string_view kDnsFlushResolverCacheName = "DnsFlushResolverCache";

// The flush's type as the symbol table holds it: nonzero on success.
using DnsFlushResolverCacheFunction = int();

// Reloads the resolver configuration (res_init). Nonzero on success, 0 when
// the configuration could not be loaded.
int DnsFlushResolverCache();

// How many times DnsFlushResolverCache ran in this process (tests).
int dnsFlushCallCount();

}  // namespace vutil::platform
