// HostInfo: the process-wide cache of resolved host names that the TCP (and
// so the TLS) transport connects through.
//
// For each domain it keeps up to kHostInfoMaxAddresses addresses in the order
// the lookup returned them, for kHostInfoLifetimeMs after the last one was
// added (read from vutil::steadyClockMs). It hands out the current address,
// steps to the next one when a connection to the current one failed, and
// remembers the address of the last successful connection (lastGood) as the
// fallback once every address has been tried; lastGood survives refreshes.
// Domains compare byte by byte, so letter case matters; an entry is created
// by the first address added for its domain and never removed.
//
// The cache does not decide when to look a name up: its user calls
// GetAddress, and on any failure runs Resolve (a blocking lookup, on a thread
// of the user's own) and then GetAddress again.
//
// Codes: 0 success; kHostInfoFailed (-1), kHostInfoNotFound (-3) and
// kHostInfoExhausted (-4) as each operation says.
//
// Threads: every method may be called from any thread. One mutex serialises
// all operations on the map; Resolve does not hold it while the platform's
// resolver runs, only inside each AddAddress. The cache calls nothing that
// takes another lock of the library while holding its own.
#pragma once

#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vnet::aio {

inline constexpr size_t kHostInfoMaxAddresses = 11;
inline constexpr int64_t kHostInfoLifetimeMs = 300000;

inline constexpr int32_t kHostInfoFailed = -1;
inline constexpr int32_t kHostInfoNotFound = -3;
inline constexpr int32_t kHostInfoExhausted = -4;

// One resolved address. family is the library's number
// (vutil::kAddressFamilyIPv4 or vutil::kAddressFamilyIPv6); address is its
// text form, at most 45 characters. An empty address means "none".
struct HostAddress {
  int32_t family = 0;
  std::string address;

  bool empty() const { return address.empty(); }
};

// One domain's state.
struct HostEntry {
  size_t current = 0;                  // index in addresses of the one handed out
  std::vector<HostAddress> addresses;  // at most kHostInfoMaxAddresses
  HostAddress lastGood;                // last address a connection succeeded to
  int64_t expiresAt = 0;               // steady ms: last addition + kHostInfoLifetimeMs
};

class HostInfo {
 public:
  // getaddrinfo's contract; results are released with freeaddrinfo.
  using Resolver = std::function<int(const char* node, const char* service, const addrinfo* hints, addrinfo** result)>;

  // The library's cache, created on first use; its creation flushes the
  // operating system's resolver cache once (ReloadNameServer, result
  // ignored).
  static HostInfo& Instance();

  // A cache of its own, without the flush: the library uses Instance();
  // tests build separate ones.
  HostInfo();
  HostInfo(const HostInfo&) = delete;
  HostInfo& operator=(const HostInfo&) = delete;

  // Looks domain up (with service, when not empty) through the platform's
  // resolver, blocking, and adds each IPv4 and IPv6 result until the domain
  // holds kHostInfoMaxAddresses. 0 also when nothing was added;
  // kHostInfoFailed for an empty domain; kHostInfoNotFound when the
  // resolver failed or found nothing.
  int32_t Resolve(const std::string& domain, const std::string& service = std::string());

  // Appends one address and renews the domain's lifetime; kHostInfoExhausted
  // (and no change) when it already has kHostInfoMaxAddresses. Duplicates are
  // not looked for.
  int32_t AddAddress(const std::string& domain, const std::string& address, int32_t family);

  // The address to connect to now. kHostInfoNotFound: the domain is unknown.
  // kHostInfoFailed: its lifetime has passed and its addresses were dropped
  // (resolve again; this repeats until a Resolve adds addresses).
  // Once every address was tried the list is emptied and lastGood is given,
  // or kHostInfoExhausted when there is none. Null outputs are skipped.
  int32_t GetAddress(const std::string& domain, std::string* address, int32_t* family);

  // Steps past the current address after a failed connection and gives the
  // next. kHostInfoNotFound: unknown domain or no addresses.
  // kHostInfoExhausted: the current one was the last (the next GetAddress
  // then falls back to lastGood).
  int32_t NextAddress(const std::string& domain, std::string* address, int32_t* family);

  // Records the outcome of a connection to address, when the domain's list
  // holds it: success makes it lastGood; failure of lastGood clears lastGood.
  // Always 0.
  int32_t MarkAddress(const std::string& domain, const std::string& address, bool connected);

  // Flushes the operating system's resolver cache through the "dnsapi"
  // library's DnsFlushResolverCache, found by name at run time. 0, or
  // kHostInfoFailed when the library or the function is missing or the
  // flush failed.
  int32_t ReloadNameServer();

  // Tests only: replaces the platform's resolver (getaddrinfo) for later
  // Resolve calls; an empty function restores it. A Resolve already running
  // keeps the resolver it started with.
  void SetResolverForTesting(Resolver resolver);

 private:
  vutil::Mutex mutex_;
  std::map<std::string, HostEntry> entries_ ZEL_GUARDED_BY(mutex_);
  Resolver resolver_ ZEL_GUARDED_BY(mutex_);
};

}  // namespace vnet::aio
