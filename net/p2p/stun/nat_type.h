#pragma once

#include <cstdint>

namespace vnet::p2p {

// NAT types as the detector reports them and the punch's role table reads
// them; one list so both sides agree on the numbers.
enum NATType : int32_t {
  kNatOpenInternet = 0,
  kNatFullCone = 2,
  kNatRestrictedCone = 4,
  kNatPortRestrictedCone = 6,
  kNatSymmetric = 8,
  kNatSymmetricUdpFirewall = 10,
  kNatBlocked = 12,
  kNatUnknown = 14,
};

}  // namespace vnet::p2p
