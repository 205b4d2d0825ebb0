// The ports a punch aims at beyond the peer's signalled one: the neighbours
// a port-preserving NAT hands out next, the local ports prediction binds
// around the base socket, and the sweep of the through role (the ports
// around the target, then random ones). Out-of-range ports are skipped and
// counted, so the announced packet count stays honest.
//
// Thread safety: the plans are pure; a PunchPortRandom belongs to one
// protocol (the pipe-manager thread).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace vnet::p2p {

struct PortPlan {
  std::vector<int32_t> ports;
  int32_t skipped = 0;  // ports of the pattern that fell outside the range
};

// The random ports of a sweep. Seeded from the crypto generator, so that
// two protocols (or two runs) never sweep the same ports in the same order;
// tests inject their own source.
class PunchPortRandom {
 public:
  using Source = std::function<uint32_t()>;
  PunchPortRandom();
  explicit PunchPortRandom(Source source) : source_(std::move(source)) {}

  uint32_t Next();

 private:
  std::mt19937 engine_;
  Source source_;
};

// port + 1 ... port + 4 that can be sent to.
PortPlan neighbourPorts(int32_t port);
// lanPort - 50 ... lanPort + 50 without lanPort itself (the base socket's),
// each a port prediction may bind (1024-65535).
PortPlan predictionLocalPorts(int32_t lanPort);
// target - 50 ... target + 50 that can be sent to, then 300 ports
// 1024 + r % 64512.
PortPlan sweepPorts(int32_t target, PunchPortRandom& random);

}  // namespace vnet::p2p
