#include "platform/dns_api.h"

#include <netinet/in.h>
#include <resolv.h>

#include <atomic>

namespace vutil::platform {
namespace {

std::atomic<int> flushCalls{0};

}  // namespace

int DnsFlushResolverCache() {
  flushCalls.fetch_add(1, std::memory_order_relaxed);
  return res_init() == 0 ? 1 : 0;
}

int dnsFlushCallCount() { return flushCalls.load(std::memory_order_relaxed); }

}  // namespace vutil::platform
