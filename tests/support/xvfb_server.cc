/*
 * Launches Xvfb as a child process and reads the display number it prints on its standard output.
 * An empty display_ is the sole mark of failure, and the destructor stops the child.
 */
#include "tests/support/xvfb_server.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace zeltest {

XvfbServer::XvfbServer(int width, int height, int timeoutMs, Listen listen) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
  // "unix" is the socket file; the abstract socket stays.
  if (listen == kOwnNetwork) argv.insert(argv.end(), {"-nolisten", "unix"});
  process_ = std::make_unique<ChildProcess>(std::move(argv));
  if (!process_->running()) return;
  // The server writes its number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{process_->outputFd(), POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline again while the server stays
    // silent.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c = 0;
    if (read(process_->outputFd(), &c, 1) != 1) break;
    if (c == '\n') {
      if (!number.empty()) display_ = ":" + number;
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) number += c;
  }
  // Reached on timeout or when the output ends before a newline; display_ is still empty, so
  // started() is false.
  process_->Stop();
}

XvfbServer::~XvfbServer() {
  if (process_) process_->Stop();
}

}  // namespace zeltest
