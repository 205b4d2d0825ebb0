/*
 * Starts the Python peer script and reads the two ports it prints, one byte at a time, until
 * "ready", the end of its output or ten seconds; a port never announced stays 0.
 */
#include "tests/support/signalling_ws_peers.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace zeltest {

SignallingWsPeers::SignallingWsPeers(const TestLeaf& leaf)
    : process_({"/usr/bin/python3", std::string(ZEL_SOURCE_DIR) + "/tests/sim/signalling_ws_peer.py", "--cert",
                leaf.certPath, "--key", leaf.keyPath}) {
  if (!process_.running()) return;
  // "websocket N", "raw N", then "ready"; bounded by real time.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watch{process_.outputFd(), POLLIN, 0};
    // The short wait brings the loop back to its deadline check even when the script prints
    // nothing.
    if (poll(&watch, 1, 100) <= 0) continue;
    char c = 0;
    if (read(process_.outputFd(), &c, 1) != 1) return;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    // The offset skips the prefix: "websocket 40123" gives 40123.
    if (line.rfind("websocket ", 0) == 0) webSocketPort_ = static_cast<uint16_t>(std::atoi(line.c_str() + 10));
    if (line.rfind("raw ", 0) == 0) rawPort_ = static_cast<uint16_t>(std::atoi(line.c_str() + 4));
    if (line == "ready") return;
    line.clear();
  }
}

}  // namespace zeltest
