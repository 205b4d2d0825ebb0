// A network namespace of the test's own with only its loopback up, so a test
// that must serve a fixed loopback port (the library's built-in endpoints)
// cannot collide with anything else on the machine. Header-only, so test
// programs outside the GoogleTest support library can use it too.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace zeltest {

// Moves the calling thread, and every thread and process it starts later,
// into the namespace. Needs root; false when it could not be made (the
// caller then shares the host's loopback). Threads started before keep the
// host's network, so call it before anything that must reach the port is
// created.
inline bool enterPrivateLoopback() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", "lo");
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

}  // namespace zeltest
