// NAT type detection behind real NATs: the NAT lab (lan - nat - wan, stund
// on the wan's two addresses) with one nftables variant per case, each
// classified by the detector in lan and by the stun client, the reference,
// in the same lab. The two must agree, and agree with the type the variant
// is built to be.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "net/aio/manager.h"
#include "net/p2p/stun/nat_detector.h"
#include "tests/support/nat_lab.h"

namespace vnet::p2p {
namespace {

using zeltest::NatLab;

struct Variant {
  const char* name;
  NatLab::Variant variant;
  int32_t type;
};

class NatLabTest : public ::testing::TestWithParam<Variant> {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
};

// Runs one detection with its sockets made in lan; (error, type), or
// (1, -1) when no result came.
std::pair<int32_t, int32_t> detect(NatLab& lab, int32_t* started) {
  auto detector = makeNatDetector(1);
  EXPECT_EQ(detector->SetServer(lab.ServerAddress(), NatLab::kServerPort), 0);
  std::mutex mutex;
  std::condition_variable done;
  std::pair<int32_t, int32_t> result{1, -1};
  bool reported = false;
  lab.chain().RunIn(NatLab::kLan, [&] {
    *started = detector->Start([&](int32_t error, int32_t type) {
      std::lock_guard<std::mutex> lock(mutex);
      if (reported) return;
      result = {error, type};
      reported = true;
      done.notify_all();
    });
  });
  if (*started == 0) {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return reported; });
  }
  detector->Stop(true);
  return result;
}

TEST_P(NatLabTest, DetectorAgreesWithTheReferenceClassifier) {
  NatLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  const std::string failed = lab.Start(GetParam().variant);
  ASSERT_TRUE(failed.empty()) << failed;
  std::string output;
  const int reference = lab.ReferenceType(&output);
  ASSERT_EQ(reference, GetParam().type) << output;
  int32_t started = -1;
  const auto [error, type] = detect(lab, &started);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(type, reference);
}

INSTANTIATE_TEST_SUITE_P(Variants, NatLabTest,
                         ::testing::Values(Variant{"masquerade", NatLab::kMasquerade, kNatPortRestrictedCone},
                                           Variant{"fullyRandom", NatLab::kFullyRandom, kNatSymmetric},
                                           Variant{"staticForward", NatLab::kStaticForward, kNatFullCone},
                                           Variant{"udpDropped", NatLab::kUdpDropped, kNatBlocked},
                                           Variant{"routed", NatLab::kRouted, kNatOpenInternet},
                                           Variant{"routedFiltered", NatLab::kRoutedFiltered,
                                                   kNatSymmetricUdpFirewall}),
                         [](const ::testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vnet::p2p
