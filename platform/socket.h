// The few socket calls the network code needs beyond POSIX itself, in the
// shape the transports expect: sockets are plain descriptors, -1 is "none".
// The library's address-family numbers and their mapping live in
// foundation/net_address.h; the error numbering in platform/socket_error.h.
//
// Thread safety: every function may be called from any thread; each acts
// only on the descriptor it is given.
#pragma once

namespace vutil::platform {

inline constexpr int kInvalidSocket = -1;

// Closes socket when it is 0 or more and sets it to -1; a socket that is
// already -1 (or any negative value) is left alone. Descriptor 0 is a valid
// socket on Linux when standard input was closed.
void closeSocket(int& socket);

// Switches O_NONBLOCK on (on != 0) or off. 0 on success, -1 on failure with
// errno set (read it through lastSocketError).
int setNonBlocking(int socket, int on);

}  // namespace vutil::platform
