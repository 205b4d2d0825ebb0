// The UPnP worker with no gateway on the LAN (the UPnP lab without
// miniupnpd): three rounds of discovery (1000 ms per search), one second
// apart, then the worker ends by itself in the initial state and mapping
// requests are refused as not ready.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "net/p2p/nat/upnp_manager.h"
#include "tests/support/nat_lab.h"

namespace vnet::p2p {
namespace {

using zeltest::UPnPLab;

bool workerThreadAlive() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool alive = false;
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "UPnPManager") alive = true;
  }
  ::closedir(tasks);
  return alive;
}

TEST(UPnPNoGateway, ThreeRoundsThenIdleAndNotReady) {
  UPnPLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  const std::string failed = lab.Start(UPnPLab::kNoGateway);
  ASSERT_TRUE(failed.empty()) << failed;
  UPnPManager manager;
  const auto start = std::chrono::steady_clock::now();
  int32_t started = -1;
  ASSERT_TRUE(lab.chain().RunIn(UPnPLab::kLan, [&] { started = manager.Start(); }));
  ASSERT_EQ(started, 0);
  ASSERT_TRUE(zeltest::waitFor([] { return workerThreadAlive(); }, 2000));
  ASSERT_TRUE(zeltest::waitFor([] { return !workerThreadAlive(); }, 15000));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Three discoveries and the two pauses between them; miniupnpc's
  // discovery asks for up to four device types, 1000 ms each, when nothing
  // answers.
  EXPECT_GE(elapsed, 3 * 1000 + 2 * UPnPManager::kRoundPauseMs - 100);
  EXPECT_LT(elapsed, 3 * 4 * 1000 + 2 * UPnPManager::kRoundPauseMs + 3000);
  EXPECT_EQ(manager.State(), UPnPManager::kStateBegin);
  EXPECT_EQ(manager.GetExternalIP(), "");
  int64_t mapped = 0;
  ASSERT_TRUE(lab.chain().RunIn(UPnPLab::kLan, [&] { mapped = manager.AddPort(40000, 41000); }));
  EXPECT_EQ(mapped, vutil::kErrUPnPNotReady);
  EXPECT_EQ(manager.Stop(), 0);
}

}  // namespace
}  // namespace vnet::p2p
