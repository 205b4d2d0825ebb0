// The TTL probe across two real routers: client - r1 - r2 - target, so the
// smallest TTL that reaches the target is 3 (hops + 1). The target's own
// default TTL is moved to put the quick estimate above or below the truth,
// which makes the precise phase walk down or up. On the raw socket, which
// is connected, routers' Time Exceeded never arrives, so each step without
// an echo reply costs the 5-s wait: these cases are slow.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/p2p/nat/icmp_client.h"
#include "tests/support/nat_lab.h"

namespace vnet::p2p {
namespace {

constexpr int kClient = 0;
constexpr int kTarget = 3;

using vutil::platform::IcmpBackend;

class IcmpLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chain_.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    const std::string failed = chain_.Start();
    ASSERT_TRUE(failed.empty()) << failed;
  }

  void TargetDefaultTtl(int ttl) {
    ASSERT_EQ(chain_.Exec(kTarget, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_default_ttl=" + std::to_string(ttl)}),
              0);
  }

  // Runs one probe from the client namespace: QuickGetTtl's result and the
  // reports, once the probe has ended.
  int32_t Probe(IcmpBackend backend, const std::string& target, std::vector<int32_t>* ttls) {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    int32_t started = 1;
    std::shared_ptr<ICMPClient> probe;
    chain_.RunIn(kClient, [&] {
      // The probe's thread starts here and keeps this namespace.
      probe = makeICMPClient(
          [backend](const std::string& to, int* error) { return vutil::platform::openIcmpSocket(to, backend, error); });
      started = probe->QuickGetTtl(target, [&](int32_t ttl, int64_t) {
        std::lock_guard<std::mutex> lock(mutex);
        ttls->push_back(ttl);
        ended = ttl < 0 || ttls->size() == 2;
        done.notify_all();
      });
    });
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(40), [&] { return ended; });
    return started;
  }

  zeltest::NetnsChain chain_{{"client", "r1", "r2", "target"}};
};

TEST_F(IcmpLab, WalksDownFromAnEstimateAboveTheTruth) {
  TargetDefaultTtl(62);  // arrives as 60: estimate 5
  std::vector<int32_t> ttls;
  ASSERT_EQ(Probe(IcmpBackend::kRaw, chain_.Address(kTarget), &ttls), 0);
  EXPECT_EQ(ttls, (std::vector<int32_t>{5, 3}));
}

TEST_F(IcmpLab, WalksUpFromAnEstimateBelowTheTruth) {
  TargetDefaultTtl(65);  // arrives as 63: estimate 2
  std::vector<int32_t> ttls;
  ASSERT_EQ(Probe(IcmpBackend::kRaw, chain_.Address(kTarget), &ttls), 0);
  EXPECT_EQ(ttls, (std::vector<int32_t>{2, 3}));
}

TEST_F(IcmpLab, UnreachableTargetFails) {
  // The target answers no echo at all: three quick tries, then failure.
  ASSERT_TRUE(chain_.Nft(kTarget,
                         "add table ip zel_icmp; "
                         "add chain ip zel_icmp in { type filter hook input priority 0; policy accept; }; "
                         "add rule ip zel_icmp in icmp type echo-request drop"));
  std::vector<int32_t> ttls;
  ASSERT_EQ(Probe(IcmpBackend::kRaw, chain_.Address(kTarget), &ttls), 0);
  EXPECT_EQ(ttls, (std::vector<int32_t>{-1}));
}

TEST_F(IcmpLab, PingSocketAgreesWithRawOrIsRefused) {
  TargetDefaultTtl(62);
  std::vector<int32_t> raw;
  ASSERT_EQ(Probe(IcmpBackend::kRaw, chain_.Address(kTarget), &raw), 0);
  ASSERT_EQ(chain_.Exec(kClient, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  std::vector<int32_t> ping;
  ASSERT_EQ(Probe(IcmpBackend::kPing, chain_.Address(kTarget), &ping), 0);
  EXPECT_EQ(ping, raw);
  ASSERT_EQ(chain_.Exec(kClient, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ping_group_range=1 0"}), 0);
  std::vector<int32_t> refused;
  EXPECT_EQ(Probe(IcmpBackend::kPing, chain_.Address(kTarget), &refused), kErrIcmpUnavailable);
  EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace vnet::p2p
