#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vutil::platform {

namespace {

constexpr size_t kIpHeader = 20;

msghdr messageOf(sockaddr_in* peer, iovec* iov, char* control, size_t controlLength) {
  msghdr msg{};
  msg.msg_name = peer;
  msg.msg_namelen = sizeof *peer;
  msg.msg_iov = iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = controlLength;
  return msg;
}

// Owns the descriptor and the eventfd that interrupts a wait.
class SystemIcmpSocket : public IcmpSocket {
 public:
  SystemIcmpSocket(Kind kind, int fd, int wake) : kind_(kind), fd_(fd), wake_(wake) {}
  ~SystemIcmpSocket() override {
    ::close(fd_);
    ::close(wake_);
  }
  SystemIcmpSocket(const SystemIcmpSocket&) = delete;
  SystemIcmpSocket& operator=(const SystemIcmpSocket&) = delete;

  Kind kind() const override { return kind_; }

  int SetTtl(int ttl) override { return ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 ? 0 : -errno; }

  int Send(const uint8_t* message, size_t length) override {
    if (kind_ == Kind::kPing && length >= 8) std::memcpy(identifier_, message + 4, 2);
    const ssize_t sent = ::send(fd_, message, length, MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(length) ? 0 : (sent < 0 ? -errno : -EMSGSIZE);
  }

  int Receive(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int ready = 0;
    do {
      ready = ::poll(fds, 2, std::max(timeoutMs, 0));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -errno;
    if (ready == 0) return 0;
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
      return 0;
    }
    if (kind_ == Kind::kRaw) {
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      return n < 0 ? -errno : static_cast<int>(n);
    }
    return (fds[0].revents & POLLERR) != 0 ? ReceivePingError(buffer, capacity) : ReceivePing(buffer, capacity);
  }

  void Interrupt() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

 private:
  // The IPv4 header a raw socket would have delivered, in front of an ICMP
  // message of length bytes already at buffer + 20.
  static int WithHeader(uint8_t* buffer, size_t capacity, size_t length, int ttl, in_addr source) {
    uint8_t header[kIpHeader] = {0x45, 0};
    const size_t total = kIpHeader + length;
    header[2] = static_cast<uint8_t>(total >> 8);
    header[3] = static_cast<uint8_t>(total);
    header[8] = static_cast<uint8_t>(ttl);
    header[9] = IPPROTO_ICMP;
    std::memcpy(header + 12, &source, 4);
    std::memcpy(buffer, header, std::min(capacity, kIpHeader));
    return static_cast<int>(std::min(capacity, total));
  }

  int ReceivePing(uint8_t* buffer, size_t capacity) {
    if (capacity < kIpHeader) return -ENOBUFS;
    sockaddr_in from{};
    alignas(cmsghdr) char control[64];
    iovec iov{buffer + kIpHeader, capacity - kIpHeader};
    msghdr msg = messageOf(&from, &iov, control, sizeof control);
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return -errno;
    int ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    // The kernel matched the reply to this socket by the identifier it put
    // in; give the caller back its own.
    if (n >= 8 && buffer[kIpHeader] == 0) std::memcpy(buffer + kIpHeader + 4, identifier_, 2);
    return WithHeader(buffer, capacity, static_cast<size_t>(n), ttl, from.sin_addr);
  }

  int ReceivePingError(uint8_t* buffer, size_t capacity) {
    if (capacity < kIpHeader + 12) return -ENOBUFS;
    uint8_t payload[576];
    sockaddr_in target{};
    alignas(cmsghdr) char control[256];
    iovec iov{payload, sizeof payload};
    msghdr msg = messageOf(&target, &iov, control, sizeof control);
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE);
    if (n < 0) return -errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(c), sizeof error);
      if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
      sockaddr_in offender{};
      std::memcpy(&offender, reinterpret_cast<const uint8_t*>(CMSG_DATA(c)) + sizeof error,
                  std::min(sizeof offender, c->cmsg_len - CMSG_LEN(sizeof error)));
      uint8_t* icmp = buffer + kIpHeader;
      // Padded to the 12 bytes every message the probe reads has.
      std::memset(icmp, 0, 12);
      icmp[0] = error.ee_type;
      icmp[1] = error.ee_code;
      return WithHeader(buffer, capacity, 12, 0, offender.sin_addr);
    }
    return 0;
  }

  const Kind kind_;
  const int fd_;
  const int wake_;
  uint8_t identifier_[2] = {0, 0};
};

int openOne(IcmpSocket::Kind kind, const sockaddr_in& target, std::unique_ptr<IcmpSocket>* out) {
  const int type = kind == IcmpSocket::Kind::kRaw ? SOCK_RAW : SOCK_DGRAM;
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -errno;
  const int on = 1;
  if (kind == IcmpSocket::Kind::kPing && (::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
                                          ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0)) {
    const int error = -errno;
    ::close(fd);
    return error;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    const int error = -errno;
    ::close(fd);
    return error;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = -errno;
    ::close(fd);
    return error;
  }
  *out = std::make_unique<SystemIcmpSocket>(kind, fd, wake);
  return 0;
}

}  // namespace

std::unique_ptr<IcmpSocket> openIcmpSocket(const std::string& target, IcmpBackend backend, int* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, target.c_str(), &address.sin_addr) != 1) {
    *error = -EINVAL;
    return nullptr;
  }
  std::unique_ptr<IcmpSocket> socket;
  int result = -EPERM;
  if (backend != IcmpBackend::kPing) result = openOne(IcmpSocket::Kind::kRaw, address, &socket);
  if (socket == nullptr && backend != IcmpBackend::kRaw) result = openOne(IcmpSocket::Kind::kPing, address, &socket);
  *error = socket ? 0 : result;
  return socket;
}

int FakeIcmpSocket::SetTtl(int ttl) {
  std::lock_guard<std::mutex> lock(mutex_);
  ttl_ = ttl;
  return 0;
}

int FakeIcmpSocket::Send(const uint8_t* message, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sendError_ != 0) return sendError_;
  Sent sent{ttl_, std::vector<uint8_t>(message, message + length)};
  for (auto& reply : responder_(sent)) queue_.push_back(std::move(reply));
  sent_.push_back(std::move(sent));
  return 0;
}

int FakeIcmpSocket::Receive(uint8_t* buffer, size_t capacity, int /*timeoutMs*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return 0;
  const std::vector<uint8_t> packet = std::move(queue_.front());
  queue_.erase(queue_.begin());
  const size_t n = std::min(capacity, packet.size());
  std::memcpy(buffer, packet.data(), n);
  return static_cast<int>(n);
}

std::vector<FakeIcmpSocket::Sent> FakeIcmpSocket::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

}  // namespace vutil::platform
