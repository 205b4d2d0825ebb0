/*
 * Keeps a list of resolved addresses per domain with a cursor into it, so that a user can walk
 * through them as connections fail. Resolve runs the blocking lookup unlocked and passes each
 * usable result to AddAddress, which appends it under the mutex and renews the expiry. GetAddress
 * reads at the cursor, NextAddress moves it, and MarkAddress maintains the fallback given once the
 * cursor has passed the end. Expiry is noticed only inside GetAddress; no timer drops old
 * addresses.
 */
#include "net/aio/host_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string_view>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "platform/dns_api.h"
#include "platform/symbol_table.h"

namespace vnet::aio {
namespace {

constexpr char kTag[] = "AIO";
// The resolver's error text is cut here, as the system's message buffer is.
constexpr size_t kMaxErrorTextChars = 1023;

int systemResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(node, service, hints, result);
}

// The text form of an IPv4 or IPv6 result; false for any other family.
bool addressText(const addrinfo& info, HostAddress* out) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  // The length is tested before the cast, so that a short sockaddr is refused like an unknown
  // family instead of being read past its end.
  if (info.ai_family == AF_INET && info.ai_addrlen >= sizeof(sockaddr_in)) {
    raw = &reinterpret_cast<const sockaddr_in*>(info.ai_addr)->sin_addr;
  } else if (info.ai_family == AF_INET6 && info.ai_addrlen >= sizeof(sockaddr_in6)) {
    raw = &reinterpret_cast<const sockaddr_in6*>(info.ai_addr)->sin6_addr;
  } else {
    return false;
  }
  if (inet_ntop(info.ai_family, raw, text, sizeof text) == nullptr) return false;
  out->family = vutil::libraryAddressFamily(info.ai_family);
  out->address = text;
  return true;
}

void giveAddress(const HostAddress& from, std::string* address, int32_t* family) {
  if (address != nullptr) *address = from.address;
  if (family != nullptr) *family = from.family;
}

}  // namespace

HostInfo& HostInfo::Instance() {
  static HostInfo instance;
  // A second function-local static so that the flush runs exactly once, by
  // whichever thread creates the cache, and others wait for it.
  [[maybe_unused]] static const int32_t reloaded = instance.ReloadNameServer();
  return instance;
}

HostInfo::HostInfo() = default;

int32_t HostInfo::Resolve(const std::string& domain, const std::string& service) {
  if (domain.empty()) return kHostInfoFailed;

  // Copied under the lock and called without it: a slow lookup then blocks no other user of the
  // cache, and SetResolverForTesting cannot replace the function while it runs.
  Resolver resolver;
  {
    vutil::MutexLock lock(mutex_);
    resolver = resolver_;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing an address once per type; AddAddress
  // would store the repeats and use up the domain's slots.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  const char* serviceArg = service.empty() ? nullptr : service.c_str();
  const int ret = resolver ? resolver(domain.c_str(), serviceArg, &hints, &results)
                           : systemResolver(domain.c_str(), serviceArg, &hints, &results);
  if (ret != 0 || results == nullptr) {
    std::string text(gai_strerror(ret));
    if (text.size() > kMaxErrorTextChars) text.resize(kMaxErrorTextChars);
    vutil::logPrint(vutil::kLogError, kTag, "HostInfo getaddrinfo error, domain:%s ret: %d[system: %s]\n",
                    domain.c_str(), ret, text.c_str());
    if (results != nullptr) freeaddrinfo(results);
    return kHostInfoNotFound;
  }

  if (results->ai_canonname != nullptr) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "HostInfo getDNS [%s]\n", results->ai_canonname);
  }
  // Results go behind what the domain already holds. With 4 addresses stored and 10 usable
  // results, 7 are added, the eighth gets kHostInfoExhausted and the loop ends.
  for (const addrinfo* info = results; info != nullptr; info = info->ai_next) {
    HostAddress found;
    if (!addressText(*info, &found)) continue;
    if (AddAddress(domain, found.address, found.family) != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "getHostInfo %s Cache is full then break\n", domain.c_str());
      break;
    }
    vutil::logPrint(vutil::kLogVerbose, kTag, "[DNS add]%s->%s\n", domain.c_str(), found.address.c_str());
  }
  freeaddrinfo(results);
  return 0;
}

