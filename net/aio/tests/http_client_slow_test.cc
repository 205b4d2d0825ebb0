// A Content-Length body that drips in over six seconds arrives whole: the
// client consumes it as it comes, so neither the transport's limit on
// unconsumed bytes (5000 ms) nor its read time-out (5000 ms, re-armed by
// every arrival) ends it while bytes flow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/result_codes.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "tests/support/sim_process.h"

namespace vnet::aio {
namespace {

using test::HttpProbe;

TEST(HttpClientSlowTest, SixSecondDripArrivesWhole) {
  createAioManagers();
  zeltest::SimProcess sim({"http"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  HttpProbe probe;
  ASSERT_EQ(probe.client->Connect("127.0.0.1", sim.Port("http")), vutil::kOk);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_GE(probe.client->SendRequest("GET", "/drip?size=120000&pieces=12&interval=500", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1, 30000));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(probe.recorder->Errors().empty()) << probe.recorder->Errors()[0];
  ASSERT_EQ(probe.recorder->Count(), 1u);
  EXPECT_EQ(probe.recorder->Joined(), test::patternBytes(120000));
  // It really took longer than both transport limits.
  EXPECT_GE(elapsed, std::chrono::milliseconds(5500));
}

}  // namespace
}  // namespace vnet::aio
