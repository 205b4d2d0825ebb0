// An Xvfb server on a free display number, for tests of X11 windows.
//
// Xvfb picks the number itself (-displayfd), so parallel tests never fight
// over one; the server listens on its local socket only.
//
//   zeltest::XvfbServer xvfb;
//   if (!xvfb.started()) GTEST_SKIP() or fail;
//   setenv("DISPLAY", xvfb.display().c_str(), 1);
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace zeltest {

class XvfbServer {
 public:
  // A screen of width x height at 24 bits; waits up to timeoutMs for the
  // server to report its display.
  explicit XvfbServer(int width = 1280, int height = 720, int timeoutMs = 10000);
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
