// An Xvfb server on a free display number, for tests of X11 windows.
//
// Xvfb picks the number itself (-displayfd), so parallel tests never fight
// over one; the server listens on its local socket only.
//
//   zeltest::XvfbServer xvfb;
//   if (!xvfb.started()) GTEST_SKIP() or fail;
//   setenv("DISPLAY", xvfb.display().c_str(), 1);
//
// A test whose clients run in a private network namespace of the test's own
// makes its server there with kOwnNetwork, after entering the namespace.
// Xvfb tells free numbers apart by its abstract socket, which is per
// network namespace, but also binds /tmp/.X11-unix/X<n>, which is shared:
// a server of another namespace that picks the same number takes that file
// over, and a client that cannot see the abstract socket (it runs in a
// namespace the server is not in) then talks to the other server. A
// kOwnNetwork server listens on its abstract socket only, so it leaves the
// file to the host's server of that number and only its own namespace
// reaches it.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace zeltest {

class XvfbServer {
 public:
  enum Listen { kSharedSocketFile, kOwnNetwork };

  // A screen of width x height at 24 bits; waits up to timeoutMs for the
  // server to report its display.
  explicit XvfbServer(int width = 1280, int height = 720, int timeoutMs = 10000, Listen listen = kSharedSocketFile);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !display_.empty(); }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace zeltest
