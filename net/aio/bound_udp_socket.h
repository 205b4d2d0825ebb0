// The UDP socket the UDT and QUIC transports carry their connections on
// when they are not handed a punched one: bound to localPort on every
// address, with the large kernel buffers a stream over datagrams needs,
// non-blocking. Callable from any thread.
#pragma once

namespace vnet::aio {

// 0 and the descriptor in *fd, or kErrTransportSetup / kErrBindFailed
// (nothing is left open then).
int openBoundUdpSocket(int localPort, int* fd);

}  // namespace vnet::aio
