// Test helpers of the TCP and TLS suites: a recorder for a client's
// callbacks, a scripted loopback listener and a plain one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/aio/instance.h"
#include "tests/support/test_support.h"

namespace vnet::aio::test {

// A loopback listener whose connections the kernel completes; Accept takes
// the next one when a test needs the far end.
class KernelListener {
 public:
  KernelListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~KernelListener() { ::close(fd_); }
  KernelListener(const KernelListener&) = delete;
  KernelListener& operator=(const KernelListener&) = delete;
  int port() const { return port_; }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Collects what a client reports. consume decides how many bytes onData
// takes (all, by default).
struct Recorder {
  std::mutex mutex;
  std::string data;  // every byte consumed, in order
  int offers = 0;    // onData calls
  std::vector<int> errors;
  std::atomic<bool> connected{false};
  std::function<int(const std::string& offered)> consume;

  InstanceCallbacks Callbacks() {
    InstanceCallbacks callbacks;
    callbacks.onConnected = [this] { connected = true; };
    callbacks.onError = [this](int code) {
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(code);
    };
    callbacks.onData = [this](const char* bytes, int length) {
      std::lock_guard<std::mutex> lock(mutex);
      ++offers;
      std::string offered(bytes, static_cast<size_t>(length));
      int taken = consume ? consume(offered) : length;
      data.append(offered, 0, static_cast<size_t>(taken));
      return taken;
    };
    return callbacks;
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(mutex);
    return data;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  int Offers() {
    std::lock_guard<std::mutex> lock(mutex);
    return offers;
  }
  bool WaitError(int timeoutMs = 10000) {
    return zeltest::waitFor([this] { return !Errors().empty(); }, timeoutMs);
  }
};

// Listens on ip:port (port 0: a free one) and runs script on each accepted
// socket on the listener's thread, closing it afterwards.
class LoopbackListener {
 public:
  LoopbackListener(const std::string& ip, std::function<void(int fd)> script, uint16_t port = 0)
      : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) return;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      if (script_) script_(client);
      ::close(client);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::function<void(int)> script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A free TCP port on ip that nothing listens on (bound, then closed).
inline uint16_t closedPort(const std::string& ip = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Echoes what it reads until the peer closes.
inline void echoScript(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    if (::send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
  }
}

}  // namespace vnet::aio::test
