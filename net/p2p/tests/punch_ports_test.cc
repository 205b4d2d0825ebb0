// The ports the schedule aims at, near both ends of the port range, and
// the sweep's random ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "net/p2p/stun/punch_ports.h"

namespace vnet::p2p {
namespace {

std::vector<int32_t> range(int32_t from, int32_t to, int32_t except = -1) {
  std::vector<int32_t> ports;
  for (int32_t p = from; p <= to; ++p) {
    if (p != except) ports.push_back(p);
  }
  return ports;
}

TEST(PunchPortsTest, NeighboursStopAtTheTopOfTheRange) {
  const struct {
    int32_t port;
    std::vector<int32_t> ports;
    int32_t skipped;
  } cases[] = {
      {5000, {5001, 5002, 5003, 5004}, 0},
      {65531, {65532, 65533, 65534, 65535}, 0},
      {65533, {65534, 65535}, 2},
      {65535, {}, 4},
      {-3, {1}, 3},
  };
  for (const auto& c : cases) {
    const PortPlan plan = neighbourPorts(c.port);
    EXPECT_EQ(plan.ports, c.ports) << c.port;
    EXPECT_EQ(plan.skipped, c.skipped) << c.port;
  }
}

TEST(PunchPortsTest, PredictionNeverBindsAPrivilegedOrImpossiblePort) {
  const struct {
    int32_t lanPort;
    std::vector<int32_t> ports;
    int32_t skipped;
  } cases[] = {
      {40000, range(39950, 40050, 40000), 0},  {1050, range(1024, 1100, 1050), 24},  // 1000-1023 would be privileged
      {65500, range(65450, 65535, 65500), 15}, {65535, range(65485, 65534), 50},    {1, {}, 100},
  };
  for (const auto& c : cases) {
    const PortPlan plan = predictionLocalPorts(c.lanPort);
    EXPECT_EQ(plan.ports, c.ports) << c.lanPort;
    EXPECT_EQ(plan.skipped, c.skipped) << c.lanPort;
    EXPECT_EQ(plan.ports.size() + static_cast<size_t>(plan.skipped), 100u) << c.lanPort;
  }
}

TEST(PunchPortsTest, SweepCoversTheSpanThenRandomPortsAboveThePrivilegedOnes) {
  const std::vector<uint32_t> draws = {0, 64511, 64512, 0xFFFFFFFFu, 12345};
  size_t next = 0;
  PunchPortRandom random([&] { return draws[next++ % draws.size()]; });
  PortPlan plan = sweepPorts(30000, random);
  ASSERT_EQ(plan.ports.size(), 401u);
  EXPECT_EQ(plan.skipped, 0);
  EXPECT_EQ(std::vector<int32_t>(plan.ports.begin(), plan.ports.begin() + 101), range(29950, 30050));
  EXPECT_EQ(plan.ports[101], 1024);
  EXPECT_EQ(plan.ports[102], 1024 + 64511);
  EXPECT_EQ(plan.ports[103], 1024);
  EXPECT_EQ(plan.ports[104], 1024 + static_cast<int32_t>(0xFFFFFFFFu % 64512));
  EXPECT_EQ(plan.ports[105], 1024 + 12345);

  const struct {
    int32_t target;
    size_t spanPorts;
    int32_t skipped;
  } edges[] = {{20, 70, 31}, {1, 51, 50}, {65535, 51, 50}, {65500, 86, 15}};
  for (const auto& e : edges) {
    plan = sweepPorts(e.target, random);
    EXPECT_EQ(plan.ports.size(), e.spanPorts + 300) << e.target;
    EXPECT_EQ(plan.skipped, e.skipped) << e.target;
    EXPECT_TRUE(std::all_of(plan.ports.begin(), plan.ports.end(), [](int32_t p) { return p >= 1 && p <= 65535; }))
        << e.target;
  }
}

TEST(PunchPortsTest, SeededGeneratorsDiffer) {
  PunchPortRandom first;
  PunchPortRandom second;
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  for (int i = 0; i < 8; ++i) {
    a.push_back(first.Next());
    b.push_back(second.Next());
  }
  EXPECT_NE(a, b);  // equal by chance with odds of 2^-256
  const PortPlan plan = sweepPorts(30000, first);
  const std::set<int32_t> distinct(plan.ports.begin() + 101, plan.ports.end());
  EXPECT_GT(distinct.size(), 290u);
  EXPECT_TRUE(std::all_of(plan.ports.begin() + 101, plan.ports.end(), [](int32_t p) { return p >= 1024; }));
}

}  // namespace
}  // namespace vnet::p2p
