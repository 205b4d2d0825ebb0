// A live view through the relay road (the business, its pipe manager, the
// simulated TLS relay joining the stream to a device session) whose relay
// process is killed once the media flow. The business restarts its pipe
// on the break, each new relay pipe fails for want of a relay, and once
// the restarts are spent the view must end with the last failure, the
// relay pipe's time-out, mapped as a finish (kErrDeviceResponseTimeout),
// within a budget, and stop cleanly. The relay of this program
// dies with the test, so the test has the program alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/tests/pipe_road_fixture.h"

namespace vmedia::transport {
namespace {

using vnet::npm::kKindRelay;

class RelayLiveViewFaultTest : public test::PipeRoadTest {};

TEST_F(RelayLiveViewFaultTest, ALiveViewWhoseRelayDiesEndsOnceItsRestartsAreSpent) {
  // The relay's death closes its sockets: the pipe breaks at once. Fixed
  // waits: three restarts, each a relay pipe that waits out its service's
  // 10-s connection time-out; margin 8 s.
  constexpr int64_t kRestarts = 3;
  constexpr int64_t kRelayConnectTimeoutMs = 10000;
  constexpr int64_t kBudgetMs = kRestarts * kRelayConnectTimeoutMs + 8000;
  const test::Row row{"loopback x loopback", "relay 1.3", kKindRelay, "1.5", "1.3", kKindRelay, 0, false, 0, 8000};
  vnet::p2p::test::RelayPipeRoad road(RelayAddress(), gateway_.ServerInfo("t")->gateway,
                                      zeltest::RelayGateway::kCloudKey, zeltest::RelayGateway::kDeviceKey,
                                      zeltest::RelayGateway::kRelayMasterKey, "vms.zelsim.test");
  ASSERT_TRUE(road.started());
  ScriptPlatform(row);
  if (HasFatalFailure()) return;
  SessionParam param = test::makeParam("dev-1", kSessionPreview, row.streamVersion, row.tryType, {1});
  param.args = vnet::p2p::test::RelayPipeRoad::PreviewArgs();
  param.args->channels = {1};
  fields::clientId(*param.args) = "8";
  param.devParam = vnet::p2p::test::RelayPipeRoad::RelayDevice(row.relayVersion, 0);
  param.devParam->tryType = row.tryType;
  param.devParam->device.localVersion = row.streamVersion;
  fields::userName(*param.devParam) = "admin";
  fields::password(*param.devParam) = "pw";

  int64_t killedAt = 0;
  int64_t mediaBytes = 0;
  const test::ViewRun run = test::runSession(
      road.manager(), std::move(param), kBudgetMs + 15000,
      [](const vutil::container::SystemBuffer&) { return false; },  // only a finish ends it
      [&](vutil::container::SystemBuffer& data) {
        // A player takes the media as they come.
        const int have = data.Size();
        if (have > 0) {
          data.Consume(have);
          mediaBytes += have;
        }
        if (killedAt == 0 && mediaBytes >= test::kMediaBytes) {
          ASSERT_EQ(::kill(peer_->sim->pid(), SIGKILL), 0);
          killedAt = vutil::steadyClockMs();
        }
      });
  const int64_t endedMs = vutil::steadyClockMs() - killedAt;
  ASSERT_NE(killedAt, 0) << "no media before the kill: " << run.events;
  // The media came over the relay before it died (the business holds no
  // pipe any more at the end).
  EXPECT_EQ(run.firstData, 1) << run.events;
  EXPECT_EQ(run.finishes, std::vector<int32_t>{vutil::kErrDeviceResponseTimeout}) << run.events;
  EXPECT_LE(endedMs, kBudgetMs);
  EXPECT_TRUE(run.ended);
  std::printf(
      "[fault] live view through the relay, relay killed after %lld media bytes: finish %s, view over %lld "
      "ms after the kill (budget %lld ms), stopped in %lld ms\n",
      static_cast<long long>(mediaBytes), run.finishes.empty() ? "none" : std::to_string(run.finishes.front()).c_str(),
      static_cast<long long>(endedMs), static_cast<long long>(kBudgetMs), static_cast<long long>(run.stopMs));
}

}  // namespace
}  // namespace vmedia::transport
