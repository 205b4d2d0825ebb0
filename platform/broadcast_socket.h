// A UDP socket that hears the broadcasts of one interface while it speaks
// from one of that interface's addresses.
//
// Linux hands no broadcast to a socket bound to a unicast address (Windows
// does), so the socket is bound to the wildcard address and the port, pinned
// to the interface with SO_BINDTODEVICE, and every datagram it sends names
// its source address with IP_PKTINFO. SO_REUSEADDR lets the probes of the
// several addresses of one interface share the port. Pinning needs
// CAP_NET_RAW; without it the socket stays unpinned and hears every
// interface's broadcasts on the port.
//
// Thread safety: every function may be called from any thread; each acts
// only on the descriptor it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vutil::platform {

// A socket bound to 0.0.0.0:port with broadcast allowed, or -1 with errno.
int openBroadcastSocket(const std::string& interfaceName, uint16_t port);

// Sends length bytes to destination:port from sourceAddress (a dotted quad
// of this host). 0 when the whole datagram went, else -1 with errno.
int sendDatagramFrom(int socket, const std::string& sourceAddress, const std::string& destination, uint16_t port,
                     const void* data, size_t length);

// Waits at most timeoutMs for one datagram. Returns its full length (which
// may exceed capacity: then only capacity bytes were stored), 0 when none
// came in time, -1 on a socket error (errno set). *sender receives the
// sender's dotted quad when not null.
long receiveDatagram(int socket, void* buffer, size_t capacity, int timeoutMs, std::string* sender);

}  // namespace vutil::platform
