// A relay pipe, asked for through the real pipe manager, that streams from
// the simulated relay over TLS when the relay goes: killed (SIGKILL: its
// sockets close at once) or frozen (SIGSTOP: the connection stays up and
// nothing more comes). The pipe must report itself broken with its code
// within the budget of that fault, and the manager must stop cleanly
// afterwards. Each case has a relay process of its own, since the fault
// takes the whole simulator down.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"

namespace vnet::p2p {
namespace {

// The read time-out the request gives its pipe (the relay's stream client
// takes it before its stream request).
constexpr int32_t kRecvTimeoutMs = 2000;

struct Broken {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<vnet::npm::PipeBrokenInfo> info;
  int64_t atMs = 0;
};

TEST(RelayMidStreamFaultTest, ARelayKilledOrFrozenWhileStreamingBreaksThePipeWithinItsBudget) {
  struct Case {
    const char* name;
    int signal;
    int32_t code;      // what the broken report carries
    int64_t budgetMs;  // from the fault to the report
  };
  // Killed: the kernel closes the relay's sockets, the stream client's
  // read fails at once, so the budget is the margin alone. Frozen: nothing
  // closes, the stream client's read time-out ends it; margin 4 s.
  const Case cases[] = {
      {"killed", SIGKILL, vutil::kErrConnectionBroken, 4000},
      {"frozen", SIGSTOP, vutil::kErrTimedOut, kRecvTimeoutMs + 4000},
  };
  // One case's failed assertion ends that case only.
  auto run = [](const Case& c) {
    SCOPED_TRACE(c.name);
    test::RelaySimPeer peer;
    ASSERT_EQ(peer.Problem(), "");
    const auto trust = peer.Trust();
    zeltest::RelayGateway gateway;
    const std::string relay = "relay.zelsim.test:" + std::to_string(peer.Port("relay"));
    Broken broken;
    {
      auto owned = std::make_unique<test::RelayPipeRoad>(
          relay, gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey, zeltest::RelayGateway::kDeviceKey,
          zeltest::RelayGateway::kRelayMasterKey);
      test::RelayPipeRoad& road = *owned;
      ASSERT_TRUE(road.started());
      gateway.script().Answer(R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + relay +
                              R"(/relayservice?deviceid=dev-1&type=nvr&resolution=HD"}})");
      auto args = test::RelayPipeRoad::PreviewArgs();
      args->callbacks.recvTimeoutMs = kRecvTimeoutMs;
      args->callbacks.onBroken = [&broken](const vnet::npm::PipeBrokenInfo& info) {
        std::lock_guard<std::mutex> lock(broken.mutex);
        if (broken.info) return;
        broken.info = info;
        broken.atMs = vutil::steadyClockMs();
        broken.changed.notify_all();
      };
      auto id = road.Request(args, test::RelayPipeRoad::RelayDevice("1.3", 0));
      ASSERT_TRUE(id.ok());
      auto outcome = road.WaitResult();
      ASSERT_TRUE(outcome.has_value());
      ASSERT_EQ(outcome->result.iRet, 0);
      ASSERT_EQ(outcome->result.source, vnet::npm::kKindRelay);
      ASSERT_TRUE(outcome->buffer);
      // Streaming: the media keep coming while the test reads them.
      int64_t read = 0;
      ASSERT_TRUE(zeltest::waitFor(
          [&] {
            const int have = outcome->buffer->Size();
            if (have > 0) {
              outcome->buffer->Consume(have);
              read += have;
            }
            return read > 64 * 1024;
          },
          15000));

      const int64_t faultAt = vutil::steadyClockMs();
      ASSERT_EQ(::kill(peer.sim->pid(), c.signal), 0);
      // The reader goes on reading, as a player would.
      bool reported = false;
      while (!reported && vutil::steadyClockMs() - faultAt < c.budgetMs + 10000) {
        const int have = outcome->buffer->Size();
        if (have > 0) outcome->buffer->Consume(have);
        std::unique_lock<std::mutex> lock(broken.mutex);
        reported =
            broken.changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return broken.info.has_value(); });
      }
      ASSERT_TRUE(reported) << "no broken report";
      const int64_t tookMs = broken.atMs - faultAt;
      EXPECT_EQ(broken.info->pipeId, id.value());
      EXPECT_EQ(broken.info->kind, vnet::npm::kKindRelay);
      EXPECT_EQ(broken.info->iRet, c.code);
      EXPECT_LE(tookMs, c.budgetMs);
      std::printf("[fault] relay %s mid-stream after %lld bytes: pipe %d broken with %d in %lld ms (budget %lld ms)\n",
                  c.name, static_cast<long long>(read), broken.info->pipeId, broken.info->iRet,
                  static_cast<long long>(tookMs), static_cast<long long>(c.budgetMs));
      // Closing the broken pipe and stopping the manager must not wait on
      // the relay that is gone (a frozen one still holds its sockets).
      const int64_t stopAt = vutil::steadyClockMs();
      road.manager().ClosePipe(id.value());
      owned.reset();
      const int64_t stopMs = vutil::steadyClockMs() - stopAt;
      EXPECT_LE(stopMs, 5000);
      std::printf("[fault] relay %s: the manager stopped in %lld ms\n", c.name, static_cast<long long>(stopMs));
      if (c.signal == SIGSTOP) ::kill(peer.sim->pid(), SIGKILL);
    }
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace vnet::p2p
