/*
 * Runs a STUN server program on a port pair found free on two loopback addresses, and counts it as
 * started once it replies to a request over UDP. The constructor picks the ports first, then
 * builds the command line, spawns the child and polls it, using the same small socket class that
 * does the port probing. A failed step shows as port zero or a false result.
 */
#include "tests/support/stun_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zeltest {

namespace {

// The test socket is closed before returning, so the answer holds only for that moment and
// reserves nothing.
bool udpPortFree(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// A port p with p and p + 1 free on both addresses.
uint16_t freePortPair() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    LoopbackUdpSocket probe;
    const uint16_t port = probe.port();
    // Port 0 means the probe never got bound. The upper limit keeps port + 1 within 16 bits: the
    // highest pair accepted is 65533 and 65534.
    if (port == 0 || port >= 65534) continue;
    const int fd = probe.Release();
    ::close(fd);
    if (udpPortFree("127.0.0.1", port) && udpPortFree("127.0.0.1", port + 1) && udpPortFree("127.0.0.2", port) &&
        udpPortFree("127.0.0.2", port + 1)) {
      return port;
    }
  }
  return 0;
}

// A datagram of at least 20 bytes, the size of a STUN header, counts as an answer; its type and
// transaction id are not looked at.
bool answersBinding(uint16_t port) {
  LoopbackUdpSocket socket;
  if (!socket.SendTo(stunBindingRequest(std::string(16, '\x5a')), port)) return false;
  std::string answer;
  uint16_t from = 0;
  return socket.Receive(&answer, &from, 200) && answer.size() >= 20;
}

}  // namespace

std::string stunBindingRequest(const std::string& tid) {
  // The explicit lengths keep the zero bytes, which would otherwise end the literals. The header
  // announces 8 bytes of attributes, here one CHANGE-REQUEST with no flag set: 4 + 16 + 8 = 28
  // bytes.
  std::string request("\x00\x01\x00\x08", 4);
  request += tid;
  request += std::string("\x00\x03\x00\x04\x00\x00\x00\x00", 8);
  return request;
}

StunServer::StunServer(Kind kind) {
  port_ = freePortPair();
  if (port_ == 0) return;
  const std::string primary = std::to_string(port_);
  const std::string alternate = std::to_string(port_ + 1);
  std::vector<std::string> argv;
  if (kind == kStund) {
    argv = {"/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", primary, "-o", alternate};
  } else {
    const std::string dir = dir_.path().string();
    argv = {"/usr/bin/turnserver",
            "-n",
            "--listening-ip=127.0.0.1",
            "--listening-ip=127.0.0.2",
            "--listening-port=" + primary,
            "--alt-listening-port=" + alternate,
            "--stun-only",
            "--no-tls",
            "--no-dtls",
            "--no-tcp",
            "--no-cli",
            "--log-file=" + dir + "/turn.log",
            "--simple-log",
            "--pidfile=" + dir + "/turn.pid",
            "--userdb=" + dir + "/turn.db"};
    if (kind == kCoturnNoSoftware) argv.push_back("--no-software-attribute");
  }
  process_ = std::make_unique<ChildProcess>(argv);
  // A child that is not running fails at once, without the wait.
  started_ = process_->running() && waitFor([this] { return answersBinding(port_); }, 10000);
}

StunServer::~StunServer() {
  if (!process_) return;
  // Neither server ends when its standard input closes.
  if (process_->running()) ::kill(process_->pid(), SIGTERM);
  process_->Stop();
}

LoopbackUdpSocket::LoopbackUdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with port 0 lets the system choose; getsockname then writes the chosen port into
  // address.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

LoopbackUdpSocket::~LoopbackUdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackUdpSocket::Release() {
  const int fd = fd_;
  // Keeps the destructor from closing a descriptor the caller now owns.
  fd_ = -1;
  return fd;
}

bool LoopbackUdpSocket::Receive(std::string* datagram, uint16_t* fromPort, int timeoutMs) {
  pollfd watch{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&watch, 1, timeoutMs) <= 0) return false;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  // An empty datagram (n == 0) is still a received one.
  if (n < 0) return false;
  datagram->assign(buffer, static_cast<size_t>(n));
  *fromPort = ntohs(from.sin_port);
  return true;
}

bool LoopbackUdpSocket::SendTo(const std::string& datagram, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd_ >= 0 && ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                         static_cast<ssize_t>(datagram.size());
}

}  // namespace zeltest
