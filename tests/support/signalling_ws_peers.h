// The WebSocket peers of the relay signalling (tests/sim/signalling_ws_peer.py)
// on free 127.0.0.1 ports, serving a leaf of the test CA: a python3-websockets
// server with the subprotocol "rtsp-rtp", and a raw TLS server whose answer
// the request path picks (see the script). Stopped when the object goes.
//
// Thread safety: one owner.
#pragma once

#include <cstdint>

#include "tests/support/child_process.h"
#include "tests/support/test_ca.h"

namespace zeltest {

class SignallingWsPeers {
 public:
  explicit SignallingWsPeers(const TestLeaf& leaf);

  bool started() const { return webSocketPort_ != 0 && rawPort_ != 0; }
  uint16_t webSocketPort() const { return webSocketPort_; }
  uint16_t rawPort() const { return rawPort_; }

 private:
  ChildProcess process_;
  uint16_t webSocketPort_ = 0;
  uint16_t rawPort_ = 0;
};

}  // namespace zeltest
