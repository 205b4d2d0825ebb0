// DiscoveryLab: a probing network namespace and a responder namespace
// joined by one veth pair, for discovery tests on real interfaces.
//
// The probing side has a default route over the veth, since the broadcast
// Probe leaves from an unbound socket. Addresses come from TEST-NET-2
// (RFC 5737) and the names carry the pid, so nothing here can reach a real
// network or meet a parallel run. The veth is made inside the namespaces,
// never in the host's.
//
// RunInProbe runs a function on a fresh thread that has entered the probing
// namespace; threads it starts inherit the namespace.
//
// The destructor stops the responder and deletes both namespaces (and with
// them the veth), whatever part of Start failed. One owner thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"

extern char** environ;

namespace vbusiness::discover::test {

inline int runCommand(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DiscoveryLab {
 public:
  static constexpr const char* kProbeAddress = "198.51.100.1";
  static constexpr const char* kResponderAddress = "198.51.100.2";
  static constexpr const char* kProbeLink = "zdprobe0";
  static constexpr const char* kResponderLink = "zdresp0";

  DiscoveryLab() {
    const std::string pid = std::to_string(::getpid());
    probe_ = "zel-disc-p-" + pid;
    responder_ = "zel-disc-r-" + pid;
  }
  ~DiscoveryLab() {
    StopResponder();
    if (madeResponder_) runCommand({kIp, "netns", "delete", responder_});
    if (madeProbe_) runCommand({kIp, "netns", "delete", probe_});
  }
  DiscoveryLab(const DiscoveryLab&) = delete;
  DiscoveryLab& operator=(const DiscoveryLab&) = delete;

  // False when namespaces cannot be made here (no privilege, a sandbox).
  bool Permitted() {
    if (::geteuid() != 0) return false;
    madeProbe_ = runCommand({kIp, "netns", "add", probe_}) == 0;
    return madeProbe_;
  }

  // Empty on success, else what failed.
  std::string Start() {
    if (!madeProbe_) return "no probing namespace";
    madeResponder_ = runCommand({kIp, "netns", "add", responder_}) == 0;
    if (!madeResponder_) return "ip netns add " + responder_ + " failed";
    // With IPv6 off before the link exists, nothing but what a test sends
    // ever crosses the wire (no neighbour or listener traffic), so a probe
    // that waits for a frame that never comes is seen to end on its own.
    const char* quiet =
        "[ -d /proc/sys/net/ipv6 ] || exit 0; echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
        "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6";
    const std::vector<std::vector<std::string>> steps = {
        {kIp, "netns", "exec", probe_, "/bin/sh", "-c", quiet},
        {kIp, "netns", "exec", responder_, "/bin/sh", "-c", quiet},
        {kIp, "-n", probe_, "link", "add", kProbeLink, "type", "veth", "peer", "name", kResponderLink, "netns",
         responder_},
        {kIp, "-n", probe_, "link", "set", "lo", "up"},
        {kIp, "-n", responder_, "link", "set", "lo", "up"},
        {kIp, "-n", probe_, "addr", "add", std::string(kProbeAddress) + "/24", "dev", kProbeLink},
        {kIp, "-n", responder_, "addr", "add", std::string(kResponderAddress) + "/24", "dev", kResponderLink},
        {kIp, "-n", probe_, "link", "set", kProbeLink, "up"},
        {kIp, "-n", responder_, "link", "set", kResponderLink, "up"},
        {kIp, "-n", probe_, "route", "add", "default", "dev", kProbeLink},
        {kIp, "-n", responder_, "route", "add", "default", "dev", kResponderLink},
    };
    for (const auto& step : steps) {
      if (runCommand(step) != 0) return "failed: ip " + step[1] + " " + step[2] + " " + step[3] + " " + step[4];
    }
    return std::string();
  }

  // Starts tests/sim/discovery_responder.py in the responder namespace and
  // waits for its "ready"; empty on success.
  std::string StartResponder(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        kIp,       "netns",        "exec", responder_,       "/usr/bin/python3", ResponderScript(),
        "--iface", kResponderLink, "--ip", kResponderAddress};
    argv.insert(argv.end(), extra.begin(), extra.end());
    responderProcess_ = std::make_unique<zeltest::ChildProcess>(argv);
    if (!responderProcess_->running()) return "the responder did not start";
    std::string line;
    char c = 0;
    while (line.find("ready") == std::string::npos) {
      const ssize_t n = ::read(responderProcess_->outputFd(), &c, 1);
      if (n <= 0) return "the responder ended before it was ready";
      line += c;
    }
    return std::string();
  }

  void StopResponder() {
    if (responderProcess_) responderProcess_->Stop();
    responderProcess_.reset();
  }

  // Runs fn on a thread inside the probing namespace; false when the thread
  // could not enter it (fn then does not run).
  bool RunInProbe(const std::function<void()>& fn) {
    bool entered = false;
    const std::string path = "/var/run/netns/" + probe_;
    std::thread t([&] {
      const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      entered = ::setns(ns, CLONE_NEWNET) == 0;
      ::close(ns);
      if (entered) fn();
    });
    t.join();
    return entered;
  }

 private:
  static constexpr const char* kIp = "/usr/sbin/ip";

  static std::string ResponderScript() {
    const std::string sim = zeltest::SimProcess::ScriptPath();
    return sim.substr(0, sim.rfind('/') + 1) + "discovery_responder.py";
  }

  std::string probe_;
  std::string responder_;
  bool madeProbe_ = false;
  bool madeResponder_ = false;
  std::unique_ptr<zeltest::ChildProcess> responderProcess_;
};

}  // namespace vbusiness::discover::test
