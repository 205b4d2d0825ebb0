// Every thread the network layer starts carries a name of its own, UDT's
// included, and a fresh layer starts none before a client needs it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tests/udt_test_peers.h"
#include "net/aio/udp_client.h"
#include "net/aio/udt_client.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

// (task id, name) of every thread of this process but the main one.
std::vector<std::pair<std::string, std::string>> otherThreads() {
  std::vector<std::pair<std::string, std::string>> threads;
  const std::string self = std::to_string(::getpid());
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (dirent* entry = readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id == "." || id == ".." || id == self) continue;
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), name);
    threads.emplace_back(id, name);
  }
  closedir(tasks);
  return threads;
}

std::string mainThreadName() {
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return name;
}

// Stops the layer when the test ends, after its clients have closed: UDT
// must not be cleaned up at exit under live polls.
struct LayerStoppedAtExit {
  ~LayerStoppedAtExit() { destroyAioManagers(); }
};

TEST(ThreadNames, AFreshLayerStartsNoThreadAndEveryLaterOneIsNamed) {
  ASSERT_TRUE(otherThreads().empty()) << "the test must start alone";
  LayerStoppedAtExit stopped;
  createAioManagers();
  // Nothing to serve yet: no runner, and no library thread waking to poll.
  EXPECT_TRUE(otherThreads().empty()) << ::testing::PrintToString(otherThreads());

  auto tcp = TCPClient::Create();
  auto tls = SSLClient::Create();
  auto udp = UDPClient::Create();
  auto http = HTTPClient::Create(kTransportTcp);
  // A UDT connection on loopback: UDT starts its collector with the first
  // client and the workers of each UDP carrier when the client binds it.
  udttest::Observer seenA, seenB;
  const auto sa = udttest::bindLoopback();
  const auto sb = udttest::bindLoopback();
  auto a = UDTClient::Create();
  auto b = UDTClient::Create();
  udttest::ClosedAtExit<UDTClient> closeA{a}, closeB{b};
  a->SetCallbacks(seenA.Callbacks());
  b->SetCallbacks(seenB.Callbacks());
  ASSERT_EQ(a->AttachSocket(sa.fd), vutil::kOk);
  ASSERT_EQ(b->AttachSocket(sb.fd), vutil::kOk);
  ASSERT_EQ(a->Connect("127.0.0.1", sb.port), vutil::kOk);
  ASSERT_EQ(b->Connect("127.0.0.1", sa.port), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return seenA.connected && seenB.connected; }, 5000));

  // A thread that was never named carries the name of the one that made
  // it; a runner names itself as it starts, so the names may take a moment.
  const std::string unnamed = mainThreadName();
  auto allNamed = [&] {
    const auto threads = otherThreads();
    for (const auto& [id, name] : threads) {
      if (name == unnamed || name.rfind("AIO-", 0) != 0) return false;
    }
    return !threads.empty();
  };
  EXPECT_TRUE(zeltest::waitFor(allNamed, 5000)) << ::testing::PrintToString(otherThreads());
}

}  // namespace
}  // namespace vnet::aio
