#include "net/p2p/stun/punch_ports.h"

#include <openssl/rand.h>

#include <array>
#include <optional>

#include "net/p2p/stun/punch_packet.h"

namespace vnet::p2p {
namespace {

void addSpan(PortPlan& plan, int64_t from, int64_t to, std::optional<int64_t> except, bool (*valid)(int64_t)) {
  for (int64_t port = from; port <= to; ++port) {
    if (except && port == *except) continue;
    if (valid(port)) {
      plan.ports.push_back(static_cast<int32_t>(port));
    } else {
      ++plan.skipped;
    }
  }
}

}  // namespace

PunchPortRandom::PunchPortRandom() {
  std::array<uint32_t, 8> seed{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(sizeof(seed))) != 1) {
    // Sweep ports only need to differ between runs, not to be secret.
    std::random_device device;
    for (uint32_t& word : seed) word = device();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  engine_.seed(sequence);
}

uint32_t PunchPortRandom::Next() { return source_ ? source_() : static_cast<uint32_t>(engine_()); }

PortPlan neighbourPorts(int32_t port) {
  PortPlan plan;
  addSpan(plan, int64_t{port} + 1, int64_t{port} + kPunchNeighbourPorts, std::nullopt, isPunchDestinationPort);
  return plan;
}

PortPlan predictionLocalPorts(int32_t lanPort) {
  PortPlan plan;
  addSpan(plan, int64_t{lanPort} - kPunchPortSpan, int64_t{lanPort} + kPunchPortSpan, lanPort, isPredictionLocalPort);
  return plan;
}

PortPlan sweepPorts(int32_t target, PunchPortRandom& random) {
  PortPlan plan;
  addSpan(plan, int64_t{target} - kPunchPortSpan, int64_t{target} + kPunchPortSpan, std::nullopt,
          isPunchDestinationPort);
  for (int32_t i = 0; i < kSweepRandomPorts; ++i) {
    plan.ports.push_back(kSweepRandomBase + static_cast<int32_t>(random.Next() % kSweepRandomRange));
  }
  return plan;
}

}  // namespace vnet::p2p
