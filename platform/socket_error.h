// The socket layer's last error, in the numbering the network code acts on.
//
// The transports decide what a failed socket call means (try again later,
// the network is gone, the peer reset the connection) by comparing against
// the fixed numbers below, so that their rules read the same on every
// platform. On Linux the numbers are produced from errno by a fixed table;
// an errno outside the table is passed through unchanged.
//
// Thread safety: every function here may be called from any thread; errno is
// per thread, so lastSocketError must be read on the thread of the failed
// call, before anything else can change errno.
#pragma once

namespace vutil::platform {

inline constexpr int kSocketErrorWouldBlock = 10035;
inline constexpr int kSocketErrorInProgress = 10036;
inline constexpr int kSocketErrorMessageSize = 10040;
inline constexpr int kSocketErrorNetworkDown = 10050;
inline constexpr int kSocketErrorNetworkUnreachable = 10051;
inline constexpr int kSocketErrorNetworkReset = 10052;
inline constexpr int kSocketErrorConnectionAborted = 10053;
inline constexpr int kSocketErrorConnectionReset = 10054;
inline constexpr int kSocketErrorTimedOut = 10060;
inline constexpr int kSocketErrorConnectionRefused = 10061;

// The number for one errno value. 0 stays 0.
//
// ECONNREFUSED always gives kSocketErrorConnectionRefused; a UDP transport
// whose connected socket hears a port-unreachable must treat that as a
// connection reset itself, since only it knows the socket's kind.
int mapSocketError(int errnoValue);

// mapSocketError(errno) of the calling thread.
int lastSocketError();

}  // namespace vutil::platform
