// Signal handling of the library's own threads.
//
// On Linux a write to a socket whose peer has gone raises SIGPIPE, whose
// default action ends the process. The library's own sends pass
// MSG_NOSIGNAL, but libevent and OpenSSL write without flags, so every
// thread the library starts blocks SIGPIPE in its own signal mask before it
// touches a socket: the write then fails with EPIPE instead. The mask is per
// thread; the host program's signal dispositions and the masks of its own
// threads are never changed.
//
// Thread safety: each function acts on the calling thread only.
#pragma once

namespace vutil::platform {

// Adds SIGPIPE to the calling thread's blocked set. 0 on success, else the
// error number pthread_sigmask gave.
int blockSigpipeOnThisThread();

// Whether SIGPIPE is in the calling thread's blocked set.
bool isSigpipeBlockedOnThisThread();

}  // namespace vutil::platform
