// NetnsLab: two network namespaces joined by a lossless but slow wire, for
// tests that need real distance between two ends in one process.
//
// Each namespace has a vde switch whose tap "vde0" is the namespace's only
// link; a wirefilter between the two switches delays every frame by the
// given milliseconds in each direction (this kernel has no netem). The
// namespaces' addresses come from TEST-NET-2 (RFC 5737), so nothing here can
// reach or shadow a real network. Names carry the pid, so parallel runs do
// not meet.
//
// Sockets are opened inside a namespace by a short-lived thread that enters
// it; a socket keeps its namespace for life, so the test then uses it from
// any thread of the process.
//
// Everything made is undone by the destructor, whatever part of Start
// failed: the processes are ended and reaped, the namespaces (and with them
// their taps and nftables tables) deleted, the switch folder removed.
//
// Threads: one owner; OpenUdpSocket may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace zeltest {

// Runs argv[0] (a full path) to its end; its exit status, or -1.
inline int runToEnd(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetnsLab {
 public:
  enum Side { kLeft = 0, kRight = 1 };
  static constexpr const char* kAddress[2] = {"198.51.100.1", "198.51.100.2"};

  // lossPercent: the share of frames the wire drops, each way (0: none).
  explicit NetnsLab(int delayMs, int lossPercent = 0) : delayMs_(delayMs), lossPercent_(lossPercent) {
    const std::string pid = std::to_string(::getpid());
    names_[kLeft] = "zel-udt-l-" + pid;
    names_[kRight] = "zel-udt-r-" + pid;
  }
  ~NetnsLab() {
    // The wire first, so that no frame is in flight when a switch goes.
    for (auto* child : {wire_.get(), switches_[0].get(), switches_[1].get()}) {
      if (child == nullptr || !child->running()) continue;
      ::kill(child->pid(), SIGTERM);
      child->Stop();
    }
    for (int side : {kLeft, kRight}) {
      if (made_[side]) runToEnd({kIp, "netns", "delete", names_[side]});
    }
  }
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // False when the system refuses to make a namespace at all (no privilege,
  // a sandbox): the lab cannot exist here.
  bool Permitted() {
    if (::geteuid() != 0) return false;
    if (runToEnd({kIp, "netns", "add", names_[kLeft]}) != 0) return false;
    made_[kLeft] = true;
    return true;
  }

  // Builds the rest; empty on success, else what failed.
  std::string Start() {
    if (!made_[kLeft]) return "the left namespace is missing";
    if (runToEnd({kIp, "netns", "add", names_[kRight]}) != 0) return "ip netns add " + names_[kRight] + " failed";
    made_[kRight] = true;
    for (int side : {kLeft, kRight}) {
      const std::string dir = SwitchDir(side);
      switches_[side] = std::make_unique<ChildProcess>(
          std::vector<std::string>{kIp, "netns", "exec", names_[side], "/usr/bin/vde_switch", "-s", dir, "-t", "vde0"});
      if (!switches_[side]->running()) return "vde_switch did not start";
      if (!waitFor([&] { return std::filesystem::exists(dir + "/ctl"); }, 5000)) return "vde_switch made no socket";
      // The tap appears once the switch has opened it.
      if (!waitFor([&] { return runToEnd({kIp, "-n", names_[side], "link", "set", "vde0", "up"}) == 0; }, 5000)) {
        return "no tap in " + names_[side];
      }
      if (runToEnd({kIp, "-n", names_[side], "link", "set", "lo", "up"}) != 0 ||
          runToEnd({kIp, "-n", names_[side], "addr", "add", std::string(kAddress[side]) + "/24", "dev", "vde0"}) != 0) {
        return "cannot address " + names_[side];
      }
    }
    std::vector<std::string> wire{"/usr/bin/wirefilter", "-v", SwitchDir(kLeft) + ":" + SwitchDir(kRight), "-d",
                                  std::to_string(delayMs_)};
    if (lossPercent_ > 0) {
      wire.push_back("-l");
      wire.push_back(std::to_string(lossPercent_));
    }
    wire_ = std::make_unique<ChildProcess>(wire);
    if (!wire_->running()) return "wirefilter did not start";
    return std::string();
  }

  const std::string& Name(Side side) const { return names_[side]; }

  // A UDP socket made inside side's namespace and bound to its address and
  // an ephemeral port; -1 on failure. *port receives the port.
  int OpenUdpSocket(Side side, int* port) {
    int fd = -1;
    const std::string path = "/var/run/netns/" + names_[side];
    const char* address = kAddress[side];
    std::thread enter([&] {
      const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      if (::setns(ns, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t length = sizeof a;
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)) {
          ::close(fd);
          fd = -1;
        }
        if (fd >= 0) *port = ntohs(a.sin_port);
      }
      ::close(ns);
    });
    enter.join();
    return fd;
  }

  // From now on side's namespace neither sends nor receives any UDP, as if
  // that end had vanished behind its NAT. True when nftables took the rule.
  bool DropUdp(Side side) {
    const std::string rules =
        "add table inet zel_drop; "
        "add chain inet zel_drop in { type filter hook input priority 0; policy accept; }; "
        "add chain inet zel_drop out { type filter hook output priority 0; policy accept; }; "
        "add rule inet zel_drop in meta l4proto udp drop; "
        "add rule inet zel_drop out meta l4proto udp drop";
    return runToEnd({kIp, "netns", "exec", names_[side], "/usr/sbin/nft", rules}) == 0;
  }

 private:
  static constexpr const char* kIp = "/usr/sbin/ip";

  std::string SwitchDir(int side) const { return (dir_.path() / (side == kLeft ? "l" : "r")).string(); }

  const int delayMs_;
  const int lossPercent_;
  ScopedTempDir dir_;  // declared first: removed after every process is gone
  std::string names_[2];
  bool made_[2] = {false, false};
  std::unique_ptr<ChildProcess> switches_[2];
  std::unique_ptr<ChildProcess> wire_;
};

}  // namespace zeltest
