// Helpers the UDT test programs share: loopback UDP sockets to hand to UDT,
// and a recorder of what one client saw.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/aio/instance.h"
#include "net/aio/manager.h"

namespace vnet::aio::udttest {

// Starts the network layer for one test and stops it when the test ends, so
// that no runner still polls a UDT socket when the program exits (UDT's own
// clean-up at exit must not run under live polls).
struct NetworkLayer {
  NetworkLayer() { createAioManagers(); }
  ~NetworkLayer() { destroyAioManagers(); }
};

// Closes a client when the scope ends, an assertion's early return
// included. A closed client calls nothing back, whereas one merely released
// may still be inside a callback on its runner; declare the guard after the
// client and after everything its callbacks reach.
template <typename ClientType>
struct ClosedAtExit {
  std::shared_ptr<ClientType>& client;
  ~ClosedAtExit() {
    if (client) client->Close();
  }
};

struct BoundSocket {
  int fd = -1;
  int port = 0;
};

inline BoundSocket bindLoopback() {
  BoundSocket s;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  s.port = ntohs(a.sin_port);
  return s;
}

inline bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// What one client saw. consumeShare below 1 makes onData leave part of each
// delivery, which the transport must offer again.
struct Observer {
  std::mutex mutex;
  std::string data;
  std::vector<int> errors;
  std::atomic<bool> connected{false};
  double consumeShare = 1.0;
  std::function<void(const std::string&)> onBytes;  // under mutex

  InstanceCallbacks Callbacks() {
    InstanceCallbacks c;
    c.onConnected = [this] { connected = true; };
    c.onError = [this](int code) {
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(code);
    };
    c.onData = [this](const char* p, int n) {
      int take = consumeShare >= 1.0 ? n : std::max(1, static_cast<int>(n * consumeShare));
      std::lock_guard<std::mutex> lock(mutex);
      data.append(p, static_cast<size_t>(take));
      if (onBytes) onBytes(data);
      return take;
    };
    return c;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return data.size();
  }
};

}  // namespace vnet::aio::udttest
