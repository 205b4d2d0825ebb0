// The pipe matrix: every row of the road (pipe_road_fixture.h), twice: the
// first pass also brings up what the process keeps for good, the second
// checks that each row leaves the descriptors and threads it found.
#include <gtest/gtest.h>

#include "media/transport/tests/pipe_road_fixture.h"

namespace vmedia::transport {
namespace {

using test::PipeRoadTest;
using test::Row;
using vnet::npm::kKindLan;
using vnet::npm::kKindPrivateServer;
using vnet::npm::kKindRelay;

class PipeMatrixTest : public PipeRoadTest {};

// Fixed waits: none of these roads retries or polls when the far side
// answers at once (the relay is ready on the first answer; the private
// server answers its API request and then accepts), so the budget is the
// margin alone.
const Row kRows[] = {
    {"loopback x loopback", "relay 1.3", kKindRelay, "1.5", "1.3", kKindRelay, 0, false, 0, 8000},
    {"flat LAN", "private v1", kKindPrivateServer, "1.5", "1.3", kKindPrivateServer, 0, false, 0, 8000},
    {"flat LAN", "private v2", kKindPrivateServer, "2.0", "1.3", kKindPrivateServer, 0, true, 0, 8000},
    {"flat LAN", "local 4", kKindLan, "2.0", "1.3", kKindLan, 0, true, 0, 8000},
    // The platform's refusal reaches the client as the finish, unchanged.
    {"loopback x loopback", "relay refused", kKindRelay, "1.5", "1.3", 0, -80731, false, 0, 8000},
};

TEST_F(PipeMatrixTest, EveryRowDeliversMediaAndStopsCleanly) {
  for (const bool checkCounts : {false, true}) {
    for (const Row& row : kRows) RunRow(row, checkCounts);
  }
}

}  // namespace
}  // namespace vmedia::transport
