// The road's threads together: the test's thread as the media master
// thread, the pipe manager's thread and the runners carrying a relay pipe
// and a private MULTITRANS pipe, from StartSession to the stop. Run under
// ThreadSanitizer for their hand-offs (results, buffers, wake-ups).
#include <gtest/gtest.h>

#include "media/transport/tests/pipe_road_fixture.h"

namespace vmedia::transport {
namespace {

using test::PipeRoadTest;
using test::Row;
using vnet::npm::kKindPrivateServer;
using vnet::npm::kKindRelay;

class PipeRoadThreadsTest : public PipeRoadTest {};

TEST_F(PipeRoadThreadsTest, RelayAndPrivateLiveViewsHandOverBetweenTheRoadsThreads) {
  // Generous margins: the sanitizer slows every thread several times over.
  const Row rows[] = {
      {"loopback x loopback", "relay 1.3", kKindRelay, "1.5", "1.3", kKindRelay, 0, false, 0, 30000},
      {"flat LAN", "private v2", kKindPrivateServer, "2.0", "1.3", kKindPrivateServer, 0, true, 0, 30000},
  };
  for (const Row& row : rows) RunRow(row, false);
}

}  // namespace
}  // namespace vmedia::transport
