// The private installation's answers and the RTSP URL they carry come from
// outside: every reader must give a code (never throw or crash), a refused
// URL leaves the peer untouched, and an accepted one always names a host
// and a port a socket can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/lan/private_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::p2p;
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    PrivateVer1ProtocolVar var;
    (void)readPrivateVer1Answer(&input, &var);
  }
  {
    PrivateVer2ProtocolVar var;
    const int32_t code = readPrivateVer2Answer(&input, &var);
    if (code == 0 && (var.peerPort < 1 || var.peerPort > 65535)) std::abort();
  }
  std::string host = "untouched";
  int32_t port = -7;
  const int32_t code = splitRtspUrl(input, &host, &port);
  if (code != 0 && (host != "untouched" || port != -7)) std::abort();
  if (code == 0 && (port < 1 || port > 65535)) std::abort();
  (void)privateStreamPath(input);
  return 0;
}
