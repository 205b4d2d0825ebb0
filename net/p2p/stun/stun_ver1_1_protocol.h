// StunVer1_1Protocol: punch version 1.1. Snake-case signalling with the
// punch-cooperation flags; over the UDT carrier the pipe is connected as
// soon as the carrier is, and a reused pipe first sends the multipart
// stream header (a POST of the stream path with "Content-Length: -1"),
// answering a Digest challenge for that POST. Outgoing data go raw on the
// carrier.
//
// Threads and ownership: as StunVer1Protocol.
#pragma once

#include "net/p2p/stun/stun_bodies.h"
#include "net/p2p/stun/stun_carrier.h"

namespace vnet::p2p {

class StunVer1_1Protocol : public StunSignalling<StunVer1Protocol, StunBodyStyle::kSnakeCase> {
 public:
  StunVer1_1Protocol();

 protected:
  int32_t SendStreamRequest() override;
  int32_t SendStreamAuthRequest() override;
};

}  // namespace vnet::p2p
