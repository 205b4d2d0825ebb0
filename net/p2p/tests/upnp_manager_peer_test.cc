// The UPnP manager against miniupnpd in the UPnP lab: discovery, the
// external address, mappings with their lease as upnpc lists them, the
// plain mapping on a version-1 gateway, which entries the stale pass
// removes, Stop removing what the manager mapped, and the context's
// manager, which nothing starts. Every manager call runs in lan, where
// miniupnpc's sockets must be made.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "foundation/clock.h"
#include "net/p2p/nat/upnp_manager.h"
#include "net/p2p/p2p_context.h"
#include "tests/support/nat_lab.h"
#include "tests/support/thread_state.h"

namespace vnet::p2p {
namespace {

using zeltest::UPnPLab;

constexpr const char* kTerminalId = "0F8E6D4C-1B2A-4C3D-9E8F-7A6B5C4D3E2F";

class UPnPLabTest : public ::testing::Test {
 protected:
  void StartLab(UPnPLab::Gateway gateway) {
    if (!lab_.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    const std::string failed = lab_.Start(gateway);
    ASSERT_TRUE(failed.empty()) << failed;
    vnet::npm::P2PClientInfo info;
    info.terminalId = kTerminalId;
    ASSERT_EQ(manager_.SetName(info), 0);
  }
  void InLan(const std::function<void()>& fn) { ASSERT_TRUE(lab_.chain().RunIn(UPnPLab::kLan, fn)); }
  void StartReady() {
    int32_t started = -1;
    InLan([&] { started = manager_.Start(); });
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(zeltest::waitFor([&] { return manager_.State() == UPnPManager::kStateReady; }, 15000));
  }
  // The line upnpc -l prints for an external port, or "".
  std::string Entry(const std::string& listing, int externalPort) {
    std::smatch match;
    const std::regex line("UDP +" + std::to_string(externalPort) + "->[^\n]*");
    return std::regex_search(listing, match, line) ? match.str() : std::string();
  }
  void TearDown() override { StopManager(); }

 public:
  void StopManager() {
    if (lab_.chain().size() > 0) lab_.chain().RunIn(UPnPLab::kLan, [&] { manager_.Stop(); });
  }

 protected:
  UPnPLab lab_;
  UPnPManager manager_;
};

TEST_F(UPnPLabTest, MapsWithALeaseThroughAnIgdV2AndStopRemovesTheMapping) {
  StartLab(UPnPLab::kIgdV2);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(manager_.GetExternalIP(), "");
  StartReady();
  EXPECT_EQ(manager_.GetExternalIP(), lab_.ExternalAddress());
  int64_t mapped = 0;
  int64_t tooHigh = 0;
  InLan([&] {
    mapped = manager_.AddPort(40000, 41000);
    tooHigh = manager_.AddPort(40001, 65536);
  });
  EXPECT_EQ(mapped, 41000);  // free, so the gateway keeps the asked port
  EXPECT_EQ(tooHigh, vutil::kErrUPnPMappingFailed);
  EXPECT_EQ(manager_.State(), UPnPManager::kStateReady);
  const std::string listing = lab_.Listing();
  const std::string entry = Entry(listing, 41000);
  EXPECT_NE(entry.find(lab_.LanAddress() + ":40000"), std::string::npos) << listing;
  EXPECT_NE(entry.find(std::string("'p2p-") + kTerminalId + "'"), std::string::npos) << listing;
  std::smatch lease;
  ASSERT_TRUE(std::regex_search(entry, lease, std::regex("'' (\\d+)$"))) << entry;
  EXPECT_GT(std::stoi(lease[1]), 3500);
  EXPECT_LE(std::stoi(lease[1]), 3600);
  // 65536 reached nothing: the gateway lists just the one mapping.
  const std::regex mapping("UDP +\\d+->");
  EXPECT_EQ(std::distance(std::sregex_iterator(listing.begin(), listing.end(), mapping), std::sregex_iterator()), 1)
      << listing;

  // A port another host holds: the gateway reserves one of its choice.
  std::string output;
  ASSERT_EQ(lab_.Upnpc(UPnPLab::kLan2, {"-e", "other-app", "-a", lab_.Lan2Address(), "41005", "41005", "UDP", "3600"},
                       &output),
            0)
      << output;
  int64_t reserved = 0;
  InLan([&] { reserved = manager_.AddPort(40005, 41005); });
  EXPECT_GT(reserved, 0);
  EXPECT_NE(reserved, 41005);
  EXPECT_NE(Entry(lab_.Listing(), static_cast<int>(reserved)).find(lab_.LanAddress() + ":40005"), std::string::npos)
      << lab_.Listing();

  InLan([&] { EXPECT_EQ(manager_.Stop(), 0); });
  EXPECT_EQ(manager_.State(), UPnPManager::kStateBegin);
  EXPECT_EQ(manager_.GetExternalIP(), "");
  const std::string afterStop = lab_.Listing();
  EXPECT_EQ(Entry(afterStop, 41000), "");
  EXPECT_EQ(Entry(afterStop, static_cast<int>(reserved)), "");
  EXPECT_NE(Entry(afterStop, 41005), "");  // not ours
}

// Nothing in the SDK starts the context's manager: beside a gateway that a
// started manager reaches on the same LAN, the context's stays unstarted,
// and a punch asking it for a mapping is told it is not ready, whatever the
// port.
TEST_F(UPnPLabTest, TheContextsManagerMapsNothingBesideAReachableGateway) {
  StartLab(UPnPLab::kIgdV2);
  if (IsSkipped() || HasFatalFailure()) return;
  std::unique_ptr<P2PContext> context;
  std::optional<int32_t> named = -1;
  InLan([&] {
    context = std::make_unique<P2PContext>();
    vnet::npm::P2PClientInfo info;
    info.terminalId = kTerminalId;
    named = context->SetClientInfo(info);
  });
  ASSERT_TRUE(context);
  EXPECT_FALSE(named.has_value());
  StartReady();
  UPnPManager& upnp = context->GetUPnPManager();
  EXPECT_EQ(upnp.State(), UPnPManager::kStateBegin);
  EXPECT_EQ(upnp.GetExternalIP(), "");
  int64_t mapped = 0;
  int64_t tooHigh = 0;
  InLan([&] {
    mapped = upnp.AddPort(40010, 41010);
    tooHigh = upnp.AddPort(40011, 65536);
  });
  EXPECT_EQ(mapped, vutil::kErrUPnPNotReady);
  EXPECT_EQ(tooHigh, vutil::kErrUPnPNotReady);
  EXPECT_EQ(Entry(lab_.Listing(), 41010), "") << lab_.Listing();
  // Stopping what never started is no failure and starts nothing either.
  int32_t stopped = -1;
  InLan([&] { stopped = upnp.Stop(); });
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(upnp.State(), UPnPManager::kStateBegin);
  InLan([&] { context.reset(); });
}

// miniupnpd serves AddAnyPortMapping even when it describes itself as a
// version-1 gateway, so this shows the asked port mapped there; the plain
// form after a refused AddAnyPortMapping is not reachable with this peer.
TEST_F(UPnPLabTest, VersionOneGatewayMapsTheAskedPort) {
  StartLab(UPnPLab::kIgdV1);
  if (IsSkipped() || HasFatalFailure()) return;
  StartReady();
  int64_t mapped = 0;
  InLan([&] { mapped = manager_.AddPort(40002, 41002); });
  EXPECT_EQ(mapped, 41002);
  EXPECT_NE(Entry(lab_.Listing(), 41002).find(lab_.LanAddress() + ":40002"), std::string::npos) << lab_.Listing();
}

TEST_F(UPnPLabTest, StalePassRemovesOnlyThisHostsOwnEntries) {
  StartLab(UPnPLab::kIgdV2);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string ownOld = std::string("p2p-") + "11111111-2222-4333-8444-555555555555";
  const std::string otherHost = std::string("p2p-") + "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
  struct Made {
    int host;
    const char* description;
    int port;
    bool stays;
  };
  const std::string lan = lab_.LanAddress();
  const std::string lan2 = lab_.Lan2Address();
  const Made made[] = {
      {UPnPLab::kLan, ownOld.c_str(), 42001, false},     // an earlier run of this host
      {UPnPLab::kLan, "p2p-x", 42002, true},             // too short to be ours
      {UPnPLab::kLan, "other-app", 42003, true},         // another program
      {UPnPLab::kLan2, otherHost.c_str(), 42004, true},  // this library on another host
  };
  for (const Made& m : made) {
    std::string output;
    const std::string& address = m.host == UPnPLab::kLan ? lan : lan2;
    ASSERT_EQ(
        lab_.Upnpc(m.host,
                   {"-e", m.description, "-a", address, std::to_string(m.port), std::to_string(m.port), "UDP", "3600"},
                   &output),
        0)
        << output;
  }
  const std::string before = lab_.Listing();
  for (const Made& m : made) ASSERT_NE(Entry(before, m.port), "") << before;
  StartReady();
  const std::string after = lab_.Listing();
  for (const Made& m : made) {
    EXPECT_EQ(!Entry(after, m.port).empty(), m.stays) << m.description << "\n" << after;
  }
}

TEST_F(UPnPLabTest, RenewsItsMappingsAtHalfLeaseAndRestartsFromDiscovery) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock(clock);
  // The worker waits on this clock: it must end before the clock goes.
  struct StopFirst {
    UPnPLabTest* test;
    ~StopFirst() { test->StopManager(); }
  } stopFirst{this};
  StartLab(UPnPLab::kIgdV2);
  if (IsSkipped() || HasFatalFailure()) return;
  StartReady();
  int64_t mapped = 0;
  InLan([&] { mapped = manager_.AddPort(40010, 41010); });
  ASSERT_EQ(mapped, 41010);
  // Gone from the gateway behind the manager's back, as an expired lease.
  std::string output;
  ASSERT_EQ(lab_.Upnpc(UPnPLab::kLan, {"-d", "41010", "UDP"}, &output), 0) << output;
  ASSERT_EQ(Entry(lab_.Listing(), 41010), "");
  ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() > 0; }));
  // The worker talks TCP to the gateway through miniupnpc, which writes
  // without MSG_NOSIGNAL: its mask must hold SIGPIPE back.
  const std::optional<uint64_t> blocked = zeltest::blockedSignalsOfThread("UPnPManager");
  ASSERT_TRUE(blocked.has_value());
  EXPECT_NE(*blocked & (1ull << (SIGPIPE - 1)), 0u);
  clock.AdvanceMs(UPnP::kLeaseSeconds * 1000 / 2 - 1000);
  EXPECT_EQ(Entry(lab_.Listing(), 41010), "");  // not yet half the lease
  clock.AdvanceMs(1000);
  EXPECT_TRUE(zeltest::waitFor([&] { return !Entry(lab_.Listing(), 41010).empty(); }, 10000)) << lab_.Listing();

  // A restart of the idle (ready) worker stops it, which removes the
  // mapping, and discovers the gateway again.
  int32_t restarted = -1;
  InLan([&] { restarted = manager_.Restart(); });
  EXPECT_EQ(restarted, 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return manager_.State() == UPnPManager::kStateReady; }, 15000));
  EXPECT_EQ(manager_.GetExternalIP(), lab_.ExternalAddress());
  EXPECT_EQ(Entry(lab_.Listing(), 41010), "");
}

}  // namespace
}  // namespace vnet::p2p
