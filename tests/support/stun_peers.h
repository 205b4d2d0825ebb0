// STUN servers of the distribution on loopback, each started by a test on
// free ports of 127.0.0.1 (primary) and 127.0.0.2 (the alternate address
// CHANGE-REQUEST needs), and stopped when the object goes:
//
//   zeltest::StunServer stund(zeltest::StunServer::kStund);
//   ASSERT_TRUE(stund.started());
//   client->SetServer("127.0.0.1", stund.port());
//
// kStund is stund (package stun-server, RFC 3489); kCoturn and
// kCoturnNoSoftware are coturn's turnserver in STUN-only mode, with and
// without its SOFTWARE attribute. The constructor waits (real time) until
// the server answers a Binding Request.
//
// Also a silent UDP port and a raw Binding exchange for fixtures that play
// the server themselves.
//
// Thread safety: one owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace zeltest {

class StunServer {
 public:
  enum Kind { kStund, kCoturn, kCoturnNoSoftware };

  explicit StunServer(Kind kind);
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  bool started() const { return started_; }
  // The primary port on 127.0.0.1; the alternate one is port() + 1.
  uint16_t port() const { return port_; }

 private:
  ScopedTempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
  bool started_ = false;
};

// A UDP socket bound to 127.0.0.1 at a free port (-1 when that failed),
// closed when the object goes.
class LoopbackUdpSocket {
 public:
  LoopbackUdpSocket();
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  // Gives the socket away (the caller owns it from now on).
  int Release();

  // The next datagram within timeoutMs of real time, with its source port;
  // false when none came.
  bool Receive(std::string* datagram, uint16_t* fromPort, int timeoutMs);
  // Sends to 127.0.0.1:port.
  bool SendTo(const std::string& datagram, uint16_t port);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A classic 28-byte Binding Request with transaction id tid (16 bytes).
std::string stunBindingRequest(const std::string& tid);

}  // namespace zeltest