int32_t HostInfo::AddAddress(const std::string& domain, const std::string& address, int32_t family) {
  vutil::MutexLock lock(mutex_);
  HostEntry& entry = entries_[domain];
  // Tested before the expiry is touched, so a refused address does not prolong the stored ones.
  if (entry.addresses.size() >= kHostInfoMaxAddresses) return kHostInfoExhausted;
  entry.addresses.push_back(HostAddress{family, address});
  entry.expiresAt = vutil::steadyClockMs() + kHostInfoLifetimeMs;
  return 0;
}

int32_t HostInfo::GetAddress(const std::string& domain, std::string* address, int32_t* family) {
  vutil::MutexLock lock(mutex_);
  const auto found = entries_.find(domain);
  if (found == entries_.end()) return kHostInfoNotFound;
  HostEntry& entry = found->second;

  // Strictly less: an address added at 1000 is still given at 301000 and dropped at 301001.
  // expiresAt keeps its old value, so later calls end here too until AddAddress renews it;
  // lastGood is kept but not offered on this path.
  if (entry.expiresAt != 0 && entry.expiresAt < vutil::steadyClockMs()) {
    entry.addresses.clear();
    entry.current = 0;
    vutil::logPrint(vutil::kLogDebug, kTag, "domain:%s will resolution again", domain.c_str());
    return kHostInfoFailed;
  }
  if (entry.current < entry.addresses.size()) {
    giveAddress(entry.addresses[entry.current], address, family);
    return 0;
  }
  // The cursor is past the end, e.g. 3 after NextAddress went through three addresses. Emptying
  // and rewinding lets the next Resolve start at index 0 instead of adding behind addresses
  // already tried.
  if (entry.current != 0) {
    entry.addresses.clear();
    entry.current = 0;
  }
  if (entry.lastGood.empty()) return kHostInfoExhausted;
  giveAddress(entry.lastGood, address, family);
  return 0;
}

int32_t HostInfo::NextAddress(const std::string& domain, std::string* address, int32_t* family) {
  vutil::MutexLock lock(mutex_);
  const auto found = entries_.find(domain);
  if (found == entries_.end() || found->second.addresses.empty()) return kHostInfoNotFound;
  HostEntry& entry = found->second;
  // The step is stored even when it passes the end; this is how GetAddress learns that the list is
  // used up.
  entry.current += 1;
  if (entry.current >= entry.addresses.size()) return kHostInfoExhausted;
  giveAddress(entry.addresses[entry.current], address, family);
  return 0;
}

int32_t HostInfo::MarkAddress(const std::string& domain, const std::string& address, bool connected) {
  vutil::MutexLock lock(mutex_);
  const auto found = entries_.find(domain);
  if (found == entries_.end()) return 0;
  HostEntry& entry = found->second;
  for (const HostAddress& item : entry.addresses) {
    if (item.address != address) continue;
    if (connected) {
      if (entry.lastGood.address != address) entry.lastGood = item;
    } else if (entry.lastGood.address == address) {
      // An empty address text alone means no fallback, so the family may keep its old number.
      entry.lastGood.address.clear();
    }
    break;
  }
  return 0;
}

int32_t HostInfo::ReloadNameServer() {
  vutil::logPrint(vutil::kLogWarning, kTag, "VXHostInfo reload name server\n");
  auto& symbols = vutil::platform::SymbolTable::Instance();
  if (!symbols.HasLibrary(vutil::platform::kDnsApiLibrary)) return kHostInfoFailed;
  auto* flush = symbols.FindFunction<vutil::platform::DnsFlushResolverCacheFunction>(
      vutil::platform::kDnsApiLibrary, vutil::platform::kDnsFlushResolverCacheName);
  // The flush function reports failure as zero, the reverse of the codes returned here.
  if (flush == nullptr || flush() == 0) return kHostInfoFailed;
  return 0;
}

void HostInfo::SetResolverForTesting(Resolver resolver) {
  vutil::MutexLock lock(mutex_);
  resolver_ = std::move(resolver);
}

}  // namespace vnet::aio
