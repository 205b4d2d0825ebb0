// Decodes transport parameters as a client and as a server would receive
// them, and re-encodes what decoded.
#include <cstddef>
#include <cstdint>

#include "net/quic/transport_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  for (bool fromServer : {false, true}) {
    TransportParameters params;
    if (decodeTransportParameters(ByteView(data, size), fromServer, params) == 0) {
      (void)encodeTransportParameters(params, fromServer);
    }
  }
  return 0;
}
