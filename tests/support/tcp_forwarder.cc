#include "tests/support/tcp_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/loopback_udp.h"
#include "tests/support/nat_lab.h"

namespace zeltest {

namespace {

int loopbackListener(int* port) {
  const int fd = loopbackBoundSocket(SOCK_STREAM, port);
  if (fd >= 0 && ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

std::unique_ptr<TcpForwarder> TcpForwarder::Start(NetnsChain* chain, int index, int targetPort) {
  int port = 0;
  int listener = -1;
  if (chain == nullptr) {
    listener = loopbackListener(&port);
  } else if (!chain->RunIn(index, [&] { listener = loopbackListener(&port); })) {
    return nullptr;
  }
  if (listener < 0) return nullptr;
  return std::unique_ptr<TcpForwarder>(new TcpForwarder(listener, port, targetPort));
}

TcpForwarder::TcpForwarder(int listener, int port, int targetPort)
    : listener_(listener), port_(port), targetPort_(targetPort), wake_(::eventfd(0, EFD_CLOEXEC)) {
  acceptor_ = std::thread([this] { Accept(); });
}

TcpForwarder::~TcpForwarder() {
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) != sizeof one) {
    // The eventfd cannot be full after a single write; nothing to undo.
  }
  acceptor_.join();
  // The acceptor has ended, so no pump is added any more. A pump stuck in
  // a send to a peer that stopped reading wakes when its sockets shut.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& pump : pumps_) pump.join();
  ::close(listener_);
  ::close(wake_);
}

void TcpForwarder::Accept() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) continue;
    if (entries[1].revents != 0) return;
    const int inside = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (inside < 0) continue;
    ++accepted_;
    const int outside = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(targetPort_));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (outside < 0 || ::connect(outside, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      // The client sees the refusal as a closed connection.
      if (outside >= 0) ::close(outside);
      ::close(inside);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(inside);
    open_.push_back(outside);
    pumps_.emplace_back([this, inside, outside] { Pump(inside, outside); });
  }
}

void TcpForwarder::Pump(int inside, int outside) {
  char buffer[16384];
  // A side that has ended its sending is passed on as a half close, so the
  // other direction still carries what is in flight (an echo's answer).
  bool reading[2] = {true, true};
  const int ends[2] = {inside, outside};
  while (reading[0] || reading[1]) {
    pollfd entries[3] = {
        {reading[0] ? inside : -1, POLLIN, 0}, {reading[1] ? outside : -1, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(entries, 3, -1) < 0) continue;
    if (entries[2].revents != 0) break;
    bool failed = false;
    for (int i = 0; i < 2 && !failed; ++i) {
      if (entries[i].revents == 0) continue;
      const int to = ends[1 - i];
      const ssize_t got = ::recv(ends[i], buffer, sizeof buffer, 0);
      if (got == 0) {
        reading[i] = false;
        ::shutdown(to, SHUT_WR);
      } else {
        failed = got < 0 || !sendAll(to, buffer, static_cast<size_t>(got));
      }
    }
    if (failed) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(open_, [&](int fd) { return fd == inside || fd == outside; });
  ::close(inside);
  ::close(outside);
}

}  // namespace zeltest
