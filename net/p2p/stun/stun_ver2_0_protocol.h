// StunVer2_0Protocol: punch version 2.0. Snake-case signalling, as version
// 1.1 writes it; the carrier is QUIC and the pipe carries data as soon as
// it is connected, reused or not.
//
// Threads and ownership: as StunVer2Protocol.
#pragma once

#include "net/p2p/stun/stun_bodies.h"
#include "net/p2p/stun/stun_quic_carrier.h"

namespace vnet::p2p {

class StunVer2_0Protocol : public StunSignalling<StunVer2Protocol, StunBodyStyle::kSnakeCase> {
 public:
  StunVer2_0Protocol() : StunSignalling(stunVarOfVersion("2.0")) {}
};

}  // namespace vnet::p2p
