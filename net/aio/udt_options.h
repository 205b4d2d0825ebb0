// UdtOptions: the UDT socket options of one UDTClient, fixed when the client
// is created and applied at each connect. A plain value; copy it freely.
#pragma once

#include <cstdint>

namespace vnet::aio {

struct UdtOptions {
  // Rendezvous connection when not 0: both sides connect, none listens,
  // which is what a hole-punched pair needs.
  int32_t rendezvous = 1;
  // When not 0, closing does not wait for unsent data.
  int32_t disableLinger = 1;
  // Maximum segment size in bytes.
  int32_t mss = 1420;
  // UDT send buffer; the UDP send buffer gets half.
  int32_t sendBufferBytes = 65536;
  // UDT receive buffer; the UDP receive buffer gets half, which is also the
  // most bytes one poll reads.
  int32_t receiveBufferBytes = 524288;
};

}  // namespace vnet::aio
