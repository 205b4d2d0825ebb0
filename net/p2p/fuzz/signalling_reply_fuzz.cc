// Signalling replies come from the cloud: every reader must give a code
// (never throw or crash), and a refused reply leaves what it never reached
// untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/signalling/signalling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  vnet::p2p::P2PParams params;
  params.punchPacketCount = true;

  vnet::p2p::StunProtocolVar punch;
  const int32_t ready = vnet::p2p::parseIsPunchReadyResponse(&params, &reply, &punch);
  if (ready != 0 && punch.isReady) std::abort();

  vnet::p2p::StunProtocolVar p2p;
  p2p.peerPublicIp = "untouched";
  (void)vnet::p2p::parseRequestP2PResponse(&reply, &p2p);
  if (!p2p.isReady && p2p.peerPublicIp != "untouched") std::abort();

  int32_t lifetime = -1;
  if (vnet::p2p::readPrePostConnectLifetime(&reply, &lifetime) != 0 && lifetime != -1) std::abort();
  (void)vnet::p2p::readErrorCode(vnet::p2p::parseJson(reply));
  return 0;
}
