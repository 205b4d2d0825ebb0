// The device's signalling answers come through the platform from a device:
// both styles' readers must give a code for any text (never throw or
// crash), and a refused answer must never report a peer that is ready.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/stun/stun_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vnet::p2p::StunBodyStyle;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  vnet::p2p::P2PParams params;
  params.punchPacketCount = true;
  for (StunBodyStyle style : {StunBodyStyle::kCamelCase, StunBodyStyle::kSnakeCase}) {
    vnet::p2p::StunProtocolVar request;
    const int32_t code = vnet::p2p::readStunRequestP2PAnswer(style, reply, &request);
    if (code > 0) std::abort();
    vnet::p2p::StunProtocolVar punch;
    const int32_t punchCode = vnet::p2p::readStunIsPunchReadyAnswer(style, &params, reply, &punch);
    if (punchCode > 0) std::abort();
    if (punchCode != 0 && punch.punchLog.peerPunchPackets != 0) std::abort();
  }
  return 0;
}
