#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/tests/tcp_test_peers.h"
#include "tests/support/dns_server.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::echoScript;
using test::LoopbackListener;
using test::Recorder;

// A body that trickles in for longer than the unconsumed-bytes limit
// (5000 ms) must still arrive: the user keeps it unconsumed until it is
// whole, as an HTTP client waiting for its Content-Length does.
TEST(TcpClientSlowTest, SlowDripBodyArrivesWhole) {
  createAioManagers();
  constexpr int kPieces = 13;  // one every 500 ms: 6 s
  const std::string piece = "0123456789abcdefghij";
  const std::string body = [&] {
    std::string all;
    for (int i = 0; i < kPieces; ++i) all += piece;
    return all;
  }();
  std::atomic<bool> done{false};
  LoopbackListener server("127.0.0.1", [&](int fd) {
    for (int i = 0; i < kPieces; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    zeltest::waitFor([&] { return done.load(); }, 15000);
  });
  Recorder recorder;
  recorder.consume = [&](const std::string& offered) {
    return offered.size() >= body.size() ? static_cast<int>(offered.size()) : 0;
  };
  auto client = TCPClient::Create();
  client->SetCallbacks(recorder.Callbacks());
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  const bool whole = zeltest::waitFor([&] { return recorder.Data() == body || !recorder.Errors().empty(); }, 15000);
  done = true;
  ASSERT_TRUE(whole);
  EXPECT_EQ(recorder.Data(), body);
  EXPECT_TRUE(recorder.Errors().empty()) << ::testing::PrintToString(recorder.Errors());
}

// A name whose answer takes longer than the 10 s lookup limit fails with
// -600137, and the late answer starts no connection for that client.
TEST(TcpClientSlowTest, SlowNameLookupTimesOutAndItsLateAnswerConnectsNothing) {
  createAioManagers();
  LoopbackListener server("127.0.0.1", echoScript);
  const std::string host = "slow-" + std::to_string(server.port()) + ".zeltest.example";
  zeltest::DnsServer dns({host + "=127.0.0.1"}, 12000);
  ASSERT_TRUE(dns.started());
  auto& cache = HostInfo::Instance();
  cache.SetResolverForTesting(dns.Resolver(25, 1));

  Recorder recorder;
  auto client = TCPClient::Create();
  client->SetCallbacks(recorder.Callbacks());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client->Connect(host, server.port()), vutil::kOk);
  ASSERT_TRUE(recorder.WaitError(14000));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrLookupTimedOut});
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::milliseconds(12000));

  // The worker ends once the answer came; it is joined, not left running.
  TCPManager::Instance().JoinLookupWorkers();
  EXPECT_EQ(TCPManager::Instance().LookupWorkerCount(), 0u);
  cache.SetResolverForTesting({});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_FALSE(recorder.connected);
  EXPECT_EQ(recorder.Errors().size(), 1u);

  // The answer did fill the cache: a new client connects from it at once.
  Recorder second;
  auto again = TCPClient::Create();
  again->SetCallbacks(second.Callbacks());
  ASSERT_EQ(again->Connect(host, server.port()), vutil::kOk);
  EXPECT_TRUE(zeltest::waitFor([&] { return second.connected.load(); }, 3000));
  // The listener's own thread counts the accept, maybe after the client saw
  // its connection complete.
  EXPECT_TRUE(zeltest::waitFor([&] { return server.accepted() == 1; }, 3000)) << server.accepted();
}

}  // namespace
}  // namespace vnet::aio
