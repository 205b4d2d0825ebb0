// A helper program that a test starts (a peer, the simulated platform), with
// its standard input and output on pipes and its standard error inherited.
//
// Stopping closes its standard input first (the project's scripts end on
// that), then sends SIGTERM, then SIGKILL, and always reaps it, so no test
// leaves a process behind.
//
// Thread safety: one owner; the output descriptor may be read from another
// thread while the owner keeps the object alive.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zeltest {

class ChildProcess {
 public:
  // argv[0] is a full path. Check running() for the outcome.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The child's standard output, or -1.
  int outputFd() const { return stdoutFd_; }

  // Ends and reaps the child (see above); the output descriptor stays open
  // until destruction so that a reader sees the end of the output.
  void Stop();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
};

// libcoap's coap-server-notls on a free loopback UDP port, written to
// *port. The port is free when drawn but another program may take it before
// the server binds it, so a server that has not bound its port within two
// seconds is replaced on a fresh one; null after five tries.
std::unique_ptr<ChildProcess> startCoapServer(int* port);

}  // namespace zeltest
